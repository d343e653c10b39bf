// A desktop program's memory with Debian's Chromium in a virtual display, under a window manager
// (maximizing and minimizing are the window manager's): the window's place kept from one start to
// the next, one instance that a second start brings forward, and the page's storage kept.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/page_driver.hpp"
#include "e2e/virtual_display.hpp"
#include "platform/platform.hpp"
#include "support/launcher.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char* kPage =
    "<!doctype html><p>memory</p><script>window.ready = () => "
    "window.Kiroapi_files?.constructor.name === 'AsyncFunction'; console.log('start page');"
    "</script>";

// Openbox on the test display, for as long as it is kept.
class WindowManager {
 public:
  WindowManager()
      : openbox_("/usr/bin/openbox", {"--sm-disable"}, "/", {{"DISPLAY", TestDisplay()}}) {
    for (int i = 0; i < 100 && RunOnDisplay("xdotool get_desktop 2>/dev/null").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~WindowManager() { openbox_.Kill(); }

 private:
  ChildProcess openbox_;
};

struct App {
  TempDir dir, home, tmp;
  explicit App(const std::string& settings) {
    WriteFile(dir / "webapp/index.json", settings);
    WriteFile(dir / "webapp/index.html", kPage);
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", TestDisplay()},
            {"HOMEPATH", home.path()},
            {"TMPDIR", tmp.path()},
            {"XDG_RUNTIME_DIR", ""},
            {"VELMORA_BROWSER", DriveableBrowser(dir.path())}};
  }
  ChildProcess Start() const { return ChildProcess(VELMORA_BINARY, {}, dir.path(), env()); }
  // A driver of the open window's page, whose profile is the temporary one or the one given.
  std::unique_ptr<PageDriver> Drive(ChildProcess& launcher, const std::string& profile = {}) const {
    // Once the start page has replaced the empty document.
    if (!launcher.WaitForStderr("start page", std::chrono::seconds(60)) || AppWindow().empty())
      return nullptr;
    std::string path = profile;
    for (int i = 0; i < 100 && path.empty(); ++i) {
      const std::vector<std::string> profiles = ProfilesIn(tmp.path());
      if (profiles.size() == 1)
        path = tmp / profiles.front();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto driver = std::make_unique<PageDriver>(path);
    if (!driver->WaitUntil("window.ready?.() && document.readyState === 'complete'"))
      return nullptr;
    return driver;
  }
};

std::int64_t windowOf(PageDriver& page) {
  return page.Command("Browser.getWindowForTarget", {}).at("windowId").as_int64();
}

json::object boundsOf(PageDriver& page) {
  return page.Command("Browser.getWindowBounds", {{"windowId", windowOf(page)}})
      .at("bounds")
      .as_object();
}

void setBounds(PageDriver& page, json::object bounds) {
  page.Command("Browser.setWindowBounds", {{"windowId", windowOf(page)}, {"bounds", bounds}});
}

// Waits until the window's bounds hold the members given, looking ten times a second.
bool boundsBecome(PageDriver& page, const json::object& wanted, int looks = 100) {
  for (int i = 0; i < looks; ++i) {
    const json::object bounds = boundsOf(page);
    bool all = true;
    for (const auto& [key, value] : wanted)
      all = all && bounds.contains(key) && bounds.at(key) == value;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Closes the window as a user does once the launcher has seen its last place (it looks twice a
// second), and waits for the launcher to end.
void closeAfterALook(ChildProcess& launcher) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
}

}  // namespace

TEST(DesktopMemory, TheWindowComesBackWhereItWasAndInItsState) {
  WindowManager manager;
  App app(R"({"port":0,"width":640,"height":480,"appid":"mem","rememberWindow":true})");
  const json::object moved{{"left", 100}, {"top", 80}, {"width", 700}, {"height", 500}};
  {
    ChildProcess launcher = app.Start();
    const auto page = app.Drive(launcher);
    ASSERT_TRUE(page) << launcher.Stderr();
    setBounds(*page, moved);
    ASSERT_TRUE(boundsBecome(*page, moved));
    // Texts named like the record are texts like any other, and the record is none of them.
    EXPECT_EQ(page->Evaluate("Kiroapi_save('#window', 'mine').then(() => Kiroapi_save('window', "
                             "'too')).then(() => Kiroapi_files())"),
              json::parse(R"(["#window","window"])"));
    closeAfterALook(launcher);
  }
  const std::string record = app.home / ".velmora/mem/#window";
  ASSERT_TRUE(fs::exists(record));
  {
    ChildProcess launcher = app.Start();
    const auto page = app.Drive(launcher);
    ASSERT_TRUE(page) << launcher.Stderr();
    EXPECT_TRUE(boundsBecome(*page, moved)) << json::serialize(boundsOf(*page));
    EXPECT_EQ(page->Evaluate("Kiroapi_load('#window')"), json::value("mine"));
    EXPECT_EQ(page->Evaluate("Kiroapi_files()"), json::parse(R"(["#window","window"])"));
    setBounds(*page, {{"windowState", "maximized"}});
    ASSERT_TRUE(boundsBecome(*page, {{"windowState", "maximized"}}));
    closeAfterALook(launcher);
  }
  {
    ChildProcess launcher = app.Start();
    const auto page = app.Drive(launcher);
    ASSERT_TRUE(page) << launcher.Stderr();
    EXPECT_TRUE(boundsBecome(*page, {{"windowState", "maximized"}}))
        << json::serialize(boundsOf(*page));
    // Back from maximized, it has the place it had before.
    setBounds(*page, {{"windowState", "normal"}});
    EXPECT_TRUE(boundsBecome(*page, moved)) << json::serialize(boundsOf(*page));
    CloseLikeAUser(AppWindow());
    EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
  }
  // A place on no screen (a monitor since unplugged): the configured size.
  WriteFile(record, R"({"left":4000,"top":3000,"width":700,"height":500,"state":"maximized"})");
  {
    ChildProcess launcher = app.Start();
    const auto page = app.Drive(launcher);
    ASSERT_TRUE(page) << launcher.Stderr();
    EXPECT_TRUE(boundsBecome(*page, {{"width", 640}, {"height", 480}, {"windowState", "normal"}}))
        << json::serialize(boundsOf(*page));
    const json::object bounds = boundsOf(*page);
    EXPECT_LT(bounds.at("left").as_int64(), 1280);
    EXPECT_LT(bounds.at("top").as_int64(), 1024);
    CloseLikeAUser(AppWindow());
    EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
  }
}

TEST(DesktopMemory, ASecondStartBringsTheMinimizedWindowBack) {
  WindowManager manager;
  App app(R"({"port":0,"appid":"one","singleInstance":true})");
  ChildProcess first = app.Start();
  const auto page = app.Drive(first);
  ASSERT_TRUE(page) << first.Stderr();
  const std::string window = AppWindow();
  // Asked again while the window manager has not taken the window on yet, as a user clicks twice.
  bool minimized = false;
  for (int i = 0; i < 5 && !minimized; ++i) {
    setBounds(*page, {{"windowState", "minimized"}});
    minimized = boundsBecome(*page, {{"windowState", "minimized"}}, 20);
  }
  ASSERT_TRUE(minimized);

  ChildProcess second = app.Start();
  EXPECT_EQ(second.WaitExit(std::chrono::seconds(10)), 0) << second.Stderr();
  EXPECT_EQ(second.Stdout(), "already running as process " + std::to_string(first.pid()) +
                                 ", which brings its window to the front\n");
  EXPECT_TRUE(first.WaitForStderr("another start of this application asked for its window"));
  EXPECT_TRUE(boundsBecome(*page, {{"windowState", "normal"}}));
  // The window system has it in front, with the focus.
  std::string active;
  for (int i = 0; i < 50 && active != window + "\n"; ++i) {
    active = RunOnDisplay("xdotool getactivewindow 2>/dev/null");
    if (active != window + "\n") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(active, window + "\n");
  EXPECT_EQ(AppWindow(), window) << "one window only";
  CloseLikeAUser(window);
  EXPECT_EQ(first.WaitExit(std::chrono::seconds(30)), 0);
}

TEST(DesktopMemory, ThePagesStorageSurvivesOnlyWithKeepBrowserData) {
  // Storage belongs to an origin, port included: the application keeps one port.
  std::string port;
  {
    platform::Result<platform::Listener> probe = platform::ListenTcp("127.0.0.1:0");
    ASSERT_TRUE(probe);
    port = probe->LocalAddress().substr(probe->LocalAddress().find(':') + 1);
  }
  for (const bool keep : {true, false}) {
    App app(R"({"port":)" + port + R"(,"appid":"kept","keepBrowserData":)" +
            (keep ? "true" : "false") + "}");
    const std::string profile = keep ? app.home / ".velmora/kept/#profile" : std::string();
    {
      ChildProcess launcher = app.Start();
      const auto page = app.Drive(launcher, profile);
      ASSERT_TRUE(page) << launcher.Stderr();
      page->Evaluate("localStorage.setItem('memo', 'kept')");
      CloseLikeAUser(AppWindow());
      EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(fs::exists(profile + "/Default"), keep);
    if (keep) fs::remove(profile + "/DevToolsActivePort");
    ChildProcess launcher = app.Start();
    const auto page = app.Drive(launcher, profile);
    ASSERT_TRUE(page) << launcher.Stderr();
    EXPECT_EQ(ServerPort(launcher), std::stoi(port));
    EXPECT_EQ(page->Evaluate("localStorage.getItem('memo')"),
              keep ? json::value("kept") : json::value(nullptr));
    // Nothing of the browser's is among the texts.
    EXPECT_EQ(page->Evaluate("Kiroapi_files()"), json::array()) << keep;
    CloseLikeAUser(AppWindow());
    EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(fs::exists(profile + "/Default"), keep);
  }
}
