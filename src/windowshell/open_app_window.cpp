// Opening an app window: the browser's start, its DevTools endpoint, the page target and session,
// and the page-session commands that make the page ready. Each step is an owner's; a step that
// fails leaves one clean-up, in OpenAppWindow.
#include <array>

#include "platform/platform.hpp"
#include "windowshell/browser_process.hpp"
#include "windowshell/other_windows.hpp"
#include "windowshell/page_bridge.hpp"
#include "windowshell/page_errors.hpp"
#include "windowshell/page_wiring.hpp"
#include "windowshell/window_placer.hpp"
#include "windowshell/window_shell.hpp"

namespace windowshell {
namespace {

// What the opening was asked for.
struct Opening {
  const std::string& address;
  std::int64_t width, height;
  const std::string& windowClass;
  const WindowOptions& options;
};

platform::SpawnOptions browserStart(const Opening& opening, const OtherWindows::Launch& launch) {
  std::vector<std::string> argv{launch.browser};
  const std::optional<WindowPlace>& place = opening.options.place;
  const WindowArea area = place ? place->normal : WindowArea{0, 0, opening.width, opening.height};
  // A development server's page waits for nothing in a hold: the window opens on the launcher's
  // held address and goes there once the functions are bound.
  const std::string& held = opening.options.heldStart;
  const std::string& first = held.empty() ? opening.address : held;
  for (std::string& argument : BrowserArguments(first, launch.profile, area.width, area.height,
                                                opening.windowClass, launch.noSandbox))
    argv.push_back(std::move(argument));
  // At the kept place from the start; the screen is looked at once the window is there.
  if (place)
    argv.push_back("--window-position=" + std::to_string(area.left) + "," +
                   std::to_string(area.top));
  platform::SpawnOptions options{launch.browser, argv};
  options.captureStderr = true;
  options.ownGroup = true;
  options.channelPipes = true;
  // Chromium's own drivers name the pipe this way on Windows; a browser started through a shim
  // that drops the C runtime's descriptors still finds it.
  options.channelHandlesArgument = "--remote-debugging-io-pipes=";
  return options;
}

// What a desktop program may do without asking, which the application's own origin is granted in
// every window without a prompt: the clipboard, notifications, storage the browser keeps under
// pressure, the screens' layout for placing windows, the installed fonts, keeping the screen or the
// system awake, and the keyboard and pointer locks of a full-screen program. Camera, microphone,
// location, screen capture and device access keep their prompts.
constexpr std::array kDesktopPermissions = {"clipboardReadWrite", "clipboardSanitizedWrite",
                                            "notifications",      "durableStorage",
                                            "windowManagement",   "localFonts",
                                            "wakeLockScreen",     "wakeLockSystem",
                                            "keyboardLock",       "pointerLock"};

void grantDesktopPermissions(DevToolsSession& session, const std::string& origin) {
  boost::json::array permissions;
  for (const char* permission : kDesktopPermissions) permissions.emplace_back(permission);
  if (Reply reply = session.SendCommand("Browser.grantPermissions",
                                        {{"origin", origin}, {"permissions", permissions}});
      !reply)
    platform::LogLine("grant permissions: " + reply.error().Message());
}

// The browser's events: the page target's end ends the browser and the reading; other pages come
// and go.
void routeBrowserEvents(DevToolsSession& session, std::shared_ptr<OtherWindows> others,
                        std::shared_ptr<BrowserProcess> browser) {
  session.OnBrowserEvent(
      [others = std::move(others), browser = std::move(browser), pageTarget = session.TargetId()](
          const std::string& method, const boost::json::object& params) {
        if (method == "Target.attachedToTarget") {
          others->OnPageAttached(params);
          return true;
        }
        if (method == "Fetch.requestPaused") {
          others->OnRequestPaused(params);
          return true;
        }
        if (method != "Target.targetDestroyed") return true;
        const std::string targetId = TextMember(params, "targetId");
        if (targetId != pageTarget) {
          others->OnPageGone(targetId);
          return true;
        }
        browser->End();
        return false;
      });
}

// A command of the opening, whose failure names it.
platform::Result<> openingCommand(DevToolsSession& session, const char* method,
                                  const boost::json::value& params) {
  if (Reply reply = session.SendCommand(method, params); !reply)
    return platform::Failure(method, reply.error().Message());
  return {};
}

platform::Result<> enablePage(DevToolsSession& session, bool dev, const std::string& origin) {
  grantDesktopPermissions(session, origin);
  for (const char* method : {"Page.enable", "Network.enable", "Runtime.enable", "Security.enable",
                             "Performance.enable", "Log.enable"})
    if (platform::Result<> enabled = openingCommand(session, method, nullptr); !enabled)
      return enabled;
  // In development every load, Back and Forward's too, asks the server for the files as they are.
  if (dev)
    if (platform::Result<> set =
            openingCommand(session, "Network.setCacheDisabled", {{"cacheDisabled", true}});
        !set)
      return set;
  return openingCommand(session, "Target.setAutoAttach",
                        {{"autoAttach", true}, {"waitForDebuggerOnStart", false}});
}

// The opening's steps once the profile is there; what a failed one leaves is its caller's to clean
// up.
platform::Result<std::unique_ptr<WindowShell>> openWindow(
    const Opening& opening, const std::shared_ptr<BrowserProcess>& browser,
    const std::shared_ptr<StartPageGate>& startPage) {
  const std::string program = LocateBrowser();
  if (program.empty()) return platform::Failed("cannot find a browser");
  const OtherWindows::Launch launch{program,
                                    browser->ProfilePath(),
                                    OriginOf(opening.address),
                                    platform::RunningAsAdministrator(),
                                    {ApplicationBase(opening.address), opening.options.dev}};
  if (platform::Result<> started = browser->Start(browserStart(opening, launch)); !started)
    return started.error();
  startPage->StartCap();
  // While the browser starts: what launchers killed before their end have left.
  RemoveAbandonedProfiles();

  const std::shared_ptr<DevToolsSession> session = browser->Session();
  if (platform::Result<> attached = session->AttachToPage(); !attached) return attached.error();
  if (!opening.options.heldStart.empty()) startPage->NavigateAtRelease(session, opening.address);
  const auto bridge = std::make_shared<PageBridge>(session, launch.origin);
  const auto others = std::make_shared<OtherWindows>(session, bridge, launch);
  routeBrowserEvents(*session, others, browser);
  WirePage(session, bridge, others, launch.logging);
  session->OnIdle([bridge, others] {
    bridge->SendReplies();
    others->SendReplies();
  });
  session->StartReading();

  const auto placer = std::make_shared<WindowPlacer>(session);
  auto window = std::make_unique<WindowShell>(
      WindowShell::Parts{browser, startPage, session, bridge, others, placer});
  if (platform::Result<> enabled = enablePage(*session, opening.options.dev, launch.origin);
      !enabled)
    return enabled.error();
  if (platform::Result<> found = placer->FindWindow(); !found) return found.error();
  others->Watch();
  // A window that cannot be placed is still a window.
  if (const std::optional<WindowPlace>& place = opening.options.place)
    if (platform::Result<> placed = placer->Place(*place, opening.width, opening.height); !placed)
      platform::LogLine("place window: " + placed.error().Message());
  return window;
}

}  // namespace

OpenResult OpenAppWindow(const std::string& address, std::int64_t width, std::int64_t height,
                         const std::string& windowClass, std::shared_ptr<StartPageHold> startPage,
                         const WindowOptions& windowOptions) {
  const auto gate = std::make_shared<StartPageGate>(std::move(startPage));
  platform::Result<std::shared_ptr<BrowserProcess>> browser =
      BrowserProcess::WithProfile(windowOptions.profile, [gate] { gate->Release(); });
  if (!browser) {
    gate->Release();
    return {browser.error()};
  }
  // A stop request from here on ends the browser; the opening then fails and cleans up.
  platform::OnInterrupt([browser = *browser] { browser->Interrupt(); });
  platform::Result<std::unique_ptr<WindowShell>> window =
      openWindow({address, width, height, windowClass, windowOptions}, *browser, gate);
  if (window) return {std::move(window)};
  // The one clean-up of a failed opening.
  (*browser)->GiveUp();
  return {window.error(), (*browser)->Interrupted()};
}

}  // namespace windowshell
