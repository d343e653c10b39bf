#include "platform/platform.hpp"
#include "windowshell/browser.hpp"

namespace windowshell {

std::vector<std::string> WindowsBrowserCandidates(const EnvReader& getEnv,
                                                  const RegisteredPaths& registered) {
  const std::string localAppData = getEnv("LocalAppData");
  const std::string programFiles = getEnv("ProgramFiles");
  const std::string programFilesX86 = getEnv("ProgramFiles(x86)");
  std::vector<std::string> candidates = {
      localAppData + "/Google/Chrome/Application/chrome.exe",
      programFiles + "/Google/Chrome/Application/chrome.exe",
      programFilesX86 + "/Google/Chrome/Application/chrome.exe",
      localAppData + "/Chromium/Application/chrome.exe",
      programFiles + "/Chromium/Application/chrome.exe",
      programFilesX86 + "/Chromium/Application/chrome.exe",
      programFilesX86 + "/Microsoft/Edge/Application/msedge.exe",
  };
  // A browser installed to a folder of the user's choice is found where its installer registered
  // it; Edge installed for one user lives in that user's own folder.
  for (const char* program : {"chrome.exe", "msedge.exe"})
    for (std::string& path : registered(program)) candidates.push_back(std::move(path));
  candidates.push_back(localAppData + "/Microsoft/Edge/Application/msedge.exe");
  return candidates;
}

std::vector<std::string> BrowserCandidates(const EnvReader& getEnv,
                                           const RegisteredPaths& registered) {
  if (platform::kWindows) return WindowsBrowserCandidates(getEnv, registered);
  return {
      "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/usr/bin/chromium",
      "/usr/bin/chromium-browser",     "/snap/bin/chromium",     "/usr/bin/microsoft-edge-stable",
      "/usr/bin/microsoft-edge",
  };
}

std::string ChooseBrowser(const std::string& override, const std::vector<std::string>& candidates,
                          const std::function<bool(const std::string&)>& statusOk,
                          const std::function<bool(const std::string&)>& notFound) {
  if (!override.empty() && statusOk(override)) return override;
  for (const std::string& candidate : candidates)
    if (!notFound(candidate)) return candidate;
  return {};
}

namespace {

std::string envOrEmpty(const char* name) {
  return platform::GetEnvOrEmpty(name);
}

}  // namespace

std::string LocateBrowser() {
  return ChooseBrowser(
      platform::GetEnvOrEmpty(kBrowserOverride),
      BrowserCandidates(envOrEmpty, platform::RegisteredProgramPaths),
      [](const std::string& path) { return platform::Stat(path).has_value(); },
      [](const std::string& path) { return !platform::Exists(path); });
}

std::vector<std::string> BrowserSearchReport(bool found) {
  std::vector<std::string> lines;
  const std::string override = platform::GetEnvOrEmpty(kBrowserOverride);
  if (!override.empty()) {
    if (const platform::Result<platform::FileStatus> status = platform::Stat(override); !status)
      lines.push_back(std::string(kBrowserOverride) + " names no browser that can be run (" +
                      status.error().Message() + "); the usual places are searched");
  }
  if (!found) {
    std::string places;
    for (const std::string& candidate :
         BrowserCandidates(envOrEmpty, platform::RegisteredProgramPaths))
      places += (places.empty() ? "" : ", ") + candidate;
    lines.push_back("no browser found; looked in " + places + "; " + kBrowserOverride +
                    "=/path/to/browser names the one to use");
  }
  return lines;
}

void OfferBrowserDownload() {
  if (!platform::AskYesNo("Chrome not found",
                          "No Chrome/Chromium installation was found. Would you like to download "
                          "and install it now?"))
    return;
  platform::OpenAddress(kBrowserDownloadPage);
}

}  // namespace windowshell
