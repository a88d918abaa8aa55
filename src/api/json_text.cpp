#include "api/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace api::json_text {

namespace {

char *copy(char *out, const char *from, std::size_t size) {
  if (size != 0)
    std::memcpy(out, from, size);
  return out + size;
}

char *write_escaped(char *out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  *out++ = '\\';
  switch (c) {
  case '"':
  case '\\':
    *out++ = static_cast<char>(c);
    break;
  case '\b':
    *out++ = 'b';
    break;
  case '\t':
    *out++ = 't';
    break;
  case '\n':
    *out++ = 'n';
    break;
  case '\f':
    *out++ = 'f';
    break;
  case '\r':
    *out++ = 'r';
    break;
  default:
    out = copy(out, "u00", 3);
    *out++ = hex[(c >> 4) & 0xf];
    *out++ = hex[c & 0xf];
  }
  return out;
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

char *write_string(char *out, std::string_view text) {
  *out++ = '"';
  // Runs of characters that stand as they are go in whole, found eight bytes
  // at a time: most texts have nothing to escape, and a long list of notes is
  // mostly such texts.
  const char *run = text.data();
  const char *const end = run + text.size();
  for (const char *p = run; p != end;) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (left >= 8 || text.size() >= 8) {
      // The last word of a text overlaps what was read before it; a byte
      // before `p` that needed an escape only sends the rest byte by byte.
      const char *at = left >= 8 ? p : end - 8;
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      if (!needs_escape(word)) {
        p = at + 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out = copy(out, run, static_cast<std::size_t>(p - run));
    out = write_escaped(out, c);
    run = ++p;
  }
  out = copy(out, run, static_cast<std::size_t>(end - run));
  *out++ = '"';
  return out;
}

void append_string(std::string &out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + max_string_size(text), [&](char *buffer, std::size_t) {
    return static_cast<std::size_t>(write_string(buffer + start, text) - buffer);
  });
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
