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

} // namespace
