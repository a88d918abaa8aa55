#include "api/json_text.h"

#include <array>

namespace api::json_text {

namespace {

// The escape of `c`, a character that does not stand for itself.
std::string_view escape(char c, char (&unicode)[6]) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
  case '"':
    return "\\\"";
  case '\\':
    return "\\\\";
  case '\b':
    return "\\b";
  case '\t':
    return "\\t";
  case '\n':
    return "\\n";
  case '\f':
    return "\\f";
  case '\r':
    return "\\r";
  default:
    unicode[4] = hex[(c >> 4) & 0xf];
    unicode[5] = hex[c & 0xf];
    return {unicode, sizeof unicode};
  }
}

// Which bytes `escape` replaces: a look-up keeps the scan of long texts short.
constexpr auto kEscaped = [] {
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 0x20; ++c)
    escaped[c] = true;
  escaped['"'] = escaped['\\'] = true;
  return escaped;
}();

} // namespace

void append_string(std::string &out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Runs of characters that stand for themselves go in whole: lists of
  // thousands of notes are written through here.
  char unicode[6] = {'\\', 'u', '0', '0', '0', '0'};
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kEscaped[static_cast<unsigned char>(text[i])])
      continue;
    const std::string_view escaped = escape(text[i], unicode);
    out.append(text.data() + run, i - run);
    out += escaped;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_bool(std::string &out, bool value) { out += value ? "true" : "false"; }

void append_key(std::string &out, std::string_view key) {
  out.push_back('"');
  out += key;
  out += "\":";
}

} // namespace api::json_text
