/*
 * Encodes text for URLs and form bodies, and takes query strings apart again. Both encoders go
 * byte by byte and share is_alnum and append_escape, differing in the marks they keep and in how
 * they write a space. parse_query returns decoded pairs in the order of the text, which
 * first_value can then search.
 */
#include "auth/url_encoding.h"

#include "util/percent.h"

namespace auth::url {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high four bits give the first digit, the low four the second: '/' is 0x2F and becomes %2F. c
// must be unsigned, since a negative value would index before the table.
void append_escape(std::string &out, unsigned char c) {
  out.push_back('%');
  out.push_back(hex_digits[c >> 4]);
  out.push_back(hex_digits[c & 0x0F]);
}

std::string form_decode(std::string_view text) {
  return util::percent::decode(text, util::percent::Plus::space);
}

} // namespace

std::string percent_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const unsigned char c : value) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      append_escape(out, c);
  }
  return out;
}

// "a b~" becomes "a+b%7E" here but "a%20b~" in percent_encode.
std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const unsigned char c : value) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out.push_back(static_cast<char>(c));
    else if (c == ' ')
      out.push_back('+');
    else
      append_escape(out, c);
  }
  return out;
}

std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>> &fields) {
  std::string out;
  for (const auto &[name, value] : fields) {
    if (!out.empty())
      out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    // Without the npos case, npos + 1 would wrap to 0 and the loop would never end.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty())
      continue;
    // Splitting comes before decoding, so an escaped separator stays data: "a=b%3Dc" gives "a" and
    // "b=c".
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(form_decode(pair), std::string{});
    else
      pairs.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
  }
  return pairs;
}

std::optional<std::string>
first_value(const std::vector<std::pair<std::string, std::string>> &pairs, std::string_view name) {
  for (const auto &[n, v] : pairs) {
    if (n == name)
      return v;
  }
  return std::nullopt;
}

} // namespace auth::url
