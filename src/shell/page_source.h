#pragma once

#include <string>
#include <string_view>

#include "shell/settings.h"
#include "util/error.h"

namespace shell {

// Whether this executable was built to take its pages from the development
// server (a development build) instead of the embedded table.
[[nodiscard]] bool dev_server_build();

// Reads a development server address: "http://" a loopback host, an explicit
// port, and the path "/" with nothing after it. Gives it back in the form
// the pages are addressed by, e.g. "http://127.0.0.1:1420/".
[[nodiscard]] util::Result<std::string> parse_dev_server_address(std::string_view address);

// Where every window's page comes from, and so which pages are the
// application's own: those are the only ones a view may show and the only
// ones whose calls the bridge carries out.
class PageSource {
public:
  // The embedded table under the application's scheme.
  [[nodiscard]] static PageSource embedded();
  // The development server at `address` (see parse_dev_server_address).
  [[nodiscard]] static util::Result<PageSource> dev_server(std::string_view address);
  // The one this build uses: the development server of `settings` in a
  // development build, the embedded table in every other.
  [[nodiscard]] static util::Result<PageSource> of_build(const Settings &settings);

  // "index.html" or "/?noteId=1" -> the address a view loads.
  [[nodiscard]] std::string url(std::string_view page) const;
  // Whether the address `uri` is one of this source's pages.
  [[nodiscard]] bool own(std::string_view uri) const;
  // The address of the root page, ending in "/".
  [[nodiscard]] const std::string &base() const { return base_; }

private:
  explicit PageSource(std::string base) : base_(std::move(base)) {}
  std::string base_;
};

} // namespace shell
