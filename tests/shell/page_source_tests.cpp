#include <gtest/gtest.h>

#include "shell/page_source.h"
#include "shell/settings.h"

namespace {

TEST(DevServerAddress, IsAnHttpAddressOfThisMachineWithAPortAndTheRootPath) {
  for (const char *good : {"http://127.0.0.1:1420/", "http://localhost:5173/",
                           "http://[::1]:1420/", "http://127.1.2.3:65535/"})
    EXPECT_EQ(shell::parse_dev_server_address(good).value(), good);
  for (const char *bad : {"", "127.0.0.1:1420/", "https://127.0.0.1:1420/",
                          "http://127.0.0.1/", "http://127.0.0.1:1420", "http://127.0.0.1:/",
                          "http://127.0.0.1:0/", "http://127.0.0.1:65536/",
                          "http://127.0.0.1:01420/", "http://127.0.0.1:14x0/",
                          "http://127.0.0.1:1420/index.html", "http://127.0.0.1:1420/?a=1",
                          "http://192.168.1.2:1420/", "http://example.com:1420/",
                          "http://127.0.0.256:1420/", "http://127.0.0:1420/",
                          "http://127.0.0.1.:1420/", "http://[::1]/",
                          "http://user@127.0.0.1:1420/"})
    EXPECT_FALSE(shell::parse_dev_server_address(bad).has_value()) << bad;
}

TEST(PageSource, AddressesEveryWindowsPageUnderItsBase) {
  const shell::PageSource embedded = shell::PageSource::embedded();
  const shell::PageSource dev = shell::PageSource::dev_server("http://127.0.0.1:1420/").value();
  const std::pair<const char *, const char *> pages[] = {
      {"index.html", "index.html"},
      {"/?noteId=n1&edit=true", "?noteId=n1&edit=true"},
      {"", ""},
  };
  for (const auto &[page, tail] : pages) {
    EXPECT_EQ(embedded.url(page), std::string("app://localhost/") + tail) << page;
    EXPECT_EQ(dev.url(page), std::string("http://127.0.0.1:1420/") + tail) << page;
  }
}

// Which addresses each source counts as the application's own: a view
// shows only those, and only their calls reach the host.
TEST(PageSource, OwnsOnlyTheAddressesUnderItsOrigin) {
  const shell::PageSource embedded = shell::PageSource::embedded();
  const shell::PageSource dev = shell::PageSource::dev_server("http://127.0.0.1:1420/").value();
  struct Case {
    const char *uri;
    bool embedded_owns;
    bool dev_owns;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true, false},
      {"app://localhost/?noteId=n1&edit=false", true, false},
      {"http://127.0.0.1:1420/", false, true},
      {"http://127.0.0.1:1420/?noteId=n1&edit=false", false, true},
      {"http://127.0.0.1:1420/src/main.jsx", false, true},
      {"http://127.0.0.1:14200/", false, false},
      {"http://127.0.0.1:1420@elsewhere.example/", false, false},
      {"http://127.0.0.1:1421/", false, false},
      {"http://localhost:1420/", false, false},
      {"https://127.0.0.1:1420/", false, false},
      {"app://localhostx/index.html", false, false},
      {"app://elsewhere/index.html", false, false},
      {"file:///index.html", false, false},
      {"", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(embedded.own(c.uri), c.embedded_owns) << c.uri;
    EXPECT_EQ(dev.own(c.uri), c.dev_owns) << c.uri;
  }
}

TEST(PageSource, ThisBuildLoadsTheEmbeddedPagesAndDoesNotTrustTheDevelopmentServer) {
  if (shell::dev_server_build())
    GTEST_SKIP() << "a development build takes its pages from the development server";
  const shell::Settings settings = shell::norvane_settings().value();
  ASSERT_EQ(settings.dev_url, "http://127.0.0.1:1420/");
  const shell::PageSource pages = shell::PageSource::of_build(settings).value();
  EXPECT_EQ(pages.url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(pages.url("/?noteId=n1&edit=true"), "app://localhost/?noteId=n1&edit=true");
  for (const char *uri : {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/index.html",
                          "http://127.0.0.1:1420/?noteId=n1&edit=true"})
    EXPECT_FALSE(pages.own(uri)) << uri;
}

} // namespace
