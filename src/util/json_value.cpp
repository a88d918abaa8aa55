/*
 * Puts a parsed JSON value into words for an error message: describe chooses the phrase by the
 * value's stored type, and invalid_type sets that phrase into the full sentence.
 */
#include "util/json_value.h"

namespace util::json_value {

std::string describe(const nlohmann::ordered_json &value) {
  switch (value.type()) {
  case nlohmann::ordered_json::value_t::null:
    return "null";
  case nlohmann::ordered_json::value_t::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case nlohmann::ordered_json::value_t::number_integer:
  case nlohmann::ordered_json::value_t::number_unsigned:
    return "integer `" + value.dump() + "`";
  case nlohmann::ordered_json::value_t::number_float:
    return "floating point `" + value.dump() + "`";
  case nlohmann::ordered_json::value_t::string:
    // dump supplies the quotes and escapes. Its default handler throws on ill-formed UTF-8;
    // replace substitutes U+FFFD, so wording a refusal does not itself fail.
    return "string " + value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  case nlohmann::ordered_json::value_t::array:
    return "sequence";
  case nlohmann::ordered_json::value_t::object:
    return "map";
  default:
    return "unexpected value";
  }
}

std::string invalid_type(const nlohmann::ordered_json &value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

} // namespace util::json_value
