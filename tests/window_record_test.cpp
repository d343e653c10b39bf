#include <gtest/gtest.h>

#include "store/window_record.hpp"

TEST(WindowRecord, TheStoredFormReadsBack) {
  for (const WindowRecord& record : {WindowRecord{{-1920, 0, 800, 600}, WindowState::Normal},
                                     WindowRecord{{5, 7, 1, 1}, WindowState::Maximized},
                                     WindowRecord{{0, 0, 1024, 768}, WindowState::Fullscreen}})
    EXPECT_EQ(ReadWindowRecordText(WindowRecordText(record)), record);
}

TEST(WindowRecord, ADamagedRecordIsNone) {
  for (const char* text : {
           "",
           "null",
           R"({"left":1,"top":2,"width":300,"height":200,"state":"normal")",
           R"([1,2,300,200])",
           R"({"top":2,"width":300,"height":200,"state":"normal"})",
           R"({"left":1.5,"top":2,"width":300,"height":200,"state":"normal"})",
           R"({"left":"1","top":2,"width":300,"height":200,"state":"normal"})",
           R"({"left":1,"top":2,"width":0,"height":200,"state":"normal"})",
           R"({"left":1,"top":2,"width":300,"height":-200,"state":"normal"})",
           R"({"left":1,"top":2,"width":300,"height":9999999,"state":"normal"})",
           R"({"left":1,"top":2,"width":65536,"height":200,"state":"normal"})",
           R"({"left":1,"top":99999999999,"width":300,"height":200,"state":"normal"})",
           R"({"left":1,"top":2,"width":300,"height":200,"state":"minimized"})",
           R"({"left":1,"top":2,"width":300,"height":200})",
       })
    EXPECT_FALSE(ReadWindowRecordText(text)) << text;
}

TEST(WindowRecord, APlaceOffEveryScreenIsDropped) {
  const std::vector<WindowArea> twoScreens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    WindowArea stored;
    bool kept;
  };
  const Case cases[] = {
      {{100, 100, 800, 600}, true},   {{2000, 100, 800, 600}, true},  // on the second screen
      {{1800, 100, 800, 600}, true},                                  // across both
      {{-700, 100, 800, 600}, true},   // 100 pixels still on the first
      {{-780, 100, 800, 600}, false},  // 20 pixels: out of reach
      {{3300, 100, 800, 600}, false},  // right of every screen: a monitor unplugged
      {{100, 1050, 800, 600}, false},  // below the first, and left of the second's
      {{2500, 900, 800, 600}, true},   // low on the second screen
      {{1900, 1060, 40, 30}, false},   // a small window in no screen's corner
      {{1870, 1040, 40, 30}, true},    // a small window wholly on the first
  };
  for (const Case& c : cases) {
    const auto placed = windowshell::PlaceOnScreens(c.stored, twoScreens);
    EXPECT_EQ(placed.has_value(), c.kept) << c.stored.left << "," << c.stored.top;
    if (placed) {
      EXPECT_EQ(*placed, c.stored);
    }
  }
  EXPECT_FALSE(windowshell::PlaceOnScreens({0, 0, 800, 600}, {}));
}
