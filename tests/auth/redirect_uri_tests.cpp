#include <gtest/gtest.h>

#include "auth/redirect_uri.h"

namespace {

TEST(RedirectUri, ReadByTheUrlRulesAndLimitedToThisMachine) {
  const char *const must_use = "OAuth redirect must use localhost or 127.0.0.1";
  struct Case {
    const char *configured;
    const char *url; // nullptr: refused
    std::uint16_t port;
    const char *error;
  } cases[] = {
      {"http://localhost:8765/auth/callback", "http://localhost:8765/auth/callback", 8765, nullptr},
      {" http://LOCALHOST:8765/auth/callback\t\n", "http://localhost:8765/auth/callback", 8765,
       nullptr},
      {"HTTP://Localhost:8765", "http://localhost:8765/", 8765, nullptr},
      {"http://127.1:9000/cb", "http://127.0.0.1:9000/cb", 9000, nullptr},
      {"http://0x7f.0.0.1:9000/cb", "http://127.0.0.1:9000/cb", 9000, nullptr},
      {"http://2130706433:9000/", "http://127.0.0.1:9000/", 9000, nullptr},
      {"http://0177.0.0.01:9/", "http://127.0.0.1:9/", 9, nullptr},
      {"http://localhost/cb", "http://localhost/cb", 80, nullptr},
      {"http://localhost:80/cb", "http://localhost/cb", 80, nullptr},
      {"https://localhost/cb", "https://localhost/cb", 443, nullptr},
      {"https://localhost:443/cb", "https://localhost/cb", 443, nullptr},
      {"ws://localhost", "ws://localhost/", 80, nullptr},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x", 21, nullptr},
      {"custom://localhost:7/cb", "custom://localhost:7/cb", 7, nullptr},
      {"http://user:pw@localhost:1/cb", "http://user:pw@localhost:1/cb", 1, nullptr},
      {"http://localhost:8765/a/./b/../cb?x=1 2#f", "http://localhost:8765/a/cb?x=1%202#f", 8765,
       nullptr},
      {"http:\\\\localhost:8765\\auth\\callback", "http://localhost:8765/auth/callback", 8765,
       nullptr},
      // The browser, which is what connects to this address, reads it by the
      // same rules: a backslash ends the host, the last "@" ends user info.
      {"http://127.0.0.1\\@other.example:8765/cb", "http://127.0.0.1/@other.example:8765/cb", 80,
       nullptr},
      {"http://127.0.0.1@other.example:8765/", nullptr, 0, must_use},
      {"http://localhost:8765@other.example/", nullptr, 0, must_use},
      {"http://a@b@other.example:8765/", nullptr, 0, must_use},
      {"custom://localhost/cb", nullptr, 0, "OAuth redirect URI must include a port"},
      {"http://[::1]:8765/cb", nullptr, 0, must_use},
      {"http://127.0.0.2:8765/", nullptr, 0, must_use},
      {"http://example.com:8765/", nullptr, 0, must_use},
      {"http://localhost.:8765/", nullptr, 0, must_use},
      {"custom://LOCALHOST:1/", nullptr, 0, must_use},
      {"mailto:someone", nullptr, 0, must_use},
      {"file:///tmp/x", nullptr, 0, must_use},
      {"http://localhost:99999/", nullptr, 0, "Invalid redirect URI: invalid port number"},
      {"http://localhost:12a/", nullptr, 0, "Invalid redirect URI: invalid port number"},
      {"http://:8765/", nullptr, 0, "Invalid redirect URI: empty host"},
      {"http://", nullptr, 0, "Invalid redirect URI: empty host"},
      {"/auth/callback", nullptr, 0, "Invalid redirect URI: relative URL without a base"},
      {"", nullptr, 0, "Invalid redirect URI: relative URL without a base"},
      {"http://256.0.0.1:80/", nullptr, 0, "Invalid redirect URI: invalid IPv4 address"},
      {"http://1.2.3.4.5:80/", nullptr, 0, "Invalid redirect URI: invalid IPv4 address"},
      {"http://loc<alhost:1/", nullptr, 0, "Invalid redirect URI: invalid domain character"},
      {"http://local%25host:1/", nullptr, 0, "Invalid redirect URI: invalid domain character"},
      // Escapes in the host are decoded first, and a decoded NUL is refused.
      {"http://%6C%6fcalhost:8765/cb", "http://localhost:8765/cb", 8765, nullptr},
      {"http://localhost%00:1/", nullptr, 0, "Invalid redirect URI: invalid domain character"},
      {"http://local+host:1/", nullptr, 0, must_use},
      {"http://[zz]:1/", nullptr, 0, "Invalid redirect URI: invalid IPv6 address"},
  };
  for (const auto &c : cases) {
    const auto got = auth::loopback::parse_redirect_uri(c.configured);
    if (c.url) {
      ASSERT_TRUE(got.has_value()) << c.configured << ": " << got.error().message();
      EXPECT_EQ(got->url, c.url) << c.configured;
      EXPECT_EQ(got->port, c.port) << c.configured;
    } else {
      ASSERT_FALSE(got.has_value()) << c.configured << " -> " << got->url;
      EXPECT_EQ(got.error().message(), c.error) << c.configured;
    }
  }
}

} // namespace
