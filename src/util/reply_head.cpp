/*
 * Takes a reply's header lines one at a time; each status line clears the previous head's content
 * type and end mark, so the state describes the latest head.
 */
#include "util/reply_head.h"

#include <cstdlib>

#include "util/ascii.h"

namespace util::http {
namespace {

std::string_view without_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

} // namespace

void ReplyHead::read_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    content_type.reset();
    done = false;
    const auto space = line.find(' ');
    status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return;
  }
  if (line == "\r\n" || line == "\n") {
    // An interim head such as 100 also ends in a blank line, but the final one is still to come.
    if (status >= 200)
      done = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && !content_type &&
      ascii::iequals(line.substr(0, colon), "content-type"))
    content_type = std::string(ascii::trim_blanks(without_line_end(line.substr(colon + 1))));
}

} // namespace util::http
