#include "util/reply_body.h"

namespace util::http {

bool BoundedBody::append(std::string_view data) {
  if (over_ || data.size() > limit_ - bytes_.size()) {
    over_ = true;
    return false;
  }
  // Grow by doubling as usual, but never past the limit: a body just under
  // it must not hold room for twice its size. (The string's own reserve
  // would still double, so the last step moves into a string made to size.)
  if (bytes_.size() + data.size() > bytes_.capacity() && bytes_.capacity() * 2 > limit_) {
    std::string grown;
    grown.reserve(limit_);
    grown.append(bytes_);
    bytes_.swap(grown);
  }
  bytes_.append(data);
  return true;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  constexpr std::size_t mib = kib * kib;
  if (bytes != 0 && bytes % mib == 0)
    return std::to_string(bytes / mib) + " MiB";
  if (bytes != 0 && bytes % kib == 0)
    return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Error too_large(std::string_view what, std::size_t limit, bool announced) {
  std::string cause = announced ? "its announced length is past the limit"
                                : "the body went on past " + std::to_string(limit) + " bytes";
  return Error(std::string(what) + " is larger than " + size_text(limit), Error(std::move(cause)))
      .with_kind(ErrorKind::reply_too_large);
}

} // namespace util::http
