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

} // namespace util
