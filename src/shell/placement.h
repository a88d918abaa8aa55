#pragma once

// Where a new window opens so that it can be seen, and where a window goes as
// the pointer drags its edges. Plain geometry, in logical units: no toolkit
// here.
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

// The sides of a window that a drag of one of its edges or corners moves.
struct Sides {
  bool left = false;
  bool top = false;
  bool right = false;
  bool bottom = false;
};

// `start` with `sides` moved by dx, dy while the others stay where they are,
// but never narrower than `min_width` nor lower than `min_height` (nor than
// one unit): shrunk that far, a window dragged by its left or top side stops
// there rather than moving on.
[[nodiscard]] Rect resized(const Rect &start, Sides sides, int dx, int dy, int min_width,
                           int min_height);

} // namespace shell
