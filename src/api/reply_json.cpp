/*
 * Builds the phrases by which a type message of the JSON reader names the value it met, and hands
 * them over with the reading limits in reply_wording.
 */
#include "api/reply_json.h"

#include <charconv>
#include <fmt/format.h>
#include <string>

#include "api/debug_text.h"

namespace api {
namespace {

// A float as it is named in type messages: always with a decimal point.
std::string describe_float(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // A number outside the range of double, such as 1e999, is shown as it was written.
  if (ec != std::errc{})
    return std::string(text);
  std::string out = fmt::format("{}", value);
  // The formatter gives 2.0 as "2", which would read like an integer; "2.5" and "1e+300" are left
  // alone.
  if (out.find_first_of(".eEn") == std::string::npos)
    out += ".0";
  return out;
}

std::string describe(json::Met met, std::string_view text) {
  switch (met) {
  case json::Met::string: {
    std::string out = "string ";
    debug::append_text(out, text);
    return out;
  }
  case json::Met::integer:
    return "integer `" + std::string(text) + "`";
  case json::Met::floating_point:
    break;
  }
  return "floating point `" + describe_float(text) + "`";
}

} // namespace

const json::Wording reply_wording{.max_depth = 128, .positions = true, .describe = &describe};

} // namespace api
