#pragma once

// Where a new window opens so that it can be seen. Plain geometry, in logical
// units: no toolkit here.
#include <span>

namespace shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  [[nodiscard]] int right() const { return x + width; }
  [[nodiscard]] int bottom() const { return y + height; }
  bool operator==(const Rect &) const = default;
};

// How far a window that would be hidden moves down and right at a time.
inline constexpr int kInSightStep = 30;

// True when the rectangles of `above` together cover all of `window`.
[[nodiscard]] bool wholly_covered(const Rect &window, std::span<const Rect> above);

// `wanted` itself, unless the windows `above` it cover it wholly: then
// `wanted` moved kInSightStep down and right, as many times as it takes for
// some of it to show, while it stays within `area` (the work area of its
// screen). Where no step finds such a place, `wanted`.
[[nodiscard]] Rect in_sight(const Rect &wanted, std::span<const Rect> above, const Rect &area);

} // namespace shell
