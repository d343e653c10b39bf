#include <gtest/gtest.h>

#include "windowshell/window_cascade.hpp"

using windowshell::AskedSize;
using windowshell::WindowArea;

TEST(WindowCascade, AnotherWindowGoesDownAndRightOfItsOpenerAndBackToTheTopLeftAtTheEdge) {
  // A work area that does not start at the screen's corner: a task bar on the left and at the top.
  const WindowArea work{40, 20, 1240, 1004};
  struct Case {
    WindowArea opener;
    AskedSize asked;
    WindowArea placed;
  };
  const Case cases[] = {
      {{100, 80, 640, 480}, {}, {130, 110, 640, 480}},                   // the opener's size
      {{100, 80, 640, 480}, {420, 310}, {130, 110, 420, 310}},           // the size asked for
      {{100, 80, 640, 480}, {420, std::nullopt}, {130, 110, 420, 480}},  // a width alone
      {{100, 80, 640, 480}, {std::nullopt, 310}, {130, 110, 640, 310}},  // a height alone
      {{100, 80, 640, 480}, {10, 0}, {130, 110, 100, 100}},              // too small a size
      {{100, 80, 640, 480}, {5000, 5000}, {40, 20, 1240, 1004}},         // larger than the area
      {{610, 80, 640, 480}, {}, {640, 110, 640, 480}},           // just on at the right edge
      {{611, 80, 640, 480}, {}, {40, 20, 640, 480}},             // one pixel past it
      {{100, 514, 640, 480}, {}, {130, 544, 640, 480}},          // just on at the bottom edge
      {{100, 515, 640, 480}, {}, {40, 20, 640, 480}},            // one pixel past it
      {{100, 515, 640, 480}, {420, 310}, {130, 545, 420, 310}},  // the smaller size still fits
      {{0, 0, 640, 480}, {}, {40, 20, 640, 480}},                // an opener partly off the area
      {{40, 20, 1240, 1004}, {}, {40, 20, 1240, 1004}},          // a maximized opener
  };
  for (const Case& c : cases) {
    const WindowArea placed = windowshell::CascadeFrom(c.opener, work, c.asked);
    EXPECT_EQ(placed, c.placed) << c.opener.left << "," << c.opener.top << " -> " << placed.left
                                << "," << placed.top << " " << placed.width << "x" << placed.height;
  }
}

TEST(WindowCascade, TheSizeAskedForIsReadFromTheFeatures) {
  struct Case {
    std::vector<std::string> features;
    AskedSize asked;
  };
  const Case cases[] = {
      {{}, {}},
      {{"width=420", "height=310"}, {420, 310}},
      {{"left=10", "top=20", "height=310", "resizable"}, {std::nullopt, 310}},
      {{"width=420", "width=500"}, {500, std::nullopt}},
      {{"width=", "height=31x", "width=-"}, {}},
      {{"widths=420", "innerheight=310", "width"}, {}},
  };
  for (const Case& c : cases) {
    std::string listed;
    for (const std::string& feature : c.features) listed += feature + " ";
    EXPECT_EQ(windowshell::AskedSizeOf(c.features), c.asked) << listed;
  }
}
