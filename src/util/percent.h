#pragma once

#include <string>
#include <string_view>

namespace util::percent {

// What a "+" stands for: itself in a URL's path or host, a space in a form
// body or query (application/x-www-form-urlencoded).
enum class Plus { itself, space };

// The value of one hexadecimal digit, or -1.
[[nodiscard]] int hex_value(char c);

// Decodes every "%" followed by two hexadecimal digits (either case) to the
// byte they name; a "%" without two such digits after it stays as written.
// The result is bytes, not checked as text: a decoded NUL or an ill-formed
// UTF-8 sequence is the caller's to refuse or replace.
[[nodiscard]] std::string decode(std::string_view text, Plus plus = Plus::itself);

} // namespace util::percent
