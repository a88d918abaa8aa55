#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util::http {

// A reply body kept only up to a limit, so that a service that sends far more
// than any real reply cannot fill the memory. The HTTP client's write
// callback hands each piece to `append` and stops the transfer when it says
// no.
class BoundedBody {
public:
  explicit BoundedBody(std::size_t limit) : limit_(limit) {}

  // Keeps `data`; once the body would pass the limit, keeps nothing more and
  // returns false from then on.
  bool append(std::string_view data);

  [[nodiscard]] std::size_t limit() const { return limit_; }
  // The body went on past the limit.
  [[nodiscard]] bool over() const { return over_; }
  [[nodiscard]] std::string &bytes() { return bytes_; }

private:
  std::size_t limit_;
  std::string bytes_;
  bool over_ = false;
};

// A size as a person reads it in a message: "64 MiB", "512 KiB", "1000 bytes".
[[nodiscard]] std::string size_text(std::size_t bytes);

// The error of a reply past `limit`, of kind reply_too_large: "{what} is
// larger than {limit}". `announced`: its Content-Length said so before the
// body came; otherwise the body itself went past.
[[nodiscard]] Error too_large(std::string_view what, std::size_t limit, bool announced);

} // namespace util::http
