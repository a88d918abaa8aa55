#pragma once

#include <optional>
#include <string>
#include <string_view>

// The header lines of an HTTP reply, as the client hands them over one line
// at a time.
namespace util::http {

struct ReplyHead {
  long status = 0;
  // The final reply's first Content-Type value, trimmed; none without one.
  std::optional<std::string> content_type;
  // Every header line of the final reply has arrived (so a failure after
  // this point broke the body off, not the reply).
  bool done = false;

  // Takes one line, its line ending included. A new status line starts
  // over: an interim reply (100 Continue) is replaced by the final one.
  void read_line(std::string_view line);
};

} // namespace util::http
