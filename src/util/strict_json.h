#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading of stored and received JSON records under one set of rules: the text
// holds one value with only JSON white space around it, a key given twice in
// the record's own object is refused, and integers are taken only when
// written as integers. Refusals are short texts that name what was met.
namespace util::strict_json {

template <typename T> using Read = std::expected<T, std::string>;

// Parses `text`, refusing a key that occurs twice in the top-level object
// (keys of nested values are left to the value's own reader).
[[nodiscard]] Read<nlohmann::json> parse_record(std::string_view text);

// What was met, for refusals: `string "abc"`, "integer `5`", "null", ...
[[nodiscard]] std::string describe(const nlohmann::json &value);
[[nodiscard]] std::string invalid_type(const nlohmann::json &value, std::string_view expected);

[[nodiscard]] Read<std::string> read_string(const nlohmann::json &value);
// A JSON integer within the signed 64-bit range; a fraction or exponent is
// refused even when its value is whole.
[[nodiscard]] Read<std::int64_t> read_i64(const nlohmann::json &value);

} // namespace util::strict_json
