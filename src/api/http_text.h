#pragma once

#include <string>
#include <string_view>

// Texts made from a reply for error messages.
namespace api::http_text {

// "500 Internal Server Error"; "599 <unknown status code>" for a code
// without a standard reason phrase.
[[nodiscard]] std::string status_line(long status);

// The reply body as text, decoded by the charset that `content_type` names
// (UTF-8 when it names none or one that is not known); undecodable bytes
// become U+FFFD.
[[nodiscard]] std::string body_text(std::string_view body, std::string_view content_type);

} // namespace api::http_text
