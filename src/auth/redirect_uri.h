#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth::redirect {

// A configured redirect address as the URL rules read it: the scheme and a
// special scheme's host lower-cased, an IPv4 host in dotted decimal, a port
// equal to the scheme's default dropped, surrounding blanks gone.
struct RedirectUri {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port; // only when written and not the default
  std::string href;                  // the address written back
};

// Parses the address. A fault is described in the URL parser's words
// ("empty host", "invalid port number", "invalid IPv4 address",
// "invalid domain character", "relative URL without a base", ...).
[[nodiscard]] util::Result<RedirectUri> parse(std::string_view text);

// 80 for http and ws, 443 for https and wss, 21 for ftp.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// Checks a configured redirect address for the sign-in's loopback listener
// and gives the parsed address and the port to listen on. Failures: "Invalid
// redirect URI: {fault}", "OAuth redirect must use localhost or 127.0.0.1",
// "OAuth redirect URI must include a port".
struct ListenTarget {
  RedirectUri uri;
  std::uint16_t port;
};
[[nodiscard]] util::Result<ListenTarget> listen_target(std::string_view configured);

} // namespace auth::redirect
