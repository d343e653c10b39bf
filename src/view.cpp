#include "view.hpp"

#include <ctime>
#include <sstream>

#include "kiroapi.hpp"
#include "platform/platform.hpp"

std::string GetIndexPageURL() {
  std::ostringstream url;
  url << "http://127.0.0.1:" << GlobalInfo->Port << "/webapp/index.html?time=" << std::hex
      << static_cast<std::int64_t>(std::time(nullptr));
  return url.str();
}

Outcome BindApi(windowshell::WindowShell& window) {
  window.BindFunction("Kiroapi_save", &Kiroapi_save);
  window.BindFunction("Kiroapi_load", &Kiroapi_load);
  window.BindFunction("Kiroapi_files", &Kiroapi_files);
  window.BindFunction("Kiroapi_exec", &Kiroapi_exec);
  window.BindFunction("Kiroapi_getenv", &Kiroapi_getenv);
  window.BindFunction("Kiroapi_setenv", &Kiroapi_setenv);
  return window.BindFunction("Kiroapi_envlist", &Kiroapi_envlist);
}

void ShowBrowser(const IndexInfo& info) {
  if (windowshell::LocateBrowser().empty()) {
    windowshell::OfferBrowserDownload();
    platform::FatalStop("cannot find chrome app");
  }
  windowshell::OpenResult opened =
      windowshell::OpenAppWindow(GetIndexPageURL(), "", info.Width, info.Height, {});
  if (!opened.window) platform::FatalStop("cannot open browser");
  // The window is released on every way out, also when binding throws.
  struct Release {
    windowshell::WindowShell& window;
    ~Release() { window.CloseWindow(); }
  } release{*opened.window};
  // Ctrl+C or a stop request ends the browser, and the window is released as when the user closes
  // it.
  platform::OnInterrupt(opened.window->BrowserEnder());
  BindApi(*opened.window);
  opened.window->Closed();
}
