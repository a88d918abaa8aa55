#pragma once

#include <string>
#include <string_view>

namespace util::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD, one per maximal
// ill-formed subpart, as the Unicode standard recommends.
[[nodiscard]] std::string decode_lossy(std::string_view text);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void append_code_point(std::string &out, char32_t cp);

// White space in the Unicode sense (the White_Space property).
[[nodiscard]] bool is_white_space(char32_t c);

// `text` (well-formed UTF-8) without Unicode white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text);

} // namespace util::utf8
