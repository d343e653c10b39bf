// Starts of one application under singleInstance (or keepBrowserData, which implies it), with the
// fake browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/launcher.hpp"

namespace {

// One application directory and one user's runtime directory, shared by the starts.
struct Application {
  TempDir dir, runtime, tmp;
  int starts = 0;

  explicit Application(const std::string& settings) {
    WriteFile(dir / "webapp/index.json", settings);
    WriteFile(dir / "webapp/index.html", "<p>fake</p>");
  }
  ChildProcess Start() {
    const std::string n = std::to_string(++starts);
    return ChildProcess(VELMORA_BINARY, {}, dir.path(),
                        WithFakeBrowser({{"FAKE_BROWSER_MODE", "hold"},
                                         {"FAKE_BROWSER_ARGS", dir / ("browser-args-" + n)},
                                         {"FAKE_BROWSER_READY", dir / ("browser-ready-" + n)},
                                         {"FAKE_BROWSER_COMMANDS", dir / ("browser-commands-" + n)},
                                         {"XDG_RUNTIME_DIR", runtime.path()},
                                         {"TMPDIR", tmp.path()}}));
  }
  // Waits until start n has opened its window; its browser's process id, 0 if none.
  int BrowserOf(int n, ChildProcess& launcher) const {
    WaitUntil([&] { return std::filesystem::exists(dir / ("browser-ready-" + std::to_string(n))); },
              std::chrono::seconds(10));
    return launcher.FirstChild();
  }
};

void endWithItsBrowser(ChildProcess& launcher, int browser) {
  ::kill(launcher.pid(), SIGKILL);
  launcher.WaitExit();
  if (browser > 0) ::kill(browser, SIGKILL);
}

}  // namespace

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndEndsAtOnce) {
  for (const char* key : {"singleInstance", "keepBrowserData"}) {
    Application app(std::string(R"({"port":0,"appid":"one",")") + key + R"(":true})");
    ChildProcess first = app.Start();
    const int browser = app.BrowserOf(1, first);
    ASSERT_GT(browser, 0) << first.Stderr();

    ChildProcess second = app.Start();
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(5)), 0) << second.Stderr();
    EXPECT_EQ(second.Stdout(), "already running as process " + std::to_string(first.pid()) +
                                   ", which brings its window to the front\n");
    EXPECT_FALSE(std::filesystem::exists(app.dir / "browser-args-2")) << "a second window opened";
    EXPECT_TRUE(first.WaitForStderr("another start of this application asked for its window"));
    // The minimized window is restored and brought forward through the browser, in this order;
    // the page's functions may still be being bound between these commands.
    const auto brought = [&] {
      std::istringstream commands(ReadFile(app.dir / "browser-commands-1"));
      const char* steps[] = {"Browser.getWindowBounds", "Browser.setWindowBounds",
                             "Page.bringToFront"};
      std::size_t next = 0;
      for (std::string line; next < std::size(steps) && std::getline(commands, line);)
        if (line == steps[next]) ++next;
      return next == std::size(steps);
    };
    WaitUntil(brought, std::chrono::seconds(20));
    EXPECT_TRUE(brought()) << key << "\n" << ReadFile(app.dir / "browser-commands-1");
    endWithItsBrowser(first, browser);
  }
}

// A running launcher that hangs cannot answer, so the next start takes the channel over; it opens
// no second browser on the kept profile all the same, which the hung one still holds.
TEST(SingleInstance, NoStartOpensASecondBrowserOnAKeptProfile) {
  Application app(R"({"port":0,"appid":"kept profile","keepBrowserData":true})");
  ChildProcess first = app.Start();
  const int browser = app.BrowserOf(1, first);
  ASSERT_GT(browser, 0) << first.Stderr();
  ::kill(first.pid(), SIGSTOP);

  ChildProcess second = app.Start();
  EXPECT_EQ(second.WaitExit(), 1) << second.Stderr();
  EXPECT_NE(second.Stderr().find("held by another process"), std::string::npos) << second.Stderr();
  EXPECT_FALSE(std::filesystem::exists(app.dir / "browser-args-2")) << "a second browser started";
  ::kill(first.pid(), SIGCONT);
  endWithItsBrowser(first, browser);
}

TEST(SingleInstance, WithoutTheKeyStartsRunSideBySide) {
  Application app(R"({"port":0,"appid":"one"})");
  ChildProcess first = app.Start();
  const int firstBrowser = app.BrowserOf(1, first);
  ChildProcess second = app.Start();
  const int secondBrowser = app.BrowserOf(2, second);
  EXPECT_GT(firstBrowser, 0);
  EXPECT_GT(secondBrowser, 0);
  endWithItsBrowser(first, firstBrowser);
  endWithItsBrowser(second, secondBrowser);
}

TEST(SingleInstance, AKilledLauncherDoesNotStopTheNextStart) {
  Application app(R"({"port":0,"appid":"one","singleInstance":true})");
  ChildProcess first = app.Start();
  const int browser = app.BrowserOf(1, first);
  ASSERT_GT(browser, 0);
  endWithItsBrowser(first, browser);

  ChildProcess next = app.Start();
  const int nextBrowser = app.BrowserOf(2, next);
  EXPECT_GT(nextBrowser, 0) << next.Stdout() << next.Stderr();
  EXPECT_EQ(next.Stdout().find("already running"), std::string::npos);
  endWithItsBrowser(next, nextBrowser);
}
