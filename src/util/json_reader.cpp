/*
 * Reads JSON in one forward pass in which the caller asks for the value it expects, with no tree
 * built. `peek` tells the kind of the next token; a typed reader then consumes it or leaves it to
 * `invalid_type`, which words the mismatch. Containers are opened by a begin call and walked with
 * `next_key` or `next_element` until these report the end. All share the position, the depth and
 * `first_`, so each value must be read or skipped before the next key or element is asked for.
 */
#include "util/json_reader.h"

#include "util/utf8.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace util::json {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A string byte that stands for itself: ASCII, and neither a control
// character, a quote nor a backslash.
bool is_plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // `s` must not be empty: its first byte is read unchecked, while `cont` checks the bounds for
  // the others.
  const unsigned char c = b(0);
  if (c < 0x80)
    return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so the range starts at C2.
  if (c >= 0xC2 && c <= 0xDF)
    return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2))
      return 0;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
      return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3))
      return 0;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would go past
    // U+10FFFF.
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
      return 0;
    return 4;
  }
  return 0;
}

} // namespace

// Counts brackets without checking the grammar, so it also works on malformed text: a closer with
// nothing open is ignored and the kinds need not match. `[{"a":"]"}]` gives 2, since the bracket
// inside the string does not count.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i; // the escaped character, a quote perhaps
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::unexpected<std::string> Reader::fail(std::string_view message) const {
  if (!wording_.positions)
    return std::unexpected(std::string(message));
  // The line is found by scanning from the start, a cost paid on failure alone. The column is the
  // number of bytes of the line already consumed, so it names the last one taken: in `[1 x` the
  // refused `x` gives column 4.
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t end = std::min(pos_, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::unexpected(std::string(message) + " at line " + std::to_string(line) + " column " +
                         std::to_string(end - line_start));
}

std::unexpected<std::string> Reader::fail_next(std::string_view message) {
  // The position names the character that could not be taken.
  if (!at_end())
    ++pos_;
  return fail(message);
}

void Reader::skip_white_space() {
  while (!at_end() && is_white_space(text_[pos_]))
    ++pos_;
}

// Judges by the first character alone and consumes nothing but white space, so repeated calls
// agree. `txx` counts as a boolean here; its spelling is checked when the word is scanned.
Reader::Token Reader::peek() {
  skip_white_space();
  if (at_end())
    return Token::end;
  switch (text_[pos_]) {
  case '{':
    return Token::object;
  case '[':
    return Token::array;
  case '"':
    return Token::string;
  case 't':
  case 'f':
    return Token::boolean;
  case 'n':
    return Token::null;
  default:
    return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Token::number : Token::invalid;
  }
}

Status Reader::expect_end() {
  skip_white_space();
  if (!at_end())
    return fail_next("trailing characters");
  return {};
}

// Does not look beyond the word: `truex` passes and the `x` is left for whatever reads next.
Status Reader::scan_literal(std::string_view word) {
  for (const char c : word) {
    if (at_end())
      return fail("EOF while parsing a value");
    if (text_[pos_] != c)
      return fail("expected ident");
    ++pos_;
  }
  return {};
}

// Takes the longest JSON number at the position and notes whether it had a fraction or an
// exponent. The text in the result is a view into the input, not a converted value.
Read<Reader::Number> Reader::scan_number() {
  const std::size_t start = pos_;
  bool integer = true;
  if (!at_end() && text_[pos_] == '-')
    ++pos_;
  if (at_end() || !is_digit(text_[pos_]))
    return fail("invalid number");
  // A leading zero must be the whole integer part: `0.5` and `-0` pass, `01` is refused.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_]))
      return fail("invalid number");
  } else {
    while (!at_end() && is_digit(text_[pos_]))
      ++pos_;
  }
  if (!at_end() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (at_end() || !is_digit(text_[pos_]))
      return fail("invalid number");
    while (!at_end() && is_digit(text_[pos_]))
      ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    if (at_end() || !is_digit(text_[pos_]))
      return fail("invalid number");
    while (!at_end() && is_digit(text_[pos_]))
      ++pos_;
  }
  const Number number{text_.substr(start, pos_ - start), integer};
  // A number too large for a double is refused wherever it stands; integers
  // that fit 64 bits always fit.
  if (!integer || number.text.size() > 19) {
    // The C locale keeps "." as the decimal point whatever the process has set; it is created once
    // and kept. The copy supplies the terminator that strtod_l needs. `1e400` becomes infinity and
    // is refused, while `1e-400` shrinks to zero and passes.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(number.text);
    const double value = strtod_l(copy.c_str(), nullptr, c_locale);
    if (std::isinf(value))
      return fail("number out of range");
  }
  return number;
}

// Takes exactly four digits, the highest first and in either case. The position moves before the
// digit is judged, so an error names the bad character.
Read<std::uint32_t> Reader::hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end())
      return fail("EOF while parsing a string");
    const char c = text_[pos_++];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return fail("invalid escape");
  }
  return value;
}

// Ends just past the closing quote. Each turn of the loop takes one piece: the quote, a run of
// plain characters, one multi-byte sequence or one escape.
Read<std::string> Reader::string() {
  if (peek() != Token::string)
    return invalid_type("a string");
  ++pos_;
  std::string out;
  while (true) {
    if (at_end())
      return fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (is_plain(c)) {
      // A run of plain ASCII goes in whole.
      std::size_t end = pos_ + 1;
      while (end < text_.size() && is_plain(text_[end]))
        ++end;
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    if (c != '\\') {
      // Only bytes from 0x80 up get here; the sequence is checked before it is copied, so
      // malformed UTF-8 does not reach the result.
      const std::size_t n = utf8_sequence(text_.substr(pos_));
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    ++pos_;
    if (at_end())
      return fail("EOF while parsing a string");
    // The position passes the escape letter at once, so after a `u` it stands on the first hex
    // digit for `hex4`.
    switch (text_[pos_++]) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '/':
      out.push_back('/');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u': {
      auto unit = hex4();
      if (!unit)
        return std::unexpected(std::move(unit).error());
      std::uint32_t cp = *unit;
      // The second half of a surrogate pair cannot come first.
      if (cp >= 0xDC00 && cp <= 0xDFFF)
        return fail("lone leading surrogate in hex escape");
      // A first half counts only with a second escape directly behind it, holding the other half.
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u")
          return fail("unexpected end of hex escape");
        pos_ += 2;
        auto low = hex4();
        if (!low)
          return std::unexpected(std::move(low).error());
        if (*low < 0xDC00 || *low > 0xDFFF)
          return fail("lone leading surrogate in hex escape");
        // Each half gives ten bits: for D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      }
      util::utf8::append_code_point(out, cp);
      break;
    }
    default:
      return fail("invalid escape");
    }
  }
}

Read<bool> Reader::boolean() {
  if (peek() != Token::boolean)
    return invalid_type("a boolean");
  const bool value = text_[pos_] == 't';
  if (auto ok = scan_literal(value ? "true" : "false"); !ok)
    return std::unexpected(std::move(ok).error());
  return value;
}

std::unexpected<std::string> Reader::integer_mismatch(const Number &number,
                                                      std::string_view expected) {
  return fail("invalid value: integer `" + std::string(number.text) + "`, expected " +
              std::string(expected));
}

// Separates two failures. An integer that fits 64 bits but not the range is an invalid value:
// 3000000000 read as i32. Anything else is an invalid type, as 1.5 is. Both bounds are inclusive.
Read<std::int64_t> Reader::integer(std::int64_t min, std::int64_t max, std::string_view name) {
  if (peek() != Token::number)
    return invalid_type(name);
  const std::size_t start = pos_;
  auto number = scan_number();
  if (!number)
    return std::unexpected(std::move(number).error());
  const auto &text = number->text;
  if (number->integer) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (ec == std::errc{} && value >= min && value <= max)
      return value;
    // The unsigned attempt catches 2^63 up to 2^64 - 1, which overflow the signed one but are
    // still reported as integers.
    std::uint64_t unsigned_value = 0;
    const auto [uend, uec] =
        std::from_chars(text.data(), text.data() + text.size(), unsigned_value);
    (void)uend;
    if (ec == std::errc{} || uec == std::errc{})
      return integer_mismatch(*number, name);
  }
  // Fractions, exponents and integers beyond 64 bits are floats to JSON.
  pos_ = start;
  // `invalid_type` scans the number again by itself, hence the return to its start.
  return invalid_type(name);
}

Read<std::int64_t> Reader::i64() {
  return integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                 "i64");
}

Read<std::int32_t> Reader::i32() {
  auto value = integer(std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max(), "i32");
  if (!value)
    return std::unexpected(std::move(value).error());
  // The bounds given to `integer` make this narrowing exact.
  return static_cast<std::int32_t>(*value);
}

// Consumes the word only when all of it matches, so after false the caller can go on to read a
// value. For `nul` it gives false too, and the reader that follows reports the misspelling.
bool Reader::null() {
  if (peek() != Token::null || text_.substr(pos_, 4) != "null")
    return false;
  pos_ += 4;
  return true;
}

// A limit of zero means no limit; with a limit of 2, the third container open at once fails.
// `next_key` and `next_element` count down again at the closing bracket.
Status Reader::enter() {
  if (++depth_ > wording_.max_depth && wording_.max_depth > 0)
    return fail("recursion limit exceeded");
  return {};
}

Status Reader::begin_object(std::string_view expected) {
  if (peek() != Token::object)
    return invalid_type(expected);
  ++pos_;
  // Tells `next_key` that no comma is due before the first member.
  first_ = true;
  return enter();
}

// Gives an empty optional at the closing brace, otherwise the key, with the position just past its
// colon. Duplicate keys are handed out as they come; the caller decides what they mean.
Read<std::optional<std::string>> Reader::next_key() {
  skip_white_space();
  if (at_end())
    return fail("EOF while parsing an object");
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    // One flag serves all levels. A container around this object has had at least one entry by
    // now, so its next one needs a comma, even if this object was empty.
    first_ = false;
    return std::optional<std::string>{};
  }
  if (!first_) {
    if (text_[pos_] != ',')
      return fail_next("expected `,` or `}`");
    ++pos_;
    skip_white_space();
    if (at_end())
      return fail("EOF while parsing a value");
    // Tested ahead of the key, so `{"a":1,}` is reported as a trailing comma and not as a missing
    // key.
    if (text_[pos_] == '}')
      return fail_next("trailing comma");
  }
  first_ = false;
  // Both ways to this line have made sure that a character is left.
  if (text_[pos_] != '"')
    return fail_next("key must be a string");
  auto key = string();
  if (!key)
    return std::unexpected(std::move(key).error());
  skip_white_space();
  if (at_end())
    return fail("EOF while parsing an object");
  if (text_[pos_] != ':')
    return fail_next("expected `:`");
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

Status Reader::begin_array(std::string_view expected) {
  if (peek() != Token::array)
    return invalid_type(expected);
  ++pos_;
  first_ = true;
  return enter();
}

// True leaves the position at an element, which the caller must then read; false means that the
// closing bracket has been consumed. The element itself is not examined: that is left to its
// reader.
Read<bool> Reader::next_element() {
  skip_white_space();
  if (at_end())
    return fail("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (text_[pos_] != ',')
      return fail_next("expected `,` or `]`");
    ++pos_;
    skip_white_space();
    if (at_end())
      return fail("EOF while parsing a value");
    if (text_[pos_] == ']')
      return fail_next("trailing comma");
  }
  first_ = false;
  return true;
}

// Consumes one whole value with the same syntax checks and depth limit as the typed readers. In
// `{"a":[1]}` the object and then the array are pushed, 1 is scanned, the array closes and is
// popped, then the object, and the empty stack ends the call.
Status Reader::skip() {
  // The open arrays and objects, innermost last (true: an object): kept here
  // rather than on the call stack, since the nesting may have no bound.
  std::vector<bool> open;
  while (true) {
    switch (peek()) {
    case Token::object:
      // The token is known to match, so the expected text does not show up in an error.
      if (auto ok = begin_object("any value"); !ok)
        return ok;
      open.push_back(true);
      break;
    case Token::array:
      if (auto ok = begin_array("any value"); !ok)
        return ok;
      open.push_back(false);
      break;
    case Token::string: {
      // The text is decoded just to be dropped: this is what checks its escapes and UTF-8.
      auto text = string();
      if (!text)
        return std::unexpected(std::move(text).error());
      break;
    }
    case Token::number: {
      auto number = scan_number();
      if (!number)
        return std::unexpected(std::move(number).error());
      break;
    }
    case Token::boolean:
      if (auto ok = scan_literal(text_[pos_] == 't' ? "true" : "false"); !ok)
        return ok;
      break;
    case Token::null:
      if (auto ok = scan_literal("null"); !ok)
        return ok;
      break;
    case Token::end:
      return fail("EOF while parsing a value");
    case Token::invalid:
      return fail_next("expected value");
    }
    // Close what ends here, up to the next value that is due.
    while (!open.empty()) {
      if (open.back()) {
        auto key = next_key();
        if (!key)
          return std::unexpected(std::move(key).error());
        // Leaves the inner loop only; the outer one then reads the value that belongs to this key.
        if (*key)
          break;
      } else {
        auto more = next_element();
        if (!more)
          return std::unexpected(std::move(more).error());
        if (*more)
          break;
      }
      open.pop_back();
    }
    if (open.empty())
      return {};
  }
}

// Gives an error on each path. A scalar is scanned first, so that a malformed one is reported for
// its syntax and not for its type: `"abc` where a boolean is expected gives the end-of-input
// error.
std::unexpected<std::string> Reader::invalid_type(std::string_view expected) {
  const auto suffix = ", expected " + std::string(expected);
  const std::size_t start = pos_;
  switch (peek()) {
  case Token::end:
    return fail("EOF while parsing a value");
  case Token::invalid:
    return fail_next("expected value");
  case Token::null:
    if (auto ok = scan_literal("null"); !ok)
      return std::unexpected(std::move(ok).error());
    return fail("invalid type: null" + suffix);
  case Token::boolean: {
    const bool value = text_[pos_] == 't';
    if (auto ok = scan_literal(value ? "true" : "false"); !ok)
      return std::unexpected(std::move(ok).error());
    return fail(std::string("invalid type: boolean `") + (value ? "true" : "false") + "`" + suffix);
  }
  case Token::string: {
    auto text = string();
    if (!text)
      return std::unexpected(std::move(text).error());
    return fail("invalid type: " + wording_.describe(Met::string, *text) + suffix);
  }
  case Token::number: {
    auto number = scan_number();
    if (!number)
      return std::unexpected(std::move(number).error());
    if (number->integer) {
      std::int64_t value = 0;
      const auto &t = number->text;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
      std::uint64_t unsigned_value = 0;
      const auto [uend, uec] = std::from_chars(t.data(), t.data() + t.size(), unsigned_value);
      (void)end;
      (void)uend;
      if (ec == std::errc{} || uec == std::errc{})
        return fail("invalid type: " + wording_.describe(Met::integer, t) + suffix);
    }
    // Fractions and exponents end here, and so do integers that fit neither 64-bit type, such as
    // 18446744073709551616.
    return fail("invalid type: " + wording_.describe(Met::floating_point, number->text) + suffix);
  }
  case Token::object:
    pos_ = start;
    skip_white_space();
    // Just the opening brace is taken, so the error points at where the map begins; its content is
    // not checked.
    ++pos_;
    return fail("invalid type: map" + suffix);
  case Token::array:
    skip_white_space();
    ++pos_;
    return fail("invalid type: sequence" + suffix);
  }
  // The cases above return for each token that `peek` gives; this covers the path that the
  // language still allows after the switch.
  return fail_next("expected value");
}

} // namespace util::json
