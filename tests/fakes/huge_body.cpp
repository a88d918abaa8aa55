/*
 * Streams a filler body of the asked size while holding only one 64 KiB piece in memory. The
 * library calls the provider repeatedly after serve_huge_body has returned, so the lambdas capture
 * the shared counter by value to keep it alive.
 */
#include "huge_body.h"

#include <algorithm>

#include <httplib.h>

namespace fakes {
namespace {

constexpr std::size_t piece_size = 64 * 1024;

// One piece of filler, shared by every huge body.
const std::string &piece() {
  static const std::string filler(piece_size, 'x');
  return filler;
}

} // namespace

void serve_huge_body(httplib::Response &res, const HugeBody &body, SentBytes sent) {
  res.status = body.status;
  const std::size_t size = body.size;
  if (body.announced) {
    res.set_content_provider(size, body.content_type,
                             [sent](std::size_t, std::size_t left, httplib::DataSink &sink) {
                               // A body of 100000 bytes goes out as 65536 and then 34464.
                               const std::size_t n = std::min(left, piece_size);
                               if (!sink.write(piece().data(), n))
                                 return false;
                               *sent += n;
                               return true;
                             });
    return;
  }
  res.set_chunked_content_provider(body.content_type,
                                   [sent, size](std::size_t offset, httplib::DataSink &sink) {
                                     const std::size_t n = std::min(size - offset, piece_size);
                                     // Here offset has reached size. A chunked body has no length
                                     // to end it, so done() must send the final chunk; a size of 0
                                     // comes here at once.
                                     if (n == 0) {
                                       sink.done();
                                       return true;
                                     }
                                     if (!sink.write(piece().data(), n))
                                       return false;
                                     *sent += n;
                                     return true;
                                   });
}

} // namespace fakes
