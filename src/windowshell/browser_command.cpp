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
                                          const std::vector<std::string>& extraFlags,
                                          bool noSandbox) {
  std::vector<std::string> arguments(std::begin(kDefaultFlags), std::end(kDefaultFlags));
  // Chromium refuses to run as the administrator without the first, and the second keeps it from
  // showing a warning bar about it across the window.
  if (noSandbox) arguments.insert(arguments.end(), {"--no-sandbox", "--test-type"});
  arguments.push_back("--app=" + address);
  arguments.push_back("--user-data-dir=" + profile);
  arguments.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  arguments.insert(arguments.end(), extraFlags.begin(), extraFlags.end());
  arguments.emplace_back("--remote-debugging-pipe");
  return arguments;
}

}  // namespace windowshell
