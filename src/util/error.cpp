/*
 * Walks the causes from the outermost error inward and gives their messages as a list, a single
 * line or indented lines; without a cause, just the error's own message comes out.
 */
#include "util/error.h"

namespace util {

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  for (const Error *e = this; e != nullptr; e = e->cause())
    out.push_back(e->message());
  return out;
}

std::string Error::describe() const {
  std::string out;
  for (const Error *e = this; e != nullptr; e = e->cause()) {
    if (!out.empty())
      out += ": ";
    out += e->message();
  }
  return out;
}

std::string Error::with_causes_beneath() const {
  std::string out = message_;
  for (const Error *e = cause(); e != nullptr; e = e->cause())
    out += "\n  caused by: " + e->message();
  return out;
}

} // namespace util
