#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace api::json_text {

// Appends `text` as a JSON string: quotation mark and backslash escaped, the
// control characters as \b \t \n \f \r or \u00xx, everything else (solidus and
// non-ASCII included) unchanged, so the output is byte-stable.
void append_string(std::string &out, std::string_view text);

// The most that write_string can write for `text`: every byte as \u00xx, and
// the two quotation marks.
[[nodiscard]] constexpr std::size_t max_string_size(std::string_view text) {
  return 6 * text.size() + 2;
}

// Writes `text` as append_string does at `out`, which has room for
// max_string_size(text) bytes, and returns the end of what it wrote; for
// writers that make room once for many values.
[[nodiscard]] char *write_string(char *out, std::string_view text);

void append_bool(std::string &out, bool value);

void append_int(std::string &out, std::int64_t value);

// Appends `"key":` (the key needs no escaping).
void append_key(std::string &out, std::string_view key);

} // namespace api::json_text
