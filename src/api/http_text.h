#pragma once

#include <optional>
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

// The content type of a recording: the whole header value, parameters
// included, when every byte is a tab or visible ASCII; else, or without the
// header, "application/octet-stream".
[[nodiscard]] std::string recording_content_type(const std::optional<std::string> &header);

} // namespace api::http_text
