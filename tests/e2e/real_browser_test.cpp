// The launcher with Debian's Chromium in a virtual X display: the app window, the page's console,
// the seven bound functions, and closing the window as a user does.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "e2e/page_driver.hpp"
#include "e2e/virtual_display.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"
#include "support/http_client.hpp"
#include "support/launcher.hpp"
#include "windowshell/browser.hpp"
#include "windowshell/page_scripts.hpp"

namespace fs = std::filesystem;

namespace {

// A page script that logs "bound" once the launcher has bound its functions, that is once the
// window is open.
constexpr const char* kSaysWhenBound =
    "<script>const poll = () => window.Kiroapi_envlist && "
    "Kiroapi_envlist.constructor.name === 'AsyncFunction' ? console.log('bound') : "
    "setTimeout(poll, 20); poll();</script>";

void writeScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

struct AppDirectory {
  TempDir dir, home, tmp;
  explicit AppDirectory(const std::string& settings) {
    fs::create_directories(dir / "webapp");
    for (const auto& entry : fs::directory_iterator(std::string(TESTS_SOURCE_DIR) + "/e2e/webapp"))
      fs::copy(entry.path(), dir / ("webapp/" + entry.path().filename().string()));
    WriteFile(dir / "webapp/index.json", settings);
    WriteFile(dir / "webapp/frame-config.js", "const FRAME_URL = '';\n");
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", TestDisplay()},
            {"HOME", home.path()},
            {"HOMEPATH", home.path()},
            {"TMPDIR", tmp.path()},
            {"VELMORA_BROWSER", ""}};
  }
  // As env(), with a browser that a PageDriver can reach as well.
  std::map<std::string, std::string> driveableEnv() const {
    auto variables = env();
    variables["VELMORA_BROWSER"] = DriveableBrowser(dir.path());
    return variables;
  }
  // The profile directories left in the temporary directory (the browser keeps files of its own
  // there too).
  std::vector<std::string> profilesLeft() const { return ProfilesIn(tmp.path()); }
};

// The window's id and a driver of its page, for a launcher started with a DriveableBrowser; no
// driver when the window did not open.
std::pair<std::string, std::unique_ptr<PageDriver>> driveWindow(const AppDirectory& app) {
  const std::string window = AppWindow();
  const std::vector<std::string> profiles = ProfilesIn(app.tmp.path());
  if (window.empty() || profiles.size() != 1) return {window, nullptr};
  return {window, std::make_unique<PageDriver>(app.tmp / profiles.front())};
}

std::vector<std::string> reportLines(const std::string& stderrText) {
  std::vector<std::string> lines;
  static const std::regex kReport(R"re("value":"E2E ([^"]*)")re");
  for (auto it = std::sregex_iterator(stderrText.begin(), stderrText.end(), kReport);
       it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[1].str());
  return lines;
}

}  // namespace

TEST(RealBrowser, WindowOpensAtTheConfiguredSizeAndClosesLikeAUserClosesIt) {
  AppDirectory app(R"({"port":0,"width":640,"height":480,"appid":"e2e"})");
  WriteFile(app.dir / "webapp/index.html",
            std::string("<!doctype html><script>console.log('hello from the page')</script>") +
                kSaysWhenBound);
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.env());
  // The console is replayed while the window opens; closing it is for once it is open.
  ASSERT_TRUE(launcher.WaitForStderr("\"bound\"", std::chrono::seconds(60))) << launcher.Stderr();
  const std::string window = AppWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_NE(RunOnDisplay("xdotool getwindowgeometry " + window).find("Geometry: 640x480"),
            std::string::npos);
  // The window's class is the application's own: a desktop tells it from other applications'.
  EXPECT_EQ(RunOnDisplay("xdotool search --onlyvisible --class '^e2e$'"), window + "\n");
  EXPECT_TRUE(std::regex_search(
      launcher.Stderr(),
      std::regex(
          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \{"method":"Runtime\.consoleAPICalled".*"value":"hello from the page".*\}\n)")));
  CloseLikeAUser(window);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
  EXPECT_EQ(app.profilesLeft(), std::vector<std::string>{});
}

TEST(RealBrowser, AKilledBrowserEndsTheLauncherCleanly) {
  AppDirectory app(R"({"port":0})");
  WriteFile(app.dir / "webapp/index.html", std::string("<!doctype html>") + kSaysWhenBound);
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.env());
  ASSERT_TRUE(launcher.WaitForStderr("\"bound\"", std::chrono::seconds(60)));
  const int browser = launcher.FirstChild();
  ASSERT_GT(browser, 0);
  ::kill(browser, SIGKILL);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(app.profilesLeft(), std::vector<std::string>{});
}

TEST(RealBrowser, PageScriptDrivesTheSevenFunctions) {
  // A second origin on the same site, for the frame whose calls must be refused.
  platform::Result<platform::Listener> opened = platform::ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(opened) << opened.error().Message();
  platform::Listener frameListener = std::move(*opened);
  const std::string frameAddress = frameListener.LocalAddress();
  std::thread([listener = std::move(frameListener)]() mutable {
    http::Serve(
        std::move(listener),
        [](http::Response& response, const http::Request&) {
          response.Set("Content-Type", "text/html; charset=utf-8");
          response.SetText(
              "<!doctype html><script>window.onload = () => Kiroapi_load('a').then("
              "(v) => parent.postMessage('resolved: ' + v, '*'),"
              "(e) => parent.postMessage('rejected: ' + e, '*'));</script>");
        },
        1);
  }).detach();

  AppDirectory app(R"({"port":0,"appid":"e2e"})");
  WriteFile(app.dir / "webapp/frame-config.js",
            "const FRAME_URL = 'http://" + frameAddress + "/frame.html';\n");
  writeScript(app.dir / "print.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  writeScript(app.dir / "fail.sh", "echo out; exit 1\n");
  writeScript(app.dir / "stderr.sh", "echo only-errors >&2\n");
  writeScript(app.dir / "noisy.sh", "head -c 1048576 /dev/zero >&2; echo done\n");
  writeScript(app.dir / "bytes.sh", "printf '\\377\\376A'\n");
  writeScript(app.dir / "sleep.sh", "sleep \"$1\"; echo \"$2\"\n");
  writeScript(app.dir / "env.sh", "printf '%s\\n' \"$VELMORA_E2E\"\n");
  writeScript(app.dir / "tool", "echo local\n");
  writeScript(app.dir / "bin/tool", "echo path\n");
  // A folder in the store holds no text: the page's first listing is empty all the same.
  fs::create_directories(app.home / ".velmora/e2e/a folder");
  auto env = app.env();
  env["PATH"] = app.dir / "bin:" + platform::GetEnvOrEmpty("PATH");

  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
  const bool done = launcher.WaitForStderr("E2E DONE", std::chrono::seconds(120));
  const std::vector<std::string> reports = reportLines(launcher.Stderr());
  ASSERT_TRUE(done) << launcher.Stderr();
  size_t passed = 0;
  for (const std::string& line : reports) {
    if (line.rfind("FAIL", 0) == 0) ADD_FAILURE() << line;
    if (line.rfind("PASS", 0) == 0) ++passed;
    if (line.rfind("LATENCY", 0) == 0) std::cout << "bound call round trip: " << line << "\n";
  }
  EXPECT_GE(passed, 40u);

  // What the page saved is on disk under the encoded names.
  const std::string userDir = app.home / ".velmora/e2e";
  EXPECT_EQ(ReadFile(userDir + "/a"), "text <b>&amp;</b>");
  EXPECT_EQ(ReadFile(userDir + "/%C3%A9"), "accent");
  EXPECT_EQ(ReadFile(app.home / "moved/.velmora/e2e/m"), "moved");

  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(app.profilesLeft(), std::vector<std::string>{});
}

TEST(RealBrowser, GoingBackToAPageLeavesEveryFunctionWorking) {
  AppDirectory app(R"({"port":0,"appid":"back"})");
  // The start page goes to another page, which goes back; the page that returns calls all seven.
  WriteFile(app.dir / "webapp/index.html", R"(<!doctype html><script>
addEventListener('pageshow', async (event) => {
  if (!sessionStorage.getItem('left')) {
    sessionStorage.setItem('left', 'yes');
    setTimeout(() => { location.href = 'other.html'; }, 200);
    return;
  }
  const calls = [
    () => Kiroapi_save('back', 'kept'), () => Kiroapi_load('back'), () => Kiroapi_files(),
    () => Kiroapi_exec(['/bin/echo', 'ran']), () => Kiroapi_setenv('BACK_AGAIN', 'yes'),
    () => Kiroapi_getenv('BACK_AGAIN'),
    async () => (await Kiroapi_envlist()).includes('BACK_AGAIN=yes')];
  const results = [];
  for (const call of calls) {
    try { results.push(JSON.stringify(await call())); } catch (error) { results.push(String(error)); }
  }
  console.log('came back: ' + results.join(' '));
});
</script>)");
  WriteFile(app.dir / "webapp/other.html",
            "<!doctype html><script>onload = () => setTimeout(() => history.back(), 200);"
            "</script>");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.env());
  ASSERT_TRUE(launcher.WaitForStderr("came back: ", std::chrono::seconds(60))) << launcher.Stderr();
  EXPECT_NE(launcher.Stderr().find(R"(came back: true \"kept\" [\"back\"] \"ran\\n\" null )"
                                   R"(\"yes\" true")"),
            std::string::npos)
      << launcher.Stderr();
  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
}

namespace {

// The visible windows of the test display whose title is exactly the text (a tabbed browser
// window adds the browser's name to its page's title).
std::vector<std::string> windowsTitled(const std::string& title) {
  std::vector<std::string> found;
  std::istringstream ids(RunOnDisplay("xdotool search --onlyvisible --classname . 2>/dev/null"));
  for (std::string id; std::getline(ids, id);)
    if (RunOnDisplay("xdotool getwindowname " + id) == title + "\n") found.push_back(id);
  return found;
}

size_t visibleWindows() {
  const std::string ids = RunOnDisplay("xdotool search --onlyvisible --classname . 2>/dev/null");
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), '\n'));
}

// Waits until the condition holds, checking a few times a second; false after the limit.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// A first page with a button that opens the address through window.open and a link with a
// target to the other.
std::string pageOpening(const std::string& opened, const std::string& linked) {
  return "<!doctype html><title>first</title><button id=open onclick=\"window.open('" + opened +
         "')\">open</button><a id=link target=_blank href='" + linked + "'>link</a>";
}

// A key the user presses in the window: a gesture, which lets the page open a window.
void pressKeyIn(const std::string& window) {
  RunOnDisplay("xdotool windowfocus --sync " + window + " key --clearmodifiers x");
}

// The driver of the first window's page once its functions are there; none if it never opens.
std::unique_ptr<PageDriver> readyPage(const AppDirectory& app) {
  auto [window, driver] = driveWindow(app);
  if (!driver ||
      !driver->WaitUntil("window.Kiroapi_envlist?.constructor.name === 'AsyncFunction'", 60))
    return nullptr;
  return std::move(driver);
}

}  // namespace

TEST(RealBrowser, AnAddressOfTheApplicationOpensAsAnotherAppWindowWithTheFunctions) {
  AppDirectory app(R"({"port":0,"appid":"windows"})");
  WriteFile(app.dir / "webapp/index.html",
            pageOpening("window.html?via=open", "window.html?via=link"));
  auto env = app.driveableEnv();
  env["WINDOW_E2E"] = "seen";
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
  const std::unique_ptr<PageDriver> page = readyPage(app);
  ASSERT_TRUE(page) << launcher.Stderr();
  // Each window on a click of the user's.
  for (const char* via : {"open", "link"}) {
    page->Click(std::string("#") + via);
    const std::string report = std::string("E2E WINDOW ") + via;
    ASSERT_TRUE(launcher.WaitForStderr(report, std::chrono::seconds(60))) << launcher.Stderr();
    EXPECT_NE(launcher.Stderr().find(report + ": true, saved by " + via + ", ran, seen, run"),
              std::string::npos)
        << launcher.Stderr();
  }
  // Two windows of the page's own title and of the application's class: app windows, not tabs of
  // a browser window.
  std::vector<std::string> others;
  EXPECT_TRUE(waitFor([&] { return (others = windowsTitled("another window")).size() == 2; },
                      std::chrono::seconds(20)))
      << RunOnDisplay(
             "for w in $(xdotool search --onlyvisible --classname .); do "
             "xdotool getwindowname $w; done");
  EXPECT_EQ(RunOnDisplay("xdotool search --onlyvisible --class '^windows$' | wc -l"), "3\n");
  const std::vector<std::string> first = windowsTitled("first");
  ASSERT_EQ(first.size(), 1u);

  // Closing another window leaves the launcher and its first window as they were.
  ASSERT_FALSE(others.empty());
  CloseLikeAUser(others.front());
  EXPECT_TRUE(waitFor([&] { return windowsTitled("another window").size() == 1; },
                      std::chrono::seconds(20)));
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(3)), std::nullopt);
  EXPECT_EQ(windowsTitled("first"), first);

  // Closing the first one ends the launcher and the window still open with it.
  CloseLikeAUser(first.front());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
  EXPECT_TRUE(waitFor([] { return visibleWindows() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(app.profilesLeft(), std::vector<std::string>{});
}

TEST(RealBrowser, AnAddressOutsideTheApplicationOpensInTheDefaultBrowserAndNoWindowStays) {
  // Another site on this machine: it must never be asked for anything by the app's browser.
  platform::Result<platform::Listener> opened = platform::ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(opened) << opened.error().Message();
  platform::Listener outsideListener = std::move(*opened);
  const std::string outside = "http://" + outsideListener.LocalAddress();
  auto asked = std::make_shared<std::atomic<int>>(0);
  std::thread([listener = std::move(outsideListener), asked]() mutable {
    http::Serve(
        std::move(listener),
        [asked](http::Response& response, const http::Request&) {
          ++*asked;
          response.SetText("outside");
        },
        1);
  }).detach();

  AppDirectory app(R"({"port":0,"appid":"outside"})");
  WriteFile(app.dir / "webapp/index.html",
            pageOpening(outside + "/opened.html", outside + "/linked.html?a=1"));
  const std::string recorded = app.dir / "opened-elsewhere";
  writeScript(app.dir / "bin/xdg-open", "printf '%s\\n' \"$1\" >> '" + recorded + "'\n");
  auto env = app.driveableEnv();
  env["PATH"] = app.dir / "bin:" + platform::GetEnvOrEmpty("PATH");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
  const std::unique_ptr<PageDriver> page = readyPage(app);
  ASSERT_TRUE(page) << launcher.Stderr();

  std::set<std::string> addresses;
  for (size_t count : {1, 2}) {
    page->Click(count == 1 ? "#open" : "#link");
    EXPECT_TRUE(waitFor(
        [&] {
          std::istringstream lines(ReadFile(recorded));
          addresses.clear();
          for (std::string line; std::getline(lines, line);) addresses.insert(line);
          return addresses.size() >= count;
        },
        std::chrono::seconds(60)))
        << launcher.Stderr();
  }
  EXPECT_EQ(addresses,
            (std::set<std::string>{outside + "/opened.html", outside + "/linked.html?a=1"}));
  // The app window stays alone, as it was.
  EXPECT_TRUE(waitFor([] { return visibleWindows() == 1; }, std::chrono::seconds(10)))
      << RunOnDisplay(
             "for w in $(xdotool search --onlyvisible --classname .); do "
             "xdotool getwindowname $w; done");
  EXPECT_EQ(windowsTitled("first").size(), 1u);
  EXPECT_EQ(*asked, 0);

  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
  EXPECT_EQ(app.profilesLeft(), std::vector<std::string>{});
}

namespace {

// The launcher's threads and its child processes (the browser and whatever it started itself).
std::pair<size_t, size_t> threadsAndChildren(int pid) {
  size_t threads = 0, children = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    threads += task.is_directory() ? 1 : 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    children += parent == pid ? 1 : 0;
  }
  return {threads, children};
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(RealBrowser, WindowsOpenedWithoutAClickOrByAnotherOriginsFrameStayShut) {
  constexpr size_t kPageOpens = 300;
  // A frame of another origin: it opens windows too.
  platform::Result<platform::Listener> opened = platform::ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(opened) << opened.error().Message();
  platform::Listener frameListener = std::move(*opened);
  const std::string frameOrigin = "http://" + frameListener.LocalAddress();
  std::thread([listener = std::move(frameListener)]() mutable {
    http::Serve(
        std::move(listener),
        [](http::Response& response, const http::Request&) {
          response.SetText(
              "<!doctype html><script>for (let i = 0; i < 100; i++) "
              "window.open('http://127.0.0.1:9/framed' + i); console.log('frame opened');"
              "</script>");
          response.Set("Content-Type", "text/html");
        },
        1);
  }).detach();

  AppDirectory app(R"({"port":0,"appid":"flood"})");
  WriteFile(app.dir / "webapp/index.html",
            "<!doctype html><title>first</title><script>for (let i = 0; i < " +
                std::to_string(kPageOpens) +
                "; i++) "
                "window.open('http://127.0.0.1:9/asked' + i); for (let i = 0; i < 30; i++) "
                "window.open('own.html?' + i); console.log('page opened');</script><iframe src='" +
                frameOrigin + "/frame.html'></iframe>");
  WriteFile(app.dir / "webapp/own.html", "<!doctype html><title>own</title>");
  const std::string recorded = app.dir / "opened-elsewhere";
  writeScript(app.dir / "bin/xdg-open", "printf '%s\\n' \"$1\" >> '" + recorded + "'\n");
  auto env = app.env();
  env["PATH"] = app.dir / "bin:" + platform::GetEnvOrEmpty("PATH");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
  // Each window the page opens waits until the launcher has seen it: a few a second.
  ASSERT_TRUE(launcher.WaitForStderr("page opened", std::chrono::seconds(200)))
      << launcher.Stderr();
  ASSERT_TRUE(launcher.WaitForStderr("frame opened", std::chrono::seconds(60)))
      << launcher.Stderr();
  // Every window is told and shut, whatever it asked for; the most threads and children seen on
  // the way.
  size_t mostThreads = 0, mostChildren = 0;
  const auto allTold = [&] {
    const auto [threads, children] = threadsAndChildren(launcher.pid());
    mostThreads = std::max(mostThreads, threads);
    mostChildren = std::max(mostChildren, children);
    const std::string err = launcher.Stderr();
    return occurrences(err, "is refused: windows open only on a user's click or key\n") ==
               kPageOpens + 30 &&
           occurrences(err, "frame of ") == 100;
  };
  EXPECT_TRUE(waitFor(allTold, std::chrono::seconds(60))) << launcher.Stderr();
  std::cout << "launcher threads at most " << mostThreads << ", child processes at most "
            << mostChildren << "\n";
  EXPECT_FALSE(fs::exists(recorded)) << ReadFile(recorded);
  EXPECT_EQ(mostChildren, 1u);
  EXPECT_TRUE(waitFor([] { return visibleWindows() == 1; }, std::chrono::seconds(10)));
  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
}

TEST(RealBrowser, RunningTheInstallerAgainLeavesTheWrapperWorking) {
  AppDirectory app(R"({"port":0,"appid":"again"})");
  WriteFile(app.dir / "webapp/index.html", "<!doctype html><p>again</p>");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.driveableEnv());
  const auto [window, driver] = driveWindow(app);
  ASSERT_TRUE(driver) << "no window\n" << launcher.Stderr();
  PageDriver& page = *driver;
  ASSERT_TRUE(
      page.WaitUntil("document.body?.textContent === 'again' && "
                     "window.Kiroapi_load?.constructor.name === 'AsyncFunction'"));

  // A call that never settles fails after a few seconds instead of hanging the test.
  const auto settled = [&](const std::string& call) {
    return page.Evaluate(
        "Promise.race([" + call +
        ", new Promise((_, reject) => setTimeout(() => reject('no answer'), 5000))])");
  };
  EXPECT_EQ(settled("Kiroapi_save('n', 'before')"), boost::json::value(true));
  // Both ways the installer reaches a document, run once more in the same document.
  for (int i = 0; i < 2; ++i) {
    page.Evaluate(windowshell::BindingInstaller("Kiroapi_save"));
    page.Evaluate(windowshell::BindingInstaller("Kiroapi_load"));
  }
  EXPECT_EQ(settled("Kiroapi_save('n', 'after')"), boost::json::value(true));
  EXPECT_EQ(settled("Kiroapi_load('n')"), boost::json::value("after"));
  EXPECT_EQ(page.Evaluate("Kiroapi_save.lastSeq"), boost::json::value(2));

  CloseLikeAUser(window);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
}

namespace {

// Saves in one task: two records at the size limit, a small one, and one over it; then each is
// loaded back. What each save settled with, then whether each load gave back what was saved.
constexpr const char* kRecordsAtTheLimit = R"((async () => {
  const limit = LIMIT;
  const fill = (name, units) => 'y'.repeat(units - JSON.stringify(
      {name: 'Kiroapi_save', seq: Kiroapi_save.lastSeq + 1, args: [name, '']}).length);
  const texts = {};
  const save = (name, text) => {
    texts[name] = text;
    return Kiroapi_save(name, text).then((v) => 'ok ' + v, (e) => String(e).replace(/\d+/g, 'N'));
  };
  const saved = await Promise.all([save('near1', fill('near1', limit)),
      save('near2', fill('near2', limit)), save('small', 's'), save('over', 'z'.repeat(limit))]);
  texts.over = '';
  const loaded = await Promise.all(Object.keys(texts).map(
      (name) => Kiroapi_load(name).then((v) => v === texts[name])));
  return saved.concat(loaded).join('|');
})())";

}  // namespace

TEST(RealBrowser, CallsOfOneTaskTravelTogetherAndEachSettlesItsOwn) {
  AppDirectory app(R"({"port":0,"appid":"batch"})");
  WriteFile(app.dir / "webapp/index.html", "<!doctype html><p>batch</p>");
  writeScript(app.dir / "sleep.sh", "sleep \"$1\"; echo \"$2\"\n");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.driveableEnv());
  const auto [window, driver] = driveWindow(app);
  ASSERT_TRUE(driver) << "no window\n" << launcher.Stderr();
  PageDriver& page = *driver;
  const char* kBound = "window.Kiroapi_exec?.constructor.name === 'AsyncFunction'";
  ASSERT_TRUE(page.WaitUntil(kBound));

  // Thousands of calls in one task, each answered with its own value.
  EXPECT_EQ(page.Evaluate(R"((async () => {
    const n = 3000;
    await Promise.all(Array.from({length: n}, (_, i) => Kiroapi_setenv('BATCH_' + i, 'v' + i)));
    const got = await Promise.all(Array.from({length: n}, (_, i) => Kiroapi_getenv('BATCH_' + i)));
    return got.every((v, i) => v === 'v' + i) && Kiroapi_getenv.callbacks.size === 0;
  })())"),
            boost::json::value(true));

  // Calls of every function start in the order the page made them: a get made after two sets
  // sees the second.
  EXPECT_EQ(page.Evaluate(R"((async () => {
    const seen = [];
    for (let i = 0; i < 20; i++) {
      Kiroapi_setenv('ORDER', 'first' + i);
      Kiroapi_setenv('ORDER', 'second' + i);
      seen.push(await Kiroapi_getenv('ORDER') === 'second' + i);
    }
    return seen.every(Boolean);
  })())"),
            boost::json::value(true));

  // Unawaited saves and loads of one name, of mixed sizes, take effect in the page's order,
  // whatever threads run them: the last save always wins.
  EXPECT_EQ(page.Evaluate(R"((async () => {
    const wrong = [];
    for (let run = 0; run < 20; run++) {
      const saves = [];
      let middle;
      for (let i = 0; i < 100; i++) {
        saves.push(Kiroapi_save('doc', (i % 7 === 0 ? 'x'.repeat(1 << 20) : '') + run + '/' + i));
        if (i === 50) middle = Kiroapi_load('doc');
      }
      if (!(await Promise.all(saves)).every(Boolean)) wrong.push(run + ': a save failed');
      if (await middle !== run + '/50') wrong.push(run + ': the load in the middle');
      const last = await Kiroapi_load('doc');
      if (last !== run + '/99') wrong.push(run + ': ' + last.slice(-12));
    }
    return wrong.join(', ');
  })())"),
            boost::json::value(""));

  // Records at the limit each travel in a batch of their own; one over it is refused.
  std::string atTheLimit = kRecordsAtTheLimit;
  atTheLimit.replace(atTheLimit.find("LIMIT"), 5, std::to_string(windowshell::kMaxCallRecordUnits));
  EXPECT_EQ(page.Evaluate(atTheLimit),
            boost::json::value("ok true|ok true|ok true|call too large to carry: N characters of "
                               "JSON, at most N|true|true|true|true"));

  // The calls made by the code that answers resume leave as one message, the first among them;
  // a page task's first call still leaves alone. A raw binding of the test's own keeps what the
  // wrapper sends it, and the answers are settled as the launcher's reply scripts settle them.
  page.Evaluate(
      "globalThis.sentByProbe = []; "
      "globalThis.Probe_call = (payload) => sentByProbe.push(payload); 0");
  page.Evaluate(windowshell::BindingInstaller("Probe_call"));
  page.Evaluate(
      "for (let i = 1; i <= 3; i++) Probe_call('first' + i).then((v) => Probe_call('again' + v)); "
      "0");
  page.Evaluate(
      "for (let i = 1; i <= 3; i++) globalThis[Symbol.for('velmora.settle')]('Probe_call', i, '', "
      "i); 0");
  EXPECT_EQ(page.Evaluate("JSON.stringify(sentByProbe.map((p) => p.startsWith('[') ? "
                          "JSON.parse(p).map((r) => r.args[0]) : [JSON.parse(p).args[0]]))"),
            boost::json::value(R"([["first1"],["first2","first3"],["again1","again2","again3"]])"));

  // A call made just before a long synchronous script goes out at once: its file is written
  // while the script still runs.
  const fs::path early = app.home / ".velmora/batch/early";
  std::atomic<bool> busy{true}, writtenWhileBusy{false};
  std::thread watcher([&] {
    while (busy && !writtenWhileBusy) {
      writtenWhileBusy = fs::exists(early) && busy;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  page.Evaluate(
      "Kiroapi_save('early', 'x'); for (const end = Date.now() + 4000; Date.now() < end;) {}");
  busy = false;
  watcher.join();
  EXPECT_TRUE(writtenWhileBusy);
  EXPECT_TRUE(fs::exists(early));

  // Calls in the middle of a batch when the document reloads: the new document's calls, numbered
  // as the old ones were, are settled by their own answers only.
  page.Evaluate(
      "sessionStorage.setItem('reloaded', '1'); for (let i = 0; i < 40; i++) "
      "Kiroapi_exec(['./sleep.sh', '1', 'old' + i]); location.reload();");
  ASSERT_TRUE(page.WaitUntil(std::string("sessionStorage.getItem('reloaded') === '1' && "
                                         "performance.getEntriesByType('navigation')[0].type === "
                                         "'reload' && ") +
                             kBound));
  EXPECT_EQ(page.Evaluate(R"((async () => {
    const got = await Promise.all(Array.from({length: 40},
        (_, i) => Kiroapi_exec(['./sleep.sh', '1.5', 'new' + i])));
    return got.every((v, i) => v === 'new' + i + '\n') && Kiroapi_exec.lastSeq === 40;
  })())"),
            boost::json::value(true));

  CloseLikeAUser(window);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
}

namespace {

// The socket inodes that processes of the process group hold.
std::set<std::string> socketsOfGroup(int group) {
  std::set<std::string> sockets;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(process.path() / "stat");
    const size_t close = stat.rfind(')');
    int parent = 0, processGroup = 0;
    char state = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3 ||
        processGroup != group)
      continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
  }
  return sockets;
}

// The inodes of every listening TCP socket of the machine.
std::set<std::string> listeningTcpSockets() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
      if (field.size() > 9 && field[3] == "0A") inodes.insert(field[9]);
    }
  }
  return inodes;
}

}  // namespace

TEST(RealBrowser, FloodsOfCallsAreAnsweredWithinTheMemoryBound) {
  AppDirectory app(R"({"port":0,"appid":"flood"})");
  WriteFile(app.dir / "webapp/index.html", "<!doctype html><p>flood</p>");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.driveableEnv());
  const auto [window, driver] = driveWindow(app);
  ASSERT_TRUE(driver) << "no window\n" << launcher.Stderr();
  PageDriver& page = *driver;
  ASSERT_TRUE(page.WaitUntil("window.Kiroapi_load?.constructor.name === 'AsyncFunction'"));

  // 300 unawaited reads of a 1 MiB variable, each answered with all of it.
  EXPECT_EQ(page.Evaluate(R"((async () => {
    await Kiroapi_setenv('FLOOD', 'x'.repeat(1 << 20));
    const got = await Promise.all(Array.from({length: 300}, () => Kiroapi_getenv('FLOOD')));
    return got.every((value) => value === got[0] && value.length === 1 << 20);
  })())"),
            boost::json::value(true));
  const long afterReads = PeakResidentKiB(launcher.pid());

  // A page that replaces the serializer hands the file functions' binding a batch of its own
  // making: 8 MiB of empty records, each a call refused for its missing arguments. A load made
  // after it is answered once they all are.
  const boost::json::value waited = page.Evaluate(R"((async () => {
    const stringify = JSON.stringify;
    JSON.stringify = () => '[' + Array(Math.floor(8 * 1024 * 1024 / 3)).fill('{}').join(',') + ']';
    Kiroapi_load('flood');
    JSON.stringify = stringify;
    const start = performance.now();
    const after = await Kiroapi_load('after');
    return [after, Kiroapi_load.errors.size, (performance.now() - start) / 1000];
  })())");
  const long afterBatch = PeakResidentKiB(launcher.pid());
  ASSERT_TRUE(waited.is_array()) << waited;
  // Only the call whose record was replaced is left waiting.
  EXPECT_EQ(waited.at(0), boost::json::value("")) << waited;
  EXPECT_EQ(waited.at(1), boost::json::value(1)) << waited;
  std::cout << "peak resident memory after the reads " << afterReads / 1024
            << " MiB, after the batch " << afterBatch / 1024 << " MiB; the load after the batch "
            << "waited " << waited.at(2) << " s\n";
  EXPECT_GT(afterReads, 0);
  EXPECT_LT(afterBatch, kBatchMemoryBoundKiB);

  CloseLikeAUser(window);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
}

TEST(RealBrowser, TheBrowserListensOnNoPortAndShowsNoBarOverThePage) {
  AppDirectory app(R"({"port":0,"width":640,"height":480})");
  WriteFile(app.dir / "webapp/index.html",
            std::string("<!doctype html><script>onload = () => setTimeout(() => "
                        "console.log('inner height ' + innerHeight), 300);</script>") +
                kSaysWhenBound);
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.env());
  ASSERT_TRUE(launcher.WaitForStderr("inner height", std::chrono::seconds(60)))
      << launcher.Stderr();
  // An infobar ("controlled by automated test software", "unsupported command-line flag") takes
  // its height from the page.
  EXPECT_NE(launcher.Stderr().find("\"inner height 480\""), std::string::npos) << launcher.Stderr();

  const int browser = launcher.FirstChild();
  ASSERT_GT(browser, 0);
  const std::set<std::string> browserSockets = socketsOfGroup(browser);
  for (const std::string& inode : listeningTcpSockets())
    EXPECT_EQ(browserSockets.count(inode), 0u)
        << "the browser listens on TCP (inode " << inode << ")";
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(browser)));

  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
}

namespace {

// Keeps every core busy while it lives, as a build or a virus scan does.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A first script in <head> that calls a bound function at once and reports what it found; the
// document then reloads once and, once loaded, goes on to a second document (before its load,
// Chromium would take that for a redirect and replace the history entry).
constexpr const char* kCallsAtOnce = R"(<!doctype html><html><head><script>
{
  const step = Number(sessionStorage.getItem('step') || 0);
  const report = (value) => {
    console.log('FIRST ' + step + ' ' + value + ' webdriver=' + navigator.webdriver +
                ' history=' + history.length);
    sessionStorage.setItem('step', String(step + 1));
    const onward = () => setTimeout(() => location.href = 'second.html');
    if (step === 0) location.reload();
    else if (step === 1 && document.readyState === 'complete') onward();
    else if (step === 1) addEventListener('load', onward);
  };
  if (typeof Kiroapi_getenv === 'function')
    Kiroapi_getenv('VELMORA_E2E').then(report, (e) => report('rejected ' + e));
  else
    report('missing');
}
</script></head><body>page</body></html>)";

}  // namespace

TEST(RealBrowser, TheFirstScriptFindsTheFunctionsOnABusyMachine) {
  BusyCores busy;
  for (int attempt = 0; attempt < 3; ++attempt) {
    AppDirectory app(R"({"port":0})");
    WriteFile(app.dir / "webapp/index.html", kCallsAtOnce);
    WriteFile(app.dir / "webapp/second.html", kCallsAtOnce);
    auto env = app.env();
    env["VELMORA_E2E"] = "found";
    ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
    ASSERT_TRUE(launcher.WaitForStderr("FIRST 2", std::chrono::seconds(90)))
        << attempt << launcher.Stderr();
    // The start page, its reload and a later document: the window's history begins with the
    // start page.
    const std::string err = launcher.Stderr();
    for (const char* report :
         {"FIRST 0 found webdriver=false history=1", "FIRST 1 found webdriver=false history=1",
          "FIRST 2 found webdriver=false history=2"})
      EXPECT_NE(err.find(report), std::string::npos) << attempt << " " << report << err;
    // The window asked for its start page once (the reload asks for the address it was
    // redirected to).
    const std::string asked = "[REQ]/webapp/index.html?time=";
    EXPECT_NE(err.find(asked), std::string::npos) << attempt << err;
    EXPECT_EQ(err.find(asked), err.rfind(asked)) << attempt << err;
    CloseLikeAUser(AppWindow());
    EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << attempt;
  }
}

namespace {

// The first script reports what it finds: the wrapped function answers with the variable's value;
// a raw binding answers nothing and throws on the way.
constexpr const char* kFirstScriptReport = R"(<!doctype html><script>
try {
  Kiroapi_getenv('VELMORA_E2E').then((v) => console.log('FIRST ' + v),
                                     (e) => console.log('FIRST rejected ' + e));
} catch (e) {
  console.log('FIRST raw ' + e);
}
</script>)";

// Chromium behind a gate: the script writes "started" and waits for the file "go" before it
// runs the browser. With dropToken, it opens the start page without its token, as if the
// window's own request had not been the held one.
std::string gatedBrowser(const fs::path& dir, bool dropToken) {
  const std::string script = (dir / "gated-browser").string();
  writeScript(script, "touch '" + (dir / "started").string() + "'\n" + "while [ ! -e '" +
                          (dir / "go").string() + "' ]; do sleep 0.05; done\n" +
                          "for a; do shift\n"
                          "  case \"$a\" in --app=*) " +
                          (dropToken ? "a=\"${a%%&token=*}\"" : ":") +
                          ";; esac\n"
                          "  set -- \"$@\" \"$a\"\ndone\n"
                          "exec " +
                          windowshell::LocateBrowser() + " \"$@\"\n");
  return script;
}

bool waitForFile(const fs::path& file) {
  for (int i = 0; i < 1500 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(file);
}

}  // namespace

TEST(RealBrowser, AClientAskingForTheStartPageFirstChangesNothingForTheWindow) {
  for (int run = 0; run < 5; ++run) {
    AppDirectory app(R"({"port":0})");
    WriteFile(app.dir / "webapp/index.html", kFirstScriptReport);
    auto env = app.env();
    env["VELMORA_E2E"] = "found";
    env["VELMORA_BROWSER"] = gatedBrowser(app.tmp.path(), false);
    ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
    const int port = ServerPort(launcher);
    ASSERT_GT(port, 0) << launcher.Stderr();
    // The launcher has built its address and starts the browser: another program asks first, for
    // every address it can know, the port and the time of the last seconds.
    ASSERT_TRUE(waitForFile(app.tmp / "started")) << launcher.Stderr();
    std::vector<std::future<HttpResponse>> asked;
    for (std::time_t second = std::time(nullptr) - 3; second <= std::time(nullptr); ++second) {
      std::ostringstream target;
      target << "/webapp/index.html?time=" << std::hex << second;
      asked.push_back(RequestInBackground(
          port, "GET " + target.str() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\n\r\n"));
    }
    // Answered at once, unless one of them took the window's place; either way the server has
    // them before the window asks.
    for (auto& answer : asked) answer.wait_for(std::chrono::seconds(2));
    WriteFile(app.tmp / "go", "");
    ASSERT_TRUE(launcher.WaitForStderr("FIRST ", std::chrono::seconds(60)))
        << run << launcher.Stderr();
    EXPECT_NE(launcher.Stderr().find("\"FIRST found\""), std::string::npos)
        << run << launcher.Stderr();
    CloseLikeAUser(AppWindow());
    EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << run;
  }
}

TEST(RealBrowser, ADocumentThatLoadedOutsideTheHoldGetsTheWrappedFunctions) {
  AppDirectory app(R"({"port":0})");
  WriteFile(app.dir / "webapp/index.html", std::string("<!doctype html>") + kSaysWhenBound);
  auto env = app.env();
  env["VELMORA_BROWSER"] = gatedBrowser(app.tmp.path(), true);
  WriteFile(app.tmp / "go", "");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), env);
  ASSERT_TRUE(launcher.WaitForStderr("\"bound\"", std::chrono::seconds(60))) << launcher.Stderr();
  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
}

TEST(RealBrowser, AsANormalUserTheWindowHasNoBarAndThePageDoesNotLookDriven) {
  AppDirectory app(R"({"port":0,"width":640,"height":480,"title":"Plain User Tool"})");
  // The warning bar comes a moment after the load; then another window of the application opens,
  // and says whether a bar takes room in it.
  WriteFile(app.dir / "webapp/index.html",
            "<!doctype html><title>first</title><script>onload = () => setTimeout(() => "
            "console.log('after load ' + innerHeight + ' webdriver=' + navigator.webdriver), "
            "3000); onkeydown = () => window.open('other.html');</script>");
  WriteFile(app.dir / "webapp/other.html",
            "<!doctype html><script>onload = () => setTimeout(() => console.log('other window '"
            " + (outerHeight - innerHeight) + ' taken by bars'), 3000);</script>");
  std::string program = VELMORA_BINARY;
  std::vector<std::string> args;
  auto env = app.env();
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const TempDir* dir : {&app.dir, &app.home, &app.tmp}) {
      ASSERT_EQ(::chown(dir->path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      for (const auto& entry : fs::recursive_directory_iterator(dir->path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    program = "/usr/bin/setpriv";
    args = {"--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", VELMORA_BINARY};
  }
  ChildProcess launcher(program, args, app.dir.path(), env);
  ASSERT_TRUE(launcher.WaitForStderr("after load", std::chrono::seconds(60))) << launcher.Stderr();
  EXPECT_NE(launcher.Stderr().find("\"after load 480 webdriver=false\""), std::string::npos)
      << launcher.Stderr();
  pressKeyIn(AppWindow());
  ASSERT_TRUE(launcher.WaitForStderr("other window", std::chrono::seconds(60)))
      << launcher.Stderr();
  EXPECT_NE(launcher.Stderr().find("\"other window 0 taken by bars\""), std::string::npos)
      << launcher.Stderr();
  // Without an application id, the title names the class of the application's windows.
  EXPECT_EQ(RunOnDisplay("xdotool search --onlyvisible --class '^Plain User Tool$' | wc -l"),
            "2\n");
  const std::vector<std::string> first = windowsTitled("first");
  ASSERT_EQ(first.size(), 1u);
  CloseLikeAUser(first.front());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(app.profilesLeft(), std::vector<std::string>{});
}

namespace {

// The process id a script wrote into the file, once it is there; 0 if it never comes.
int writtenPid(const fs::path& file) {
  for (int i = 0; i < 1500; ++i) {
    const std::string text = fs::exists(file) ? ReadFile(file) : std::string();
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

TEST(RealBrowser, ClosingTheWindowHangsUpItsProgramsAndLeavesWhatLeftTheirSession) {
  AppDirectory app(R"({"port":0})");
  writeScript(app.dir / "loop.sh", "echo $$ > loop.pid; while :; do sleep 1; done\n");
  writeScript(app.dir / "saves.sh",
              "trap 'echo saved > saved.txt; exit 0' HUP\n"
              "echo $$ > saves.pid; while :; do sleep 1; done\n");
  writeScript(app.dir / "deaf.sh", "trap '' HUP; echo $$ > deaf.pid; while :; do sleep 1; done\n");
  // Left running in a session of its own; it keeps the call's output open, so the call waits.
  writeScript(app.dir / "detaches.sh", "setsid sh -c 'echo $$ > detached.pid; exec sleep 600' &\n");
  WriteFile(app.dir / "webapp/index.html",
            "<!doctype html><script>const start = () => window.Kiroapi_exec ? "
            "['./loop.sh', './saves.sh', './deaf.sh', './detaches.sh'].forEach((p) => "
            "Kiroapi_exec([p])) : setTimeout(start, 20); start();</script>");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.env());
  std::map<std::string, int> pids;
  for (const char* name : {"loop", "saves", "deaf", "detached"})
    pids[name] = writtenPid(app.dir / (std::string(name) + ".pid"));
  struct EndDetached {
    int pid;
    ~EndDetached() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } endDetached{pids["detached"]};
  for (const auto& [name, pid] : pids) ASSERT_GT(pid, 0) << name << launcher.Stderr();
  // Every program is waited on by its call.
  EXPECT_FALSE(ProcessEnds(pids["loop"]));

  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0) << launcher.Stderr();
  EXPECT_TRUE(ProcessEnds(pids["loop"]));
  EXPECT_TRUE(ProcessEnds(pids["saves"]));
  EXPECT_EQ(ReadFile(app.dir / "saved.txt"), "saved\n");
  // Deaf to the hang-up, it is ended after the grace.
  EXPECT_TRUE(ProcessEnds(pids["deaf"]));
  EXPECT_FALSE(ProcessEnds(pids["detached"])) << "the detached program did not outlive the window";
}
