#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "shell/placement.h"

namespace shell {
void PrintTo(const Rect &r, std::ostream *out) {
  *out << r.width << "x" << r.height << " at " << r.x << ", " << r.y;
}
} // namespace shell

namespace {

using shell::Rect;

// A note window at the default place, and the screen of the test runs.
constexpr Rect kNote{100, 100, 350, 400};
constexpr Rect kScreen{0, 0, 1280, 800};

TEST(InSight, AWindowThatWouldBeHiddenMovesDownAndRightUntilSomeOfItShows) {
  struct Case {
    const char *what;
    Rect wanted;
    std::vector<Rect> above;
    Rect area;
    Rect expected;
  };
  const Case cases[] = {
      {"nothing above", kNote, {}, kScreen, kNote},
      {"a window above beside it", kNote, {{600, 100, 350, 400}}, kScreen, kNote},
      {"a window above that hides part of it", kNote, {{200, 200, 350, 400}}, kScreen, kNote},
      {"a window above just like it", kNote, {kNote}, kScreen, {130, 130, 350, 400}},
      {"a larger window above", kNote, {{90, 90, 400, 450}}, kScreen, {160, 160, 350, 400}},
      {"two windows above that hide it together",
       kNote,
       {{100, 100, 200, 400}, {300, 100, 150, 400}},
       kScreen,
       {130, 130, 350, 400}},
      {"two windows above, a step apart",
       kNote,
       {kNote, {130, 130, 350, 400}},
       kScreen,
       {160, 160, 350, 400}},
      {"a window above that hides it for three steps",
       kNote,
       {{100, 100, 410, 460}},
       kScreen,
       {190, 190, 350, 400}},
      // The work area need not start at the screen's corner (a panel).
      {"a window above larger than the work area's room",
       kNote,
       {{0, 0, 1280, 800}},
       {0, 30, 1280, 770},
       kNote},
      {"room for one step only, and it still hides",
       kNote,
       {{100, 100, 400, 460}},
       {0, 0, 480, 530},
       kNote},
      {"room for exactly the step that shows it",
       kNote,
       {kNote},
       {0, 0, 480, 530},
       {130, 130, 350, 400}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shell::in_sight(c.wanted, c.above, c.area), c.expected) << c.what;
}

TEST(Resized, TheDraggedSidesMoveAndTheOthersStayDownToTheLeastSize) {
  using shell::Sides;
  // A window of 300 x 280 at 100, 100, whose least size is 240 x 110.
  constexpr Rect kStart{100, 100, 300, 280};
  struct Case {
    const char *what;
    Sides sides;
    int dx, dy;
    Rect expected;
  };
  const Case cases[] = {
      {"bottom-right corner out", {.right = true, .bottom = true}, 50, 40, {100, 100, 350, 320}},
      {"bottom-right corner far in",
       {.right = true, .bottom = true},
       -400,
       -400,
       {100, 100, 240, 110}},
      {"top-left corner in", {.left = true, .top = true}, 30, 20, {130, 120, 270, 260}},
      {"top-left corner far in: the far sides stay",
       {.left = true, .top = true},
       400,
       400,
       {160, 270, 240, 110}},
      {"top-left corner out", {.left = true, .top = true}, -50, -60, {50, 40, 350, 340}},
      {"left side far in, the pointer's height aside",
       {.left = true},
       399,
       25,
       {160, 100, 240, 280}},
      {"top side far in", {.top = true}, 0, 500, {100, 270, 300, 110}},
      {"top-right corner far in", {.top = true, .right = true}, -400, 400, {100, 270, 240, 110}},
      {"bottom-left corner far in",
       {.left = true, .bottom = true},
       400,
       -400,
       {160, 100, 240, 110}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shell::resized(kStart, c.sides, c.dx, c.dy, 240, 110), c.expected) << c.what;
  // Without a least size, a window keeps one unit.
  EXPECT_EQ(shell::resized(kStart, {.left = true, .top = true}, 500, 500, 0, 0),
            (Rect{399, 379, 1, 1}));
}

} // namespace
