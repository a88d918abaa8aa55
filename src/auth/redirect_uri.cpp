/*
 * Turns a configured address into a normalised URL and a port, and refuses it unless its host
 * comes out as localhost or 127.0.0.1. parse_url reads from left to right: each part is cut from
 * the front of `rest`, checked or escaped, and appended to the output URL. Hosts go through
 * parse_host, which rewrites number-like names as dotted IPv4, and rooted paths through
 * normalise_path. parse_redirect_uri then applies the loopback and port rules to that result, not
 * to the raw text, so different spellings of one host are judged alike.
 */
#include "auth/redirect_uri.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "util/percent.h"

namespace auth::loopback {
namespace {

struct ParseError {
  std::string description;
};

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Expects the scheme in lower case. The result serves three ends: telling special schemes apart,
// dropping a redundant port, and filling in a port that was not written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Percent-encodes the bytes that `in_set` names, and every non-ASCII byte.
template <typename Set> std::string encode(std::string_view s, Set in_set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    // '%' is in none of the sets used here, so escapes already present pass through: "%20" stays
    // "%20" and does not become "%2520".
    if (c < 0x20 || c > 0x7E || in_set(c)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool in_fragment_set(unsigned char c) {
  return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_path_set(unsigned char c) {
  return in_fragment_set(c) || c == '#' || c == '?' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  // The range from '[' to '^' also takes in the backslash and ']'.
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// The WHATWG IPv4 number: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  int radix = 10;
  // The size tests keep a lone "0" decimal, while "0x" with no digits after it yields 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int d = util::percent::hex_value(c);
    // The digit must fit the radix: "010" is 8, but "08" is no number at all.
    if (d < 0 || d >= radix)
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap is near 2^40, so one more step (times 16, plus 15) still fits in 64 bits, yet it
    // exceeds the largest limit in parse_ipv4, 2^32.
    if (value > 0xFFFFFFFFull * 256)
      value = 0xFFFFFFFFull * 256; // large enough to fail, without overflow
  }
  return value;
}

// Decides whether a host has to be an IPv4 address. Only the last label counts, after one trailing
// dot is ignored, so "example.0x1f" must parse as an address and is refused when it does not.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t pos = 0;;) {
    const auto dot = host.find('.', pos);
    parts.push_back(host.substr(pos, dot == std::string_view::npos ? dot : dot - pos));
    if (dot == std::string_view::npos)
      break;
    pos = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Plain digits count even when ipv4_number would reject them: a last label "09" is bad octal,
  // and the host must then fail as an address instead of passing as a name.
  if (!last.empty() && std::ranges::all_of(last, [](unsigned char c) { return std::isdigit(c); }))
    return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t pos = 0;;) {
    const auto dot = host.find('.', pos);
    parts.push_back(host.substr(pos, dot == std::string_view::npos ? dot : dot - pos));
    if (dot == std::string_view::npos)
      break;
    pos = dot + 1;
  }
  // One trailing dot is allowed, as in "127.0.0.1."; an empty part elsewhere fails in ipv4_number.
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  // The last number fills all the bytes that the earlier ones leave. "127.1" has two numbers, so
  // the limit is 2^24 and the address is 127 * 2^24 + 1, written 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The result is the error: an empty optional means success, and only then is `host` set.
std::optional<ParseError> parse_host(std::string_view input, bool special, std::string &host) {
  if (input.starts_with('[')) {
    // The shortest accepted form is "[::]", four characters.
    if (!input.ends_with(']') || input.size() < 4)
      return ParseError{"invalid IPv6 address"};
    const auto inner = input.substr(1, input.size() - 2);
    // Only the character set is checked, not the structure. A bracketed host can never equal
    // either accepted name, so parse_redirect_uri refuses it in any case.
    if (!std::ranges::all_of(
            inner, [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
      return ParseError{"invalid IPv6 address"};
    host = lower(input);
    return std::nullopt;
  }
  // Hosts of other schemes are neither decoded nor lower-cased, so "LOCALHOST" keeps its capitals
  // there and does not match later.
  if (!special) {
    if (std::ranges::any_of(input, [](unsigned char c) { return forbidden_host(c); }))
      return ParseError{"invalid domain character"};
    host = encode(input, [](unsigned char) { return false; });
    return std::nullopt;
  }
  // Decoding comes before lower-casing and the character check, so that an escaped letter is
  // compared as the letter and an escaped "/" or "@" is still caught as forbidden.
  const auto decoded = util::percent::decode(input);
  if (decoded.empty())
    return ParseError{"empty host"};
  // Non-ASCII names are left as they are: no such name is localhost or
  // 127.0.0.1, so the address is refused either way.
  auto domain = lower(decoded);
  if (std::ranges::any_of(domain, [](unsigned char c) { return forbidden_domain(c); }))
    return ParseError{"invalid domain character"};
  if (ends_in_a_number(domain)) {
    const auto ipv4 = parse_ipv4(domain);
    if (!ipv4)
      return ParseError{"invalid IPv4 address"};
    domain = *ipv4;
  }
  host = std::move(domain);
  return std::nullopt;
}

// Removes "." and ".." segments (also written %2e) from a path of "/" segments.
std::string normalise_path(std::string_view path, bool special) {
  std::vector<std::string> segments;
  const auto is_dot = [](std::string_view s) { return s == "." || lower(s) == "%2e"; };
  const auto is_dot_dot = [](std::string_view s) {
    const auto l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
  };
  // The path must start with "/", because the first character is skipped unread.
  std::size_t pos = 1; // past the leading "/"
  while (true) {
    const auto slash = path.find('/', pos);
    const auto segment = path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    const bool last = slash == std::string_view::npos;
    if (is_dot_dot(segment)) {
      // At the root there is nothing to remove, so surplus ".." segments are dropped.
      if (!segments.empty())
        segments.pop_back();
      // A final dot segment leaves an empty one behind to keep the trailing slash: "/a/b/.."
      // becomes "/a/".
      if (last)
        segments.emplace_back();
    } else if (is_dot(segment)) {
      if (last)
        segments.emplace_back();
    } else {
      segments.push_back(encode(segment, in_path_set));
    }
    if (last)
      break;
    pos = slash + 1;
  }
  std::string out;
  for (const auto &s : segments)
    out += "/" + s;
  if (out.empty() && special)
    out = "/";
  return out;
}

struct Parsed {
  std::string url;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
};

std::expected<Parsed, ParseError> parse_url(std::string_view raw) {
  std::string input;
  {
    auto s = raw;
    while (!s.empty() && is_c0_or_space(static_cast<unsigned char>(s.front())))
      s.remove_prefix(1);
    while (!s.empty() && is_c0_or_space(static_cast<unsigned char>(s.back())))
      s.remove_suffix(1);
    // Tabs and line breaks are dropped from the middle of the address too, not only from its ends.
    for (const char c : s) {
      if (c != '\t' && c != '\n' && c != '\r')
        input.push_back(c);
    }
  }
  // `rest` and the views cut from it point into `input`, which must not change from here on.
  std::string_view rest(input);

  const auto colon = rest.find(':');
  const auto scheme_text = rest.substr(0, colon);
  // "localhost:8080" passes this test with "localhost" as its scheme; it then has no authority,
  // and the caller refuses it for lack of a host.
  if (colon == std::string_view::npos || scheme_text.empty() ||
      !std::isalpha(static_cast<unsigned char>(scheme_text[0])) ||
      !std::ranges::all_of(scheme_text, [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::unexpected(ParseError{"relative URL without a base"});
  Parsed out;
  out.scheme = lower(scheme_text);
  rest.remove_prefix(colon + 1);
  const bool special = is_special(out.scheme);
  const bool file = out.scheme == "file";

  std::string userinfo;
  bool has_authority = false;
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (special && !file) {
    while (!rest.empty() && is_slash(rest.front()))
      rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
      ++end;
    auto authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const auto info = authority.substr(0, at);
      const auto sep = info.find(':');
      userinfo = encode(info.substr(0, sep), in_userinfo_set);
      // An empty password loses its colon: "user:@" is written back as "user@".
      if (sep != std::string_view::npos && sep + 1 < info.size())
        userinfo += ":" + encode(info.substr(sep + 1), in_userinfo_set);
      userinfo += "@";
      authority.remove_prefix(at + 1);
    }
    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    const auto bracket = authority.find(']');
    // The search starts at the closing bracket, if there is one, so that the colons inside an IPv6
    // address are not taken for the port separator.
    const auto port_colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (port_colon != std::string_view::npos && !file) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
      has_port = true;
    }
    if (host_text.empty() && special && !file)
      return std::unexpected(ParseError{"empty host"});
    std::string host;
    if (!host_text.empty()) {
      if (auto e = parse_host(host_text, special, host))
        return std::unexpected(*e);
    }
    if (file && host == "localhost")
      host.clear();
    // A colon with nothing after it counts as no port.
    if (has_port && !port_text.empty()) {
      if (!std::ranges::all_of(port_text, [](unsigned char c) { return std::isdigit(c); }))
        return std::unexpected(ParseError{"invalid port number"});
      std::uint32_t port = 0;
      for (const char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum at 655359 or less, so a long run of digits
        // cannot overflow.
        if (port > 65535)
          return std::unexpected(ParseError{"invalid port number"});
      }
      // For a scheme without a default the comparison is with an empty optional, which differs
      // from any number, so the port is kept.
      if (default_port(out.scheme) != port)
        out.port = static_cast<std::uint16_t>(port);
    }
    out.host = host;
    out.url = out.scheme + "://" + userinfo + host;
    if (out.port)
      out.url += ":" + std::to_string(*out.port);
  } else {
    out.url = out.scheme + ":";
  }

  const auto query_at = rest.find_first_of("?#");
  std::string path(rest.substr(0, query_at));
  // From here `rest` is empty or starts with "?" or "#".
  rest.remove_prefix(query_at == std::string_view::npos ? rest.size() : query_at);
  // The query and fragment are already cut off, so their backslashes stay as written.
  if (special)
    std::ranges::replace(path, '\\', '/');
  if (path.starts_with('/') || (special && has_authority))
    out.url += normalise_path(path.starts_with('/') ? path : "/" + path, special);
  else
    out.url += encode(path, [](unsigned char) { return false; });

  if (rest.starts_with('?')) {
    const auto hash = rest.find('#');
    // The count leaves out the "?": in "?a#b" the hash is at 2, so one character is taken.
    const auto query = rest.substr(1, hash == std::string_view::npos ? hash : hash - 1);
    out.url +=
        "?" + encode(query, [special](unsigned char c) {
          return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'');
        });
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (rest.starts_with('#'))
    out.url += "#" + encode(rest.substr(1), in_fragment_set);
  return out;
}

} // namespace

util::Result<RedirectTarget> parse_redirect_uri(std::string_view configured) {
  auto parsed = parse_url(configured);
  if (!parsed)
    return util::fail("Invalid redirect URI: " + parsed.error().description);
  if (!parsed->host || (*parsed->host != "localhost" && *parsed->host != "127.0.0.1"))
    return util::fail("OAuth redirect must use localhost or 127.0.0.1");
  const auto port = parsed->port ? parsed->port : default_port(parsed->scheme);
  if (!port)
    return util::fail("OAuth redirect URI must include a port");
  return RedirectTarget{std::move(parsed->url), *port};
}

} // namespace auth::loopback
