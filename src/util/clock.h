#pragma once

#include <chrono>
#include <string>

namespace util::clock {

// RFC 3339 in UTC with the offset "+00:00" and the fraction of the second in
// 3, 6 or 9 digits: the fewest that show every non-zero digit, none when zero.
[[nodiscard]] std::string format_rfc3339(std::chrono::system_clock::time_point t);

// One reading of the system clock, formatted as above.
[[nodiscard]] std::string now_rfc3339();

} // namespace util::clock
