/*
 * Turns bytes into base64 text and back, six bits to a character. The URL-safe encoder does the
 * bit work and the standard one rewrites its output, so both share one grouping. The decoder
 * collects bits in an accumulator and returns an error that gives the offending byte and its
 * offset.
 */
#include "util/base64.h"

#include <fmt/format.h>

namespace util::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '-')
    return 62;
  if (c == '_')
    return 63;
  return -1;
}

} // namespace

std::string encode_standard(std::span<const std::uint8_t> bytes) {
  std::string out = encode_url_safe(bytes);
  for (char &c : out) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  // 2 characters over a full group get two "=", 3 get one; the outer % 4 turns the 4 of an exact
  // multiple into none.
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

std::string encode_url_safe(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four thirds of the size, rounded up: 1 byte gives 2, 2 give 3 and 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
  }
  return out;
}

// "QQ" decodes to "A" with four zero bits left over; "QR" would give the same byte but leaves
// 0001, so it is refused.
Result<std::string> decode_url_safe(std::string_view text) {
  // A single character after the full groups holds six bits, too few for a byte.
  if (text.size() % 4 == 1)
    return fail("Invalid input length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = value_of(text[i]);
    if (v < 0)
      return fail(fmt::format("Invalid symbol {}, offset {}.",
                              static_cast<int>(static_cast<unsigned char>(text[i])), i));
    // Old bits are not cleared but shift out at the top; just the low `bits` of them still count.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits carry no data; a canonical encoding leaves them zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<int>(static_cast<unsigned char>(text.back())),
                            text.size() - 1));
  return out;
}

} // namespace util::base64
