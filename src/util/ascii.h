#pragma once

#include <string>
#include <string_view>

// The ASCII-only text rules of protocol words: header names and values,
// schemes, host names, log directives.
namespace util::ascii {

[[nodiscard]] std::string lower(std::string_view text);
// Case-insensitive equality, letters A to Z only.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
// Without the spaces and tabs at either end.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

} // namespace util::ascii
