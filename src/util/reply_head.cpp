#include "util/reply_head.h"

#include <cstdlib>

namespace util::http {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

} // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}

void ReplyHead::read_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    content_type.reset();
    done = false;
    const auto space = line.find(' ');
    status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return;
  }
  if (line == "\r\n" || line == "\n") {
    if (status >= 200)
      done = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && !content_type &&
      iequals(line.substr(0, colon), "content-type"))
    content_type = std::string(trim(line.substr(colon + 1)));
}

} // namespace util::http
