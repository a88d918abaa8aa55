#include "auth/strict_json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "util/json_value.h"

namespace auth::strict_json {
namespace {

// The words for a value as the parsed value names it: a number as it is
// written back (`3600.0` for 36e2), a string with JSON's escapes.
std::string describe(json::Met met, std::string_view text) {
  if (met == json::Met::string)
    return util::json_value::describe(nlohmann::ordered_json(std::string(text)));
  return util::json_value::describe(nlohmann::ordered_json::parse(text, nullptr, false));
}

} // namespace

const json::Wording wording{.max_depth = 0, .positions = false, .describe = &describe};

} // namespace auth::strict_json
