#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

// A strict reader for the small records that come from the identity provider
// and the credential store: the whole text must be one JSON value with only
// JSON white space around it, a listed key given twice is refused, and types
// are never coerced (an integer must be written as one).
namespace auth::strict_json {

using Value = nlohmann::ordered_json;

// The top-level value, and the keys that the top-level object repeats.
struct Document {
  Value value;
  std::vector<std::string> repeated_keys;
};

[[nodiscard]] util::Result<Document> parse(std::string_view text);

// Reads the members of one record from a parsed document. Each accessor
// records the first failure; `finish` reports it, or success.
class RecordReader {
public:
  // Fails unless the value is an object, naming the record ("struct X").
  RecordReader(const Document &doc, std::string_view record);

  [[nodiscard]] std::string required_string(std::string_view key);
  [[nodiscard]] std::optional<std::string> optional_string(std::string_view key);
  [[nodiscard]] std::int64_t required_i64(std::string_view key);

  [[nodiscard]] util::Result<void> finish() const;

private:
  const Value *member(std::string_view key, bool required);
  void fail(std::string message);

  const Document &doc_;
  std::string record_;
  std::optional<std::string> error_;
};

} // namespace auth::strict_json
