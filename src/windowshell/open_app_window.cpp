// Opening an app window: the browser's start, its DevTools endpoint, the page target and session,
// and the page-session commands that make the page ready.
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {
namespace {

// The last of what the browser wrote to standard error, told when it ends before its window is
// ready: its own words on why it could not start.
class ErrorTail {
 public:
  void Append(std::string_view text) {
    std::lock_guard guard(lock_);
    text_.append(text);
    if (text_.size() > kKept) text_.erase(0, text_.size() - kKept);
  }
  void End() {
    std::lock_guard guard(lock_);
    ended_ = true;
    endedSignal_.notify_all();
  }
  // Each whole line kept, as a log line of its own, once the stream has ended or a moment has
  // passed (a helper process of the browser may hold it open longer).
  void Tell() {
    std::unique_lock guard(lock_);
    endedSignal_.wait_for(guard, kPatience, [this] { return ended_; });
    size_t start = text_.size() < kKept ? 0 : text_.find('\n') + 1;
    while (start < text_.size()) {
      size_t end = text_.find('\n', start);
      if (end == std::string::npos) end = text_.size();
      if (end > start) platform::LogLine("browser: " + text_.substr(start, end - start));
      start = end + 1;
    }
  }

 private:
  static constexpr size_t kKept = 2048;
  static constexpr std::chrono::milliseconds kPatience{500};
  std::mutex lock_;
  std::condition_variable endedSignal_;
  std::string text_;
  bool ended_ = false;
};

// Reads standard error so the browser never stalls on a full pipe, keeping its last lines.
void drainInBackground(platform::Pipe errors, std::shared_ptr<ErrorTail> tail) {
  // The thread owns the pipe's end and shares the tail: it ends when the browser and its helpers
  // have closed theirs, or with the process.
  platform::StartThread([errors = std::move(errors), tail = std::move(tail)] {
    char buffer[4096];
    for (size_t n; (n = errors.Read(buffer, sizeof buffer)) > 0;)
      tail->Append(std::string_view(buffer, n));
    tail->End();
  });
}

// What a desktop program may do without asking, which the application's own origin is granted in
// every window without a prompt: the clipboard, notifications, storage the browser keeps under
// pressure, the screens' layout for placing windows, the installed fonts, keeping the screen or the
// system awake, and the keyboard and pointer locks of a full-screen program. Camera, microphone,
// location, screen capture and device access keep their prompts; frames of other origins get none
// of these.
constexpr std::array kDesktopPermissions = {"clipboardReadWrite", "clipboardSanitizedWrite",
                                            "notifications",      "durableStorage",
                                            "windowManagement",   "localFonts",
                                            "wakeLockScreen",     "wakeLockSystem",
                                            "keyboardLock",       "pointerLock"};

void grantDesktopPermissions(WindowShell& window, const std::string& origin) {
  boost::json::array permissions;
  for (const char* permission : kDesktopPermissions) permissions.emplace_back(permission);
  if (Reply reply = window.SendCommand("Browser.grantPermissions",
                                       {{"origin", origin}, {"permissions", permissions}});
      !reply)
    platform::LogLine("grant permissions: " + reply.error().Message());
}

platform::Result<> enablePage(WindowShell& window, WindowShell::State& state,
                              const std::string& origin) {
  grantDesktopPermissions(window, origin);
  for (const char* method : {"Page.enable", "Network.enable", "Runtime.enable", "Security.enable",
                             "Performance.enable", "Log.enable"}) {
    if (Reply reply = window.SendCommand(method, nullptr); !reply) return reply.error();
  }
  boost::json::object autoAttach;
  autoAttach["autoAttach"] = true;
  autoAttach["waitForDebuggerOnStart"] = false;
  if (Reply reply = window.SendCommand("Target.setAutoAttach", autoAttach); !reply)
    return reply.error();
  boost::json::object target;
  target["targetId"] = state.session->TargetId();
  const Reply reply = window.SendCommand("Browser.getWindowForTarget", target);
  if (!reply) return reply.error();
  state.windowId = IntegerMember(ParseObject(*reply), "windowId");
  state.others->Watch();
  return {};
}

}  // namespace

OpenResult OpenAppWindow(const std::string& address, std::int64_t width, std::int64_t height,
                         const std::string& windowClass, std::shared_ptr<StartPageHold> startPage,
                         const WindowOptions& windowOptions) {
  auto state = std::make_shared<WindowShell::State>();
  state->startPageHold = std::move(startPage);
  if (windowOptions.profile.empty()) {
    platform::Result<Profile> created = MakeProfile();
    if (!created) {
      platform::LogLine(created.error().Message());
      state->releaseStartPage();
      return {platform::Failed("cannot create a temporary profile directory")};
    }
    state->profile = std::move(*created);
  } else {
    state->profile.path = windowOptions.profile;
    state->temporaryProfile = false;
    // A kept profile lies in the user's store, which is the user's alone.
    if (platform::Result<> made =
            platform::CreateDirectories(state->profile.path, platform::Access::OwnerOnly);
        !made && !platform::Exists(state->profile.path)) {
      state->releaseStartPage();
      return {made.error()};
    }
    platform::Result<platform::FileHandle> held = HoldKeptProfile(state->profile.path);
    if (!held) {
      state->releaseStartPage();
      return {held.error()};
    }
    state->profile.lock = std::move(*held);
  }
  // A stop request from here on ends the browser; the opening then fails and cleans up.
  platform::OnInterrupt([state] {
    {
      std::lock_guard guard(state->processLock);
      state->interrupted = true;
    }
    state->endBrowser();
  });
  const auto errorTail = std::make_shared<ErrorTail>();
  const auto giveUp = [&](platform::Failure failure) {
    state->releaseStartPage();
    if (state->browser) {
      state->endBrowser();
      state->closed.Wait();
      bool interrupted;
      {
        std::lock_guard guard(state->processLock);
        interrupted = state->interrupted;
      }
      if (!interrupted) errorTail->Tell();
    }
    if (!state->temporaryProfile) {
      AwaitProfileWriters(state->browser);
    } else if (platform::Result<> removed = RemoveProfile(state->profile, state->browser);
               !removed) {
      platform::LogLine(removed.error().Message());
    }
    std::lock_guard guard(state->processLock);
    return OpenResult{std::move(failure), state->interrupted};
  };

  const std::string browser = LocateBrowser();
  if (browser.empty()) return giveUp(platform::Failed("cannot find a browser"));
  const OtherWindows::Launch launch{browser, state->profile.path, OriginOf(address),
                                    platform::RunningAsAdministrator()};
  std::vector<std::string> argv{browser};
  const WindowArea opening =
      windowOptions.place ? windowOptions.place->normal : WindowArea{0, 0, width, height};
  for (std::string& argument : BrowserArguments(address, state->profile.path, opening.width,
                                                opening.height, windowClass, launch.noSandbox))
    argv.push_back(std::move(argument));
  // At the kept place from the start; the screen is looked at once the window is there.
  if (windowOptions.place)
    argv.push_back("--window-position=" + std::to_string(opening.left) + "," +
                   std::to_string(opening.top));
  platform::SpawnOptions options{browser, argv};
  options.captureStderr = true;
  options.ownGroup = true;
  options.channelPipes = true;
  // Chromium's own drivers name the pipe this way on Windows; a browser started through a shim
  // that drops the C runtime's descriptors still finds it.
  options.channelHandlesArgument = "--remote-debugging-io-pipes=";
  platform::Result<platform::Process> spawned = platform::Failed("interrupted");
  {
    std::lock_guard guard(state->processLock);
    if (!state->interrupted) spawned = platform::Spawn(options);
    if (spawned) {
      state->browser = std::move(*spawned);
      state->session = std::make_shared<DevToolsSession>(std::make_unique<DevToolsPipe>(
          std::move(state->browser.channelIn), std::move(state->browser.channelOut)));
      drainInBackground(std::move(state->browser.errors), errorTail);
    }
  }
  if (!spawned) return giveUp(spawned.error());
  state->startStartPageCap();
  state->startWatcher();
  // While the browser starts: what launchers killed before their end have left.
  RemoveAbandonedProfiles();

  DevToolsSession& session = *state->session;
  if (platform::Result<> attached = session.AttachToPage(); !attached)
    return giveUp(attached.error());
  state->bridge = std::make_shared<PageBridge>(state->session, launch.origin);
  state->others = std::make_shared<OtherWindows>(state->session, state->bridge, launch);
  session.OnBrowserEvent([state](const std::string& method, const boost::json::object& params) {
    return state->onBrowserEvent(method, params);
  });
  session.OnPageEvent([sessionId = session.SessionId()](
                          const std::string& method, const boost::json::object&,
                          const std::string& text) { LogPageConsole(method, text, sessionId); });
  session.OnPageEvent(
      [bridge = state->bridge](const std::string& method, const boost::json::object& params,
                               const std::string&) { bridge->OnPageEvent(method, params); });
  session.OnPageEvent(
      [others = std::weak_ptr<OtherWindows>(state->others), targetId = session.TargetId()](
          const std::string& method, const boost::json::object& params, const std::string&) {
        if (const auto windows = others.lock()) windows->OnAppPageEvent(targetId, method, params);
      });
  session.OnIdle([bridge = state->bridge, others = state->others] {
    bridge->SendReplies();
    others->SendReplies();
  });
  session.StartReading();

  auto window = std::make_unique<WindowShell>(state);
  if (platform::Result<> enabled = enablePage(*window, *state, launch.origin); !enabled)
    return giveUp(enabled.error());
  // A window that cannot be placed is still a window.
  if (windowOptions.place)
    if (platform::Result<> placed = state->placeWindow(*windowOptions.place, width, height);
        !placed)
      platform::LogLine("place window: " + placed.error().Message());
  return {std::move(window)};
}

}  // namespace windowshell
