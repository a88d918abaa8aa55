#pragma once

// Wall-clock timing shared by the benchmarks that compare two sides in one
// run.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

inline double elapsed_ms(const std::function<void()> &body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The middle value; of an even count, the upper of the two middle ones.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace bench
