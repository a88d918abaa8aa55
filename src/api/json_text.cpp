#include "api/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace api::json_text {

namespace {

void append_escaped(std::string &out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
  case '"':
    out += "\\\"";
    break;
  case '\\':
    out += "\\\\";
    break;
  case '\b':
    out += "\\b";
    break;
  case '\t':
    out += "\\t";
    break;
  case '\n':
    out += "\\n";
    break;
  case '\f':
    out += "\\f";
    break;
  case '\r':
    out += "\\r";
    break;
  default:
    out += "\\u00";
    out.push_back(hex[(c >> 4) & 0xf]);
    out.push_back(hex[c & 0xf]);
  }
}

// True when one of the eight bytes of `word` needs an escape: a control
// character, a quotation mark or a backslash. Bytes of 0x80 and above (UTF-8
// sequences) never do.
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  // Any byte below n, for n up to 0x80.
  const auto any_below = [](std::uint64_t x, std::uint64_t n) {
    return (x - ones * n) & ~x & highs;
  };
  return (any_below(word, 0x20) | any_below(word ^ (ones * '"'), 1) |
          any_below(word ^ (ones * '\\'), 1)) != 0;
}

} // namespace

void append_string(std::string &out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Runs of characters that stand as they are go in whole, found eight bytes
  // at a time: most texts have nothing to escape, and a long list of notes is
  // mostly such texts.
  const char *run = text.data();
  const char *const end = run + text.size();
  for (const char *p = run; p != end;) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (!needs_escape(word)) {
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    append_escaped(out, c);
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

void append_bool(std::string &out, bool value) { out += value ? "true" : "false"; }

void append_int(std::string &out, std::int64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_key(std::string &out, std::string_view key) {
  out.push_back('"');
  out += key;
  out += "\":";
}

} // namespace api::json_text
