// Where another app window of the application opens, through the launcher and Chromium: down and to
// the right of the window it came from, at that window's size or at the size the page asked for,
// and back at the top left of the screen's work area when it would leave it.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <string>
#include <thread>

#include "e2e/running_app.hpp"

namespace json = boost::json;

namespace {

// Each button opens another window of its own address; the sized one asks for a size.
constexpr const char* kOpeningPage =
    "<!doctype html><title>first</title><script>let opened = 0;</script>"
    "<button id=plain onclick=\"window.open('other.html?' + ++opened)\">plain</button>"
    "<button id=sized onclick=\"window.open('other.html?' + ++opened, '', "
    "'width=420,height=310')\">sized</button>";

json::object area(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

// The area of a target's window, without its state.
json::object windowArea(PageDriver& page, const std::string& targetId) {
  const json::value window = page.Command("Browser.getWindowForTarget", {{"targetId", targetId}});
  json::object bounds =
      page.Command("Browser.getWindowBounds", {{"windowId", window.at("windowId")}})
          .at("bounds")
          .as_object();
  bounds.erase("windowState");
  return bounds;
}

// The target id of the page at the address, once there is one; empty if none comes.
std::string pageAt(PageDriver& page, const std::string& address) {
  for (int i = 0; i < 300; ++i) {
    const json::value targets = page.Command("Target.getTargets", {});
    for (const auto& info : targets.at("targetInfos").as_array())
      if (info.at("type") == "page" && info.at("url") == json::value(address))
        return std::string(info.at("targetId").as_string());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Waits until the target's window has the area, looking ten times a second; its last area.
json::object areaBecomes(PageDriver& page, const std::string& targetId,
                         const json::object& wanted) {
  json::object seen;
  for (int i = 0; i < 200 && seen != wanted; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = windowArea(page, targetId);
  }
  return seen;
}

}  // namespace

TEST(OtherWindowPlace, AnotherAppWindowOpensDownAndRightOfItsOpener) {
  RunningApp app(R"({"port":0,"width":640,"height":480,"appid":"cascade"})");
  WriteFile(app.dir / "webapp/index.html", kOpeningPage);
  WriteFile(app.dir / "webapp/other.html", "<!doctype html><title>another window</title>");
  ASSERT_TRUE(app.Start()) << (app.launcher ? app.launcher->Stderr() : "");
  PageDriver& page = *app.page;
  const std::string first = pageAt(page, page.Evaluate("location.href").as_string().c_str());
  ASSERT_FALSE(first.empty());
  const json::value work =
      page.Evaluate("[screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]");
  const std::int64_t workLeft = work.at(0).to_number<std::int64_t>();
  const std::int64_t workTop = work.at(1).to_number<std::int64_t>();
  const std::int64_t workRight = workLeft + work.at(2).to_number<std::int64_t>();
  const std::int64_t workBottom = workTop + work.at(3).to_number<std::int64_t>();

  struct Case {
    const char* button;
    json::object opener;  // where the first window is put before the click
    json::object opened;  // where the new window must be
  };
  const Case cases[] = {
      {"#plain", area(100, 80, 640, 480), area(130, 110, 640, 480)},
      {"#sized", area(100, 80, 640, 480), area(130, 110, 420, 310)},
      // 30 pixels more would take it past the right edge, then past the bottom one.
      {"#plain", area(workRight - 660, 80, 640, 480), area(workLeft, workTop, 640, 480)},
      {"#sized", area(100, workBottom - 330, 640, 320), area(workLeft, workTop, 420, 310)},
  };
  int opened = 0;
  for (const Case& c : cases) {
    const json::value window = page.Command("Browser.getWindowForTarget", {{"targetId", first}});
    page.Command("Browser.setWindowBounds",
                 {{"windowId", window.at("windowId")}, {"bounds", c.opener}});
    const json::object put = areaBecomes(page, first, c.opener);
    ASSERT_EQ(put, c.opener) << json::serialize(put);
    page.Click(c.button);
    const std::string address = "http://" +
                                std::string(page.Evaluate("location.host").as_string()) +
                                "/webapp/other.html?" + std::to_string(++opened);
    const std::string other = pageAt(page, address);
    ASSERT_FALSE(other.empty()) << address << "\n" << app.launcher->Stderr();
    const json::object placed = areaBecomes(page, other, c.opened);
    EXPECT_EQ(placed, c.opened) << c.button << " from " << json::serialize(c.opener) << " at "
                                << json::serialize(placed);
    page.Command("Target.closeTarget", {{"targetId", other}});
  }
  EXPECT_EQ(app.Close(), 0) << app.launcher->Stderr();
}
