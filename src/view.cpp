#include "view.hpp"

#include <atomic>
#include <ctime>
#include <memory>
#include <sstream>

#include "kiroapi.hpp"
#include "kiroapi_files.hpp"
#include "kiroapi_run.hpp"
#include "platform/platform.hpp"
#include "server.hpp"
#include "windowshell/page_bridge.hpp"

static_assert(kLongestText >= 3 * windowshell::kMaxCallRecordUnits,
              "a load must read back whatever a page's save can write");

std::string GetIndexPageURL() {
  // The token, new at every start, is what the held start page is asked for by: another local
  // program cannot guess it and take the hold meant for the window.
  const platform::Result<std::string> token = platform::SecureRandomToken(kStartPageTokenBytes);
  if (!token) platform::FatalStop("start page token: " + token.error().Message());
  std::ostringstream url;
  url << "http://127.0.0.1:" << GlobalInfo->Port << "/webapp/index.html?time=" << std::hex
      << static_cast<std::int64_t>(std::time(nullptr)) << "&token=" << *token;
  return url.str();
}

platform::Result<> BindApi(windowshell::WindowShell& window) {
  using windowshell::CallDispatch;
  platform::Result<> first;
  const auto keepFirst = [&first](platform::Result<> bound) {
    if (!bound && first) first = std::move(bound);
  };
  keepFirst(
      window.BindFunction("Kiroapi_save", &Kiroapi_save, CallDispatch::BlockingInOrderPerName));
  keepFirst(
      window.BindFunction("Kiroapi_load", &Kiroapi_load, CallDispatch::BlockingInOrderPerName));
  keepFirst(window.BindFunction("Kiroapi_files", &Kiroapi_files, CallDispatch::Blocking));
  keepFirst(window.BindFunction("Kiroapi_exec", &Kiroapi_exec, CallDispatch::LongRunning));
  keepFirst(window.BindFunction("Kiroapi_getenv", &Kiroapi_getenv, CallDispatch::Immediate));
  keepFirst(window.BindFunction("Kiroapi_setenv", &Kiroapi_setenv, CallDispatch::Immediate));
  keepFirst(window.BindFunction("Kiroapi_envlist", &Kiroapi_envlist, CallDispatch::Immediate));
  // A function that tells its page nothing before it settles.
  const auto plain = [](windowshell::CallAdapter adapter) -> windowshell::ProgressingCallAdapter {
    return
        [adapter = std::move(adapter)](const boost::json::array& args,
                                       const windowshell::CallProgress&) { return adapter(args); };
  };
  keepFirst(window.BindProgressingFunction(kRunControlFunction, plain(&RunControlCall),
                                           CallDispatch::Immediate, RunPageScript()));
  keepFirst(window.BindProgressingFunction(kRunFunction, &RunProgramCall, CallDispatch::LongRunning,
                                           RunPageScript()));
  // The file functions: a dialog waits for the user, and the desktop's opener for the desktop; a
  // read and a write of one path go in the order they came.
  SetDialogOwner(window.BrowserProcessId());
  keepFirst(
      window.BindProgressingFunction("Kiroapi_choose", &ChooseCall, CallDispatch::LongRunning));
  keepFirst(window.BindProgressingFunction("Kiroapi_readFile", plain(&ReadFileCall),
                                           CallDispatch::BlockingInOrderPerName));
  keepFirst(window.BindProgressingFunction("Kiroapi_writeFile", plain(&WriteFileCall),
                                           CallDispatch::BlockingInOrderPerName));
  keepFirst(
      window.BindProgressingFunction("Kiroapi_open", plain(&OpenCall), CallDispatch::LongRunning));
  return first;
}

namespace {

// Each application's windows are its own on the desktop: named by its id, else by its title.
std::string windowClassOf(const IndexInfo& info) {
  if (!info.AppId.empty()) return info.AppId;
  return info.Title.empty() ? IndexInfo().Title : info.Title;
}

// The start page's answer, which the launcher's server keeps back until the window releases it.
class ServedStartPage : public windowshell::StartPageHold {
 public:
  explicit ServedStartPage(http::RequestHold& hold) : hold_(hold) {}
  void Release() override { hold_.Release(); }

 private:
  http::RequestHold& hold_;
};

// Binds the functions, shows the start page and waits until the window has gone. The window is
// released on every way out, also when binding throws; the programs the page started end with it.
void runWindow(windowshell::WindowShell& window, const IndexInfo& info,
               platform::InstanceChannel* instance, std::atomic<bool>& askedWhileOpening,
               const DevMode& dev) {
  struct Release {
    windowshell::WindowShell& window;
    platform::InstanceChannel* instance;
    const IndexInfo& info;
    ~Release() {
      if (instance) instance->OnRequest(nullptr);
      EndRunningPrograms();
      if (platform::Result<> closed = window.CloseWindow(); !closed)
        platform::LogLine(closed.error().Message());
      if (const auto place = window.LastPlace(); place && info.RememberWindow)
        if (platform::Result<> saved = SaveWindowRecord(info.AppId, *place); !saved)
          platform::LogLine("keep the window's place: " + saved.error().Message());
    }
  } release{window, instance, info};
  if (info.RememberWindow) window.FollowPlace();
  if (instance) {
    const auto bringForward = [&window] {
      if (platform::Result<> front = window.BringToFront(); !front)
        platform::LogLine("bring to front: " + front.error().Message());
    };
    instance->OnRequest([bringForward] {
      platform::LogLine("another start of this application asked for its window");
      bringForward();
    });
    // A start that asked while the window was opening comes forward now that there is one.
    if (askedWhileOpening.exchange(false)) bringForward();
  }
  // Ctrl+C or a stop request ends the browser, and the window is released as when the user closes
  // it.
  platform::OnInterrupt(window.BrowserEnder());
  // The page is shown all the same: what was bound works.
  if (platform::Result<> bound = BindApi(window); !bound)
    platform::LogLine("bind: " + bound.error().Message());
  window.ShowStartPage();
  if (dev.on && dev.server.empty()) {
    const std::string folder = platform::JoinPath({GetBokanPath(), "webapp"});
    if (platform::Result<> watching = StartLiveReload(folder, window.Reloader()); !watching)
      platform::LogLine("live reload: " + watching.error().Message());
  }
  window.Closed();
}

}  // namespace

void ShowBrowser(const IndexInfo& info, http::RequestHold& startPage,
                 const std::optional<WindowRecord>& place, platform::InstanceChannel* instance,
                 const DevMode& dev) {
  const bool found = !windowshell::LocateBrowser().empty();
  for (const std::string& line : windowshell::BrowserSearchReport(found)) platform::LogLine(line);
  if (!found) {
    windowshell::OfferBrowserDownload();
    platform::FatalStop("cannot find chrome app");
  }
  // Until the window is there, a later start is answered and remembered.
  static std::atomic<bool> askedWhileOpening{false};
  if (instance)
    instance->OnRequest([] {
      platform::LogLine("another start of this application asked for its window");
      askedWhileOpening = true;
    });
  // A development server's page is not the launcher's to hold: the window waits on the held start
  // page instead and goes to the server's at the release.
  const std::string startAddress = GetIndexPageURL();
  startPage.Arm(startAddress);
  const std::string address = dev.server.empty() ? startAddress : dev.server;
  windowshell::WindowOptions options;
  options.dev = dev.on;
  if (!dev.server.empty()) options.heldStart = startAddress;
  if (info.KeepBrowserData) options.profile = GetLauncherEntryPath("profile");
  if (info.RememberWindow) options.place = place;
  windowshell::OpenResult opened =
      windowshell::OpenAppWindow(address, info.Width, info.Height, windowClassOf(info),
                                 std::make_shared<ServedStartPage>(startPage), options);
  // A stop request while the window opened has ended the browser and removed its profile.
  if (!opened.window && opened.interrupted) return;
  if (!opened.window) {
    platform::LogLine("open window: " + opened.window.error().Message());
    platform::FatalStop("cannot open browser");
  }
  runWindow(**opened.window, info, instance, askedWhileOpening, dev);
}
