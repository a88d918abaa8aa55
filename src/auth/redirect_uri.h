#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth::loopback {

// The configured redirect address, checked for the loopback listener.
struct RedirectTarget {
  // The address as the URL rules write it back (scheme and host lower-cased,
  // an IPv4 host in dotted decimal, a default port dropped); the base against
  // which the browser's request is read.
  std::string url;
  // The explicit port, else the scheme's default.
  std::uint16_t port = 0;
};

// Parses the address by the WHATWG URL rules (the parts that a redirect
// address can use) and requires the host localhost or 127.0.0.1 and a port.
// Failures: "Invalid redirect URI: {e}" with the URL parser's description,
// "OAuth redirect must use localhost or 127.0.0.1", "OAuth redirect URI must
// include a port".
[[nodiscard]] util::Result<RedirectTarget> parse_redirect_uri(std::string_view configured);

} // namespace auth::loopback
