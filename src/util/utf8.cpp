/*
 * Decodes UTF-8 one sequence at a time, and builds checking, repair and trimming on that single
 * step. decode_at reports how many bytes it consumed, also for ill-formed input, and this is at
 * least one, so the loops that add it to their position come to an end. Callers must pass a
 * position inside the text.
 */
#include "util/utf8.h"

#include <cstdint>

namespace util::utf8 {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length; // bytes consumed; for an ill-formed sequence, its maximal subpart
  bool valid;
};

// Decodes the sequence that starts at `pos`.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80)
    return {lead, 1, true};

  std::size_t continuation = 0;
  // Only the second byte has narrower bounds: after E0 or F0 a lower one would be an overlong
  // form, after ED a higher one a surrogate, and after F4 a higher one a value beyond U+10FFFF.
  std::uint8_t second_lo = 0x80, second_hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0)
      second_lo = 0xA0;
    if (lead == 0xED)
      second_hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    cp = lead & 0x07;
    if (lead == 0xF0)
      second_lo = 0x90;
    if (lead == 0xF4)
      second_hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }

  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < continuation; ++k, ++i) {
    const std::uint8_t lo = k == 0 ? second_lo : 0x80;
    const std::uint8_t hi = k == 0 ? second_hi : 0xBF;
    // The offending byte is not consumed: E2 82 41 gives length 2, and 41 is decoded next as a
    // letter.
    if (i >= text.size() || byte(i) < lo || byte(i) > hi)
      return {0xFFFD, i - pos, false};
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return {cp, i - pos, true};
}

} // namespace

void append_code_point(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    if (!d.valid)
      return false;
    pos += d.length;
  }
  return true;
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    if (d.valid)
      out.append(text.substr(pos, d.length));
    else
      append_code_point(out, 0xFFFD);
    pos += d.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code_point))
      break;
    begin += d.length;
  }
  // Walk forward so that the end is always found on a sequence boundary.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const auto d = decode_at(text, pos);
    pos += d.length;
    // White space between words stays, as a later character moves the end past it. Text of white
    // space alone leaves end at begin and gives an empty view.
    if (!d.valid || !is_white_space(d.code_point))
      end = pos;
  }
  return text.substr(begin, end - begin);
}

} // namespace util::utf8
