/*
 * Computes window rectangles from plain integers: whether other windows hide one, where to move a
 * hidden one, and how an edge drag reshapes it. in_sight repeats the wholly_covered test at each
 * step, and wholly_covered uses cuts to divide the window into cells.
 */
#include "shell/placement.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace shell {

namespace {

// The distinct points of `edges` strictly between `begin` and `end`, in
// order, with both ends: between two neighbours each rectangle covers all or
// nothing.
std::vector<int> cuts(int begin, int end, std::vector<int> edges) {
  std::erase_if(edges, [&](int edge) { return edge <= begin || edge >= end; });
  edges.push_back(begin);
  edges.push_back(end);
  std::ranges::sort(edges);
  // unique only drops equal neighbours, so it depends on the sort before it.
  const auto [from, to] = std::ranges::unique(edges);
  edges.erase(from, to);
  return edges;
}

} // namespace

bool wholly_covered(const Rect &window, std::span<const Rect> above) {
  // An empty window counts as not covered, so in_sight leaves it where it was asked for.
  if (window.width <= 0 || window.height <= 0)
    return false;
  std::vector<int> x_edges, y_edges;
  for (const Rect &r : above) {
    x_edges.insert(x_edges.end(), {r.x, r.right()});
    y_edges.insert(y_edges.end(), {r.y, r.bottom()});
  }
  const std::vector<int> xs = cuts(window.x, window.right(), std::move(x_edges));
  const std::vector<int> ys = cuts(window.y, window.bottom(), std::move(y_edges));
  for (std::size_t i = 0; i + 1 < xs.size(); ++i)
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      // One rectangle must hide the whole cell, which is enough because no edge runs through a
      // cell. For a window spanning 0 to 100 under rectangles spanning 0 to 60 and 40 to 100, the
      // x cuts are 0, 40, 60, 100.
      const bool hidden = std::ranges::any_of(above, [&](const Rect &r) {
        return r.x <= xs[i] && xs[i + 1] <= r.right() && r.y <= ys[j] && ys[j + 1] <= r.bottom();
      });
      if (!hidden)
        return false;
    }
  return true;
}

Rect resized(const Rect &start, Sides sides, int dx, int dy, int min_width, int min_height) {
  const int least_width = std::max(min_width, 1);
  const int least_height = std::max(min_height, 1);
  Rect place = start;
  if (sides.right)
    place.width = std::max(start.width + dx, least_width);
  if (sides.left) {
    place.width = std::max(start.width - dx, least_width);
    // The position follows from the clamped width, which keeps the right side fixed. With x 100,
    // width 200, dx 150 and a minimum of 120, the width becomes 120 and x becomes 180.
    place.x = start.right() - place.width;
  }
  if (sides.bottom)
    place.height = std::max(start.height + dy, least_height);
  if (sides.top) {
    place.height = std::max(start.height - dy, least_height);
    place.y = start.bottom() - place.height;
  }
  return place;
}

Rect in_sight(const Rect &wanted, std::span<const Rect> above, const Rect &area) {
  Rect place = wanted;
  while (wholly_covered(place, above)) {
    place.x += kInSightStep;
    place.y += kInSightStep;
    // Each step moves right and down, so this test also ends the loop when no place is found.
    if (place.right() > area.right() || place.bottom() > area.bottom())
      return wanted;
  }
  return place;
}

} // namespace shell
