// Finding and starting a Chromium-family browser for an app window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace windowshell {

// The environment variable that names a browser executable ahead of every other candidate.
constexpr const char* kBrowserOverride = "VELMORA_BROWSER";

// The platform's candidate paths, in the order they are tried. getEnv reads a variable (empty when
// unset); registered gives the paths the system registers for a program's file name. Windows
// tries its fixed table (from LocalAppData, ProgramFiles and ProgramFiles(x86)), then the
// registered places of chrome.exe and msedge.exe, then the user's own Edge.
using EnvReader = std::function<std::string(const char*)>;
using RegisteredPaths = std::function<std::vector<std::string>(const std::string&)>;
std::vector<std::string> BrowserCandidates(const EnvReader& getEnv,
                                           const RegisteredPaths& registered);
std::vector<std::string> WindowsBrowserCandidates(const EnvReader& getEnv,
                                                  const RegisteredPaths& registered);

// The override when a status query on it succeeds, else the first candidate whose status query
// does not fail with "not found"; empty when none. statusOk tells whether a query succeeds;
// notFound whether it fails with not-found.
std::string ChooseBrowser(const std::string& override, const std::vector<std::string>& candidates,
                          const std::function<bool(const std::string&)>& statusOk,
                          const std::function<bool(const std::string&)>& notFound);

// The browser of this machine, or empty text.
std::string LocateBrowser();

// What the user is told of the search, as log lines: that the override names nothing there is
// (so the search went on without it), and, when no browser was found, where the launcher looked
// and that the override names one.
std::vector<std::string> BrowserSearchReport(bool found);

// Asks whether to download a browser and, on Yes, opens the download page.
void OfferBrowserDownload();

constexpr const char* kBrowserDownloadPage = "https://www.google.com/chrome/?brand=CHBD&hl=en";

// The browser's arguments (without the program itself): the default flags, the flags that keep
// the page from looking driven and the window free of warning bars, the back/forward cache off,
// "--no-sandbox" when asked, the app address, the profile directory, the window size, the window's
// class, and the request for the DevTools pipe. No "--enable-automation": its bar would tell the
// user that the window is under automated control.
std::vector<std::string> BrowserArguments(const std::string& address, const std::string& profile,
                                          std::int64_t width, std::int64_t height,
                                          const std::string& windowClass, bool noSandbox);

// The arguments (without the program) that ask the browser already running on the profile for
// another app window on the address. The running browser takes them over and warns in the new
// window as its own arguments say, so they keep the warning bar away as the first start's do.
std::vector<std::string> AnotherWindowArguments(const std::string& address,
                                                const std::string& profile, bool noSandbox);

}  // namespace windowshell
