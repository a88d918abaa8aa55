#include "auth/redirect_uri.h"

#include <vector>

namespace auth::redirect {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

int hex_value(char c) {
  if (is_digit(c))
    return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty())
    return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= base)
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256)
      value = 0xFFFFFFFFull * 256; // already too large; stop growing
  }
  return value;
}

// True when the host's last label is a number, which makes it an IPv4 host.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (labels.back().empty()) {
    if (labels.size() == 1)
      return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
    return true;
  return ipv4_number(last).has_value();
}

util::Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return util::fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n)
      return util::fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255)
      return util::fail("invalid IPv4 address");
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest)))
    return util::fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

util::Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 4 ||
        input.substr(1, input.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos)
      return util::fail("invalid IPv6 address");
    std::string out;
    for (const char c : input)
      out.push_back(lower(c));
    return out;
  }
  if (!special) {
    static constexpr std::string_view forbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
    if (input.find_first_of(forbidden) != std::string_view::npos)
      return util::fail("invalid domain character");
    return std::string(input);
  }
  const std::string decoded = percent_decode(input);
  std::string host;
  for (const char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return util::fail("invalid international domain name");
    host.push_back(lower(c));
  }
  if (host.empty())
    return util::fail("empty host");
  static constexpr std::string_view forbidden_domain =
      std::string_view("\0\t\n\r #/:<>?@[\\]^|%\x7f", 19);
  for (const char c : host)
    if (static_cast<unsigned char>(c) < 0x20 || forbidden_domain.find(c) != std::string_view::npos)
      return util::fail("invalid domain character");
  if (ends_in_number(host))
    return parse_ipv4(host);
  return host;
}

} // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

util::Result<RedirectUri> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines inside
  // are dropped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  std::string input;
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r')
      input.push_back(c);
  if (input.size() > 0xFFFFFFFFull)
    return util::fail("URLs more than 4 GB are not supported");

  std::size_t pos = 0;
  if (input.empty() || !is_alpha(input[0]))
    return util::fail("relative URL without a base");
  while (pos < input.size() && (is_alpha(input[pos]) || is_digit(input[pos]) || input[pos] == '+' ||
                                input[pos] == '-' || input[pos] == '.'))
    ++pos;
  if (pos == input.size() || input[pos] != ':')
    return util::fail("relative URL without a base");

  RedirectUri uri;
  for (std::size_t i = 0; i < pos; ++i)
    uri.scheme.push_back(lower(input[i]));
  std::string_view rest = std::string_view(input).substr(pos + 1);
  const bool special = is_special(uri.scheme);

  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::string userinfo;
  std::string path_and_after;
  if (special || rest.starts_with("//")) {
    if (special) {
      while (!rest.empty() && is_slash(rest.front()))
        rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
      ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      userinfo = std::string(authority.substr(0, at + 1));
      authority.remove_prefix(at + 1);
    }
    // The port follows the last colon outside an IPv6 literal.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const auto close = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
      host_text = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (host_text.empty() && (special || !userinfo.empty() || port_text))
      return util::fail("empty host");
    if (!host_text.empty() || special)
      uri.host = TRY(parse_host(host_text, special));
    else
      uri.host = std::string();
    if (port_text && !port_text->empty()) {
      if (port_text->find_first_not_of("0123456789") != std::string_view::npos)
        return util::fail("invalid port number");
      std::uint32_t port = 0;
      for (const char c : *port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535)
          return util::fail("invalid port number");
      }
      if (default_port(uri.scheme) != port)
        uri.port = static_cast<std::uint16_t>(port);
    }
  }

  for (const char c : rest)
    path_and_after.push_back(special && c == '\\' ? '/' : c);
  if (special && (path_and_after.empty() || path_and_after.front() != '/'))
    path_and_after.insert(0, "/");

  uri.href = uri.scheme + ":";
  if (uri.host) {
    uri.href += "//" + userinfo + *uri.host;
    if (uri.port)
      uri.href += ":" + std::to_string(*uri.port);
  }
  uri.href += path_and_after;
  return uri;
}

util::Result<ListenTarget> listen_target(std::string_view configured) {
  auto parsed = parse(configured);
  if (!parsed)
    return util::fail("Invalid redirect URI: " + parsed.error().message());
  if (parsed->host != "localhost" && parsed->host != "127.0.0.1")
    return util::fail("OAuth redirect must use localhost or 127.0.0.1");
  std::optional<std::uint16_t> port = parsed->port ? parsed->port : default_port(parsed->scheme);
  if (!port)
    return util::fail("OAuth redirect URI must include a port");
  return ListenTarget{std::move(*parsed), *port};
}

} // namespace auth::redirect
