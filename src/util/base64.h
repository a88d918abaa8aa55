#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util::base64 {

// URL-safe alphabet (A-Z a-z 0-9 - _), no "=" padding.
[[nodiscard]] std::string encode_url_safe(std::span<const std::uint8_t> bytes);

// The standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
[[nodiscard]] std::string encode_standard(std::span<const std::uint8_t> bytes);

// The strict inverse of encode_url_safe: only the URL-safe alphabet, no "="
// and no white space, and the unused low bits of the last character zero.
[[nodiscard]] Result<std::string> decode_url_safe(std::string_view text);

} // namespace util::base64
