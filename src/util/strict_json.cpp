/*
 * Parses a JSON record while watching for repeated keys, and reads parsed values as strings or
 * 64-bit integers. Failures travel in the error side of the result: parse_record turns the JSON
 * library's exceptions into text, while the readers build theirs from describe by way of
 * invalid_type. The readers keep no state and work on a value from any source.
 */
#include "util/strict_json.h"

#include <limits>
#include <set>
#include <vector>

namespace util::strict_json {
namespace {

// Thrown out of the parser callback, whose return value can only keep or drop a value and cannot
// end the parse; parse_record catches it.
struct DuplicateKey {
  std::string key;
};

} // namespace

Read<nlohmann::json> parse_record(std::string_view text) {
  // One set of keys per open object; only the outermost one is checked.
  std::vector<std::set<std::string>> open;
  // In `{"a":{"b":1,"b":2}}` the inner keys arrive with two sets open and pass, while a second "a"
  // would throw. Arrays open no set.
  const auto watch = [&open](int, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open.emplace_back();
    } else if (event == Event::object_end) {
      open.pop_back();
    } else if (event == Event::key && open.size() == 1) {
      std::string key = parsed.get<std::string>();
      if (!open.back().insert(key).second)
        throw DuplicateKey{std::move(key)};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), watch);
  } catch (const DuplicateKey &duplicate) {
    return std::unexpected("duplicate field `" + duplicate.key + "`");
  } catch (const nlohmann::json::exception &e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string describe(const nlohmann::json &value) {
  switch (value.type()) {
  case nlohmann::json::value_t::null:
    return "null";
  case nlohmann::json::value_t::boolean:
    return "boolean `" + value.dump() + "`";
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
    return "integer `" + value.dump() + "`";
  case nlohmann::json::value_t::number_float:
    return "floating point `" + value.dump() + "`";
  case nlohmann::json::value_t::string:
    return "string " + value.dump();
  case nlohmann::json::value_t::array:
    return "sequence";
  case nlohmann::json::value_t::object:
    return "map";
  default:
    return "value";
  }
}

std::string invalid_type(const nlohmann::json &value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Read<std::string> read_string(const nlohmann::json &value) {
  if (!value.is_string())
    return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<std::int64_t> read_i64(const nlohmann::json &value) {
  // The parser stores whole numbers without a minus sign as unsigned, so this branch takes those
  // like -5.
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast, so it is refused.
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(unsigned_value);
    return std::unexpected("invalid value: " + describe(value) + ", expected i64");
  }
  return std::unexpected(invalid_type(value, "i64"));
}

} // namespace util::strict_json
