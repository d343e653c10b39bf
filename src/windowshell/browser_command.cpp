#include "windowshell/browser.hpp"

namespace windowshell {
namespace {

constexpr const char* kDefaultFlags[] = {
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-dev-shm-usage",
    "--disable-infobars",
    "--disable-extensions",
    "--disable-features=site-per-process",
    "--disable-hang-monitor",
    "--disable-ipc-flooding-protection",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding",
    "--disable-sync",
    "--disable-translate",
    "--disable-windows10-custom-titlebar",
    "--metrics-recording-only",
    "--no-first-run",
    "--no-default-browser-check",
    "--safebrowsing-disable-auto-update",
    "--password-store=basic",
    "--use-mock-keychain",
};

}  // namespace

std::vector<std::string> BrowserArguments(const std::string& address, const std::string& profile,
                                          std::int64_t width, std::int64_t height,
                                          const std::string& windowClass, bool noSandbox) {
  std::vector<std::string> arguments(std::begin(kDefaultFlags), std::end(kDefaultFlags));
  // Any DevTools channel marks the page as driven (navigator.webdriver), which sign-in pages and
  // bot checks hold against it; the first flag keeps the mark off. Chromium warns about that flag,
  // and about --no-sandbox, with a bar across the window; the second flag keeps the bar away.
  arguments.insert(arguments.end(),
                   {"--disable-blink-features=AutomationControlled", "--test-type"});
  // A page kept in the back/forward cache comes back with its script context announced gone and
  // its bindings put back raw over the functions' wrappers: no function would work in it. Going
  // back loads the page afresh instead, as every other document is loaded, with the functions
  // there before its first script (a local load, revalidated in a moment).
  arguments.emplace_back("--disable-back-forward-cache");
  // Chromium refuses to run as the administrator without it.
  if (noSandbox) arguments.emplace_back("--no-sandbox");
  arguments.push_back("--app=" + address);
  arguments.push_back("--user-data-dir=" + profile);
  arguments.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  // The window's X class (Linux), so that a taskbar groups the application's windows as its own
  // and a desktop file can name them; other systems ignore it.
  arguments.push_back("--class=" + windowClass);
  arguments.emplace_back("--remote-debugging-pipe");
  return arguments;
}

std::vector<std::string> AnotherWindowArguments(const std::string& address,
                                                const std::string& profile, bool noSandbox) {
  std::vector<std::string> arguments{"--test-type", "--user-data-dir=" + profile,
                                     "--app=" + address};
  if (noSandbox) arguments.emplace_back("--no-sandbox");
  return arguments;
}

}  // namespace windowshell
