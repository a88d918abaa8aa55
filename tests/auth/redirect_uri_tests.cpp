#include <gtest/gtest.h>

#include "auth/redirect_uri.h"

namespace {

TEST(RedirectUriTest, AddressIsWrittenBackAsTheUrlRulesDo) {
  struct Case {
    std::string text, href;
    std::optional<std::string> host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"http://localhost:8765/auth/callback", "http://localhost:8765/auth/callback", "localhost",
       8765},
      {"HTTP://LocalHost:8765/a?b=c#d", "http://localhost:8765/a?b=c#d", "localhost", 8765},
      {"  http://127.1:8765/x  ", "http://127.0.0.1:8765/x", "127.0.0.1", 8765},
      {"http://0x7f.0.0.1:8765", "http://127.0.0.1:8765/", "127.0.0.1", 8765},
      {"http://2130706433:1/", "http://127.0.0.1:1/", "127.0.0.1", 1},
      {"http://localhost:80/cb", "http://localhost/cb", "localhost", 80},
      {"http://localhost/cb", "http://localhost/cb", "localhost", 80},
      {"https://localhost:443/cb", "https://localhost/cb", "localhost", 443},
      {"http:\\\\localhost:9\\a\\b", "http://localhost:9/a/b", "localhost", 9},
      {"http://local\thost:9/c\nd", "http://localhost:9/cd", "localhost", 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    auto target = auth::redirect::listen_target(c.text);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->uri.href, c.href);
    EXPECT_EQ(target->uri.host, c.host);
    EXPECT_EQ(target->port, c.port);
  }
}

TEST(RedirectUriTest, FaultsAreDescribedInTheParsersWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "relative URL without a base"},
      {"1http://localhost/", "relative URL without a base"},
      {"http://localhost:65536/", "invalid port number"},
      {"http://localhost:-1/", "invalid port number"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://lo%20calhost/", "invalid domain character"},
      {"http://bücher.example/", "invalid international domain name"},
      {"http://:1/path", "empty host"},
  };
  for (const auto &[text, fault] : cases) {
    SCOPED_TRACE(text);
    auto parsed = auth::redirect::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), fault);
  }
}

} // namespace
