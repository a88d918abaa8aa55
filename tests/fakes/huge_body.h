#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
struct Response;
}

namespace fakes {

// A reply body far larger than any real one, made piece by piece as it goes
// out and never held whole.
struct HugeBody {
  std::size_t size = 0;
  // True: sent with a Content-Length that gives the size. False: sent
  // chunked, with no length ahead, one piece at a time.
  bool announced = true;
  int status = 200;
  std::string content_type = "application/json";
};

// The bytes of a huge body that the connection took, counted as they go.
using SentBytes = std::shared_ptr<std::atomic<std::size_t>>;

// Makes `res` send `body`, adding each piece the connection takes to `sent`.
void serve_huge_body(httplib::Response &res, const HugeBody &body, SentBytes sent);

} // namespace fakes
