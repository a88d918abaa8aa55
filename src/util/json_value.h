#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// How a read JSON value is named in a refusal: `string "abc"`, "integer `5`",
// "null"... The command arguments and the sign-in replies word theirs alike.
namespace util::json_value {

[[nodiscard]] std::string describe(const nlohmann::ordered_json &value);

// "invalid type: <what was met>, expected <expected>".
[[nodiscard]] std::string invalid_type(const nlohmann::ordered_json &value,
                                       std::string_view expected);

} // namespace util::json_value
