#pragma once

#include <string>
#include <string_view>

// The text of an HTTP reply body, for error messages.
namespace util::charset {

// `body` decoded by the charset that `content_type` (a Content-Type header
// value) names, as UTF-8 when it names none or one that is not known;
// undecodable bytes become U+FFFD.
[[nodiscard]] std::string decode_body(std::string_view body, std::string_view content_type);

} // namespace util::charset
