#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts made from a reply for error messages.
namespace api::http_text {

// "500 Internal Server Error"; "599 <unknown status code>" for a code
// without a standard reason phrase.
[[nodiscard]] std::string status_line(long status);

// The content type of a recording: the whole header value, parameters
// included, when every byte is a tab or visible ASCII; else, or without the
// header, "application/octet-stream".
[[nodiscard]] std::string recording_content_type(const std::optional<std::string> &header);

} // namespace api::http_text
