#include "shell/page_source.h"

#include <charconv>

namespace shell {

namespace {

constexpr std::string_view kEmbeddedBase = "app://localhost/";

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]")
    return true;
  // 127.0.0.0/8, written as four decimal numbers.
  if (!host.starts_with("127."))
    return false;
  int parts = 0;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() ||
        value > 255)
      return false;
    ++parts;
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
    if (dot != std::string_view::npos && host.empty())
      return false;
  }
  return parts == 4;
}

} // namespace

util::Result<std::string> parse_dev_server_address(std::string_view address) {
  auto bad = [&](std::string_view why) {
    return util::fail("invalid development server address \"" + std::string(address) +
                      "\": " + std::string(why));
  };
  constexpr std::string_view scheme = "http://";
  if (!address.starts_with(scheme))
    return bad("it must begin with http://");
  const std::string_view rest = address.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/")
    return bad("its path must be \"/\" with no query");
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.ends_with(']'))
    return bad("it must name a port");
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port_text = authority.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port == 0 || port > 65535 || port_text.front() == '0')
    return bad("its port must be a number from 1 to 65535");
  if (!loopback_host(host))
    return bad("its host must be this machine's loopback interface");
  return std::string(address);
}

PageSource PageSource::embedded() { return PageSource(std::string(kEmbeddedBase)); }

util::Result<PageSource> PageSource::dev_server(std::string_view address) {
  return PageSource(TRY(parse_dev_server_address(address)));
}

util::Result<PageSource> PageSource::of_build(const Settings &settings) {
  if (!dev_server_build())
    return embedded();
  return dev_server(settings.dev_url);
}

std::string PageSource::url(std::string_view page) const {
  while (page.starts_with('/'))
    page.remove_prefix(1);
  return base_ + std::string(page);
}

bool PageSource::own(std::string_view uri) const {
  // The whole base, its closing "/" included: "http://127.0.0.1:14200/" or
  // "http://127.0.0.1:1420@elsewhere/" is not the same origin.
  return uri.starts_with(base_);
}

} // namespace shell
