// Development mode with Debian's Chromium: the windows reload as the application's files change,
// once per burst, Back shows the files as they are, the page's errors are logged as their author
// reads them and shown in the page, and a development server on this machine gets the functions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "e2e/page_driver.hpp"
#include "e2e/virtual_display.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"
#include "support/launcher.hpp"
#include "support/pace.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct DevApp {
  TempDir dir, home, tmp;
  DevApp() {
    WriteFile(dir / "webapp/index.json", R"({"port":0})");
    WriteFile(dir / "webapp/index.html",
              "<!doctype html><title>first</title><link rel=stylesheet href=site.css>"
              "<script src=app.js></script><a id=next href=other.html>next</a>");
    WriteFile(dir / "webapp/other.html", "<!doctype html><title>other</title>");
    WriteFile(dir / "webapp/site.css", "body { color: rgb(1, 2, 3) }");
    writeApp(1);
  }
  // A script that counts the page's loads in the session and says which version it is.
  void writeApp(int version) {
    WriteFile(dir / "webapp/app.js",
              "sessionStorage.loads = (+sessionStorage.loads || 0) + 1;\nwindow.appVersion = " +
                  std::to_string(version) + ";\n");
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", TestDisplay()},
            {"HOME", home.path()},
            {"HOMEPATH", home.path()},
            {"TMPDIR", tmp.path()},
            {"VELMORA_BROWSER", DriveableBrowser(dir.path())}};
  }
  // A driver of the window's page, once the window is open.
  std::unique_ptr<PageDriver> drive(ChildProcess& launcher) {
    const bool open =
        WaitUntil([&] { return ProfilesIn(tmp.path()).size() == 1 && !AppWindow().empty(); }, 60s);
    if (!open) {
      ADD_FAILURE() << "no window: " << launcher.Stderr();
      return nullptr;
    }
    return std::make_unique<PageDriver>(tmp / ProfilesIn(tmp.path()).front());
  }
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

}  // namespace

TEST(DevMode, EditsReloadTheWindowOncePerBurstAndBackShowsThem) {
  DevApp app;
  ChildProcess launcher(VELMORA_BINARY, {"--dev"}, app.dir.path(), app.env());
  const std::unique_ptr<PageDriver> page = app.drive(launcher);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->WaitUntil("window.appVersion === 1")) << launcher.Stderr();

  // A script, a stylesheet and a page, each edited on its own.
  app.writeApp(2);
  EXPECT_TRUE(page->WaitUntil("window.appVersion === 2")) << launcher.Stderr();
  WriteFile(app.dir / "webapp/site.css", "body { color: rgb(4, 5, 6) }");
  EXPECT_TRUE(page->WaitUntil("getComputedStyle(document.body).color === 'rgb(4, 5, 6)'"));
  WriteFile(app.dir / "webapp/index.html",
            "<!doctype html><title>edited</title><script src=app.js></script>"
            "<a id=next href=other.html>next</a>");
  EXPECT_TRUE(page->WaitUntil("document.title === 'edited'"));

  // Ten saves in a row are one burst: one reload.
  ASSERT_TRUE(page->WaitUntil("sessionStorage.loads === '4'")) << launcher.Stderr();
  for (int version = 10; version < 20; ++version) app.writeApp(version);
  EXPECT_TRUE(page->WaitUntil("window.appVersion === 19"));
  // Any second reload of the burst would have come by now.
  std::this_thread::sleep_for(Scaled(1500ms));
  EXPECT_EQ(page->Evaluate("sessionStorage.loads").as_string(), "5") << launcher.Stderr();
  EXPECT_EQ(count(launcher.Stderr(), "reload: app.js changed"), 2u) << launcher.Stderr();

  // Away and back: the page shows the edit made meanwhile, and the change to the settings is
  // logged as asking for a restart, without a reload.
  page->Click("#next");
  ASSERT_TRUE(page->WaitUntil("document.title === 'other'"));
  WriteFile(app.dir / "webapp/index.html", "<!doctype html><title>edited again</title>");
  WriteFile(app.dir / "webapp/index.json", R"({"port":0,"title":"new"})");
  ASSERT_TRUE(launcher.WaitForStderr("index.json changed: restart the launcher"));
  page->Evaluate("history.back()");
  EXPECT_TRUE(page->WaitUntil("document.title === 'edited again'"));

  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(30s), 0) << launcher.Stderr();
}

TEST(DevMode, PageErrorsAreLoggedAsTheirAuthorReadsThemAndShownInThePage) {
  DevApp app;
  WriteFile(app.dir / "webapp/index.html",
            "<!doctype html><body>\n"
            "<script src=throws.js></script>\n"
            "<script src=rejects.js></script>\n"
            "<script type=module src=missing.js></script>\n"
            "<script src=broken.js></script>\n");
  WriteFile(app.dir / "webapp/throws.js", "window.ok = 1;\n  missingName;\n");
  WriteFile(app.dir / "webapp/rejects.js", "Promise.reject(new Error('boom'));\n");
  WriteFile(app.dir / "webapp/broken.js", "let = ;\n");
  ChildProcess launcher(VELMORA_BINARY, {"--dev"}, app.dir.path(), app.env());
  const std::unique_ptr<PageDriver> page = app.drive(launcher);
  ASSERT_TRUE(page);
  const struct {
    const char* kind;
    std::string line;  // a pattern of the log line's text
  } cases[] = {
      {"exception",
       R"(throws\.js:2:3 ReferenceError: missingName is not defined; at throws\.js:2:3)"},
      {"rejection", R"(rejects\.js:1:\d+ Error: boom \(in promise\); at rejects\.js:1:\d+)"},
      {"404 module", R"(cannot load http://127\.0\.0\.1:\d+/webapp/missing\.js: 404 Not Found)"},
      {"syntax error", R"(broken\.js:1:\d+ SyntaxError: \S.*)"},
  };
  for (const auto& c : cases) {
    const std::regex logged(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + c.line + "\n");
    EXPECT_TRUE(WaitUntil([&] { return std::regex_search(launcher.Stderr(), logged); }, 20s))
        << c.kind << "\n"
        << launcher.Stderr();
  }
  // The same lines show in the page's overlay, which the author dismisses.
  const std::string overlay =
      "document.getElementById('velmora-error-overlay')?.shadowRoot.querySelector('pre')"
      ".textContent ?? ''";
  EXPECT_TRUE(page->WaitUntil("(" + overlay + ").includes('missingName is not defined') && (" +
                              overlay + ").includes('missing.js: 404')"));
  page->Evaluate(
      "document.getElementById('velmora-error-overlay').shadowRoot.querySelector('button')"
      ".click()");
  EXPECT_TRUE(page->WaitUntil("!document.getElementById('velmora-error-overlay')"));

  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(30s), 0) << launcher.Stderr();
}

TEST(DevMode, WithoutDevTheErrorsAreLoggedAloneAndNoOverlayShows) {
  DevApp app;
  WriteFile(app.dir / "webapp/index.html",
            "<!doctype html><script src=throws.js></script><script>window.done = 1</script>");
  WriteFile(app.dir / "webapp/throws.js", "missingName;\n");
  ChildProcess launcher(VELMORA_BINARY, {}, app.dir.path(), app.env());
  const std::unique_ptr<PageDriver> page = app.drive(launcher);
  ASSERT_TRUE(page);
  EXPECT_TRUE(launcher.WaitForStderr("throws.js:1:1 ReferenceError: missingName is not defined"))
      << launcher.Stderr();
  ASSERT_TRUE(page->WaitUntil("window.done === 1"));
  EXPECT_EQ(page->Evaluate("!!document.getElementById('velmora-error-overlay')").as_bool(), false);
  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(30s), 0) << launcher.Stderr();
}

TEST(DevMode, APageOfADevelopmentServerOnThisMachineCallsTheFunctions) {
  // The stand-in development server: one page that saves and loads a text on load.
  platform::Result<platform::Listener> opened = platform::ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(opened) << opened.error().Message();
  platform::Listener listener = std::move(*opened);
  const std::string address = "http://" + listener.LocalAddress() + "/";
  std::thread([listener = std::move(listener)]() mutable {
    http::Serve(
        std::move(listener),
        [](http::Response& response, const http::Request&) {
          response.Set("Content-Type", "text/html; charset=utf-8");
          response.SetText(
              "<!doctype html><script>Kiroapi_save('dev', 'from the dev server')"
              ".then(() => Kiroapi_load('dev')).then((v) => console.log('E2E loaded ' + v),"
              "(e) => console.log('E2E failed ' + e));</script>");
        },
        1);
  }).detach();

  DevApp app;
  ChildProcess launcher(VELMORA_BINARY, {"--dev", address}, app.dir.path(), app.env());
  EXPECT_TRUE(launcher.WaitForStderr("E2E loaded from the dev server", 60s)) << launcher.Stderr();
  EXPECT_EQ(launcher.Stderr().find("E2E failed"), std::string::npos);
  // The window waited on the launcher's start page, which never loaded: its script was not asked.
  EXPECT_EQ(launcher.Stderr().find("[REQ]/webapp/app.js"), std::string::npos) << launcher.Stderr();
  CloseLikeAUser(AppWindow());
  EXPECT_EQ(launcher.WaitExit(30s), 0) << launcher.Stderr();
}
