#include "util/clock.h"

#include <ctime>
#include <fmt/format.h>

namespace util::clock {

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns_since = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns_since / 1'000'000'000;
  auto nanos = ns_since % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);

  std::string fraction;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      fraction = fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      fraction = fmt::format(".{:06}", nanos / 1'000);
    else
      fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

} // namespace util::clock
