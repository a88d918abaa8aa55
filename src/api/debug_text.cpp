/*
 * Appends a text to a string as one quoted, readable line, walking its UTF-8 one code point at a
 * time. A code point is tried against the short escapes first, then against the Unicode classes in
 * needs_escape. What passes both is copied byte for byte.
 */
#include "api/debug_text.h"

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace api::debug {
namespace {

bool needs_escape(UChar32 c) {
  if (c == ' ')
    return false;
  switch (u_charType(c)) {
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
  case U_SPACE_SEPARATOR:
    return true;
  default:
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

} // namespace

void append_text(std::string &out, std::string_view text) {
  out.push_back('"');
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    // U8_NEXT moves i past the character, so start to i spans its bytes, two for U+00E9.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      c = 0xFFFD; // ill-formed bytes cannot come from a JSON reply; keep the line readable
    switch (c) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case 0:
      out += "\\0";
      continue;
    default:
      break;
    }
    if (needs_escape(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else if (bytes[start] >= 0x80 && c == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD")
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  out.push_back('"');
}

} // namespace api::debug
