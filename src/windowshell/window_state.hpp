// The window: the browser process and its profile, the opening and the closing, and the hold on
// the start page until the page's functions are bound. The DevTools session and the page bridge it
// holds are owners of their own.
//
// Threads: the opening thread fills it in; then the holder of the WindowShell calls into it, the
// watcher thread waits for the browser's exit, the session's reading thread hands it the
// browser's and the page's events, a stop request may end the browser from any thread, and the
// start page's cap may release it.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/other_windows.hpp"
#include "windowshell/page_bridge.hpp"
#include "windowshell/profile.hpp"
#include "windowshell/window_shell.hpp"

namespace windowshell {

// A one-time broadcast: every wait returns once it has fired.
class OneTimeSignal {
 public:
  // True for the call that fired it.
  bool Fire() {
    std::lock_guard guard(lock_);
    if (fired_) return false;
    fired_ = true;
    changed_.notify_all();
    return true;
  }
  bool Fired() {
    std::lock_guard guard(lock_);
    return fired_;
  }
  void Wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return fired_; });
  }
  // False when it has not fired within the time.
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, time, [this] { return fired_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool fired_ = false;
};

// The window's last known place: set where the window is put, then followed while it is open.
class FollowedPlace {
 public:
  void Set(const WindowPlace& place) {
    std::lock_guard guard(lock_);
    place_ = place;
  }
  // The browser's word on the window now: a normal window's area is its place; in another state
  // the last normal area is kept with the new state, or the area is taken as it is when no normal
  // one is known (a window opened maximized or full screen).
  void Follow(const WindowArea& area, WindowState seen) {
    std::lock_guard guard(lock_);
    if (seen == WindowState::Normal || !place_)
      place_ = WindowPlace{area, seen};
    else
      place_->state = seen;
  }
  std::optional<WindowPlace> Get() const {
    std::lock_guard guard(lock_);
    return place_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<WindowPlace> place_;
};

struct WindowShell::State : std::enable_shared_from_this<WindowShell::State> {
  Profile profile;
  bool temporaryProfile = true;  // removed at the close
  std::int64_t windowId = 0;     // the browser's id of the window, set while opening
  // The start page waits behind it until released: functions bound before the release reach its
  // first document through the new-document script alone.
  std::shared_ptr<StartPageHold> startPageHold;
  OneTimeSignal startPageReleased;
  // Where the window goes at the release, when it opened blank; set before the browser starts.
  std::string addressAtRelease;
  bool dev = false;  // set before the browser starts
  OneTimeSignal closed;

  // Held while the browser is started, ended or collected, never while waiting for its exit.
  std::mutex processLock;
  platform::Process browser;  // Collect and Terminate under processLock once the watcher runs
  bool interrupted = false;   // guarded by processLock: a stop request came while opening
  // Set with the browser, under processLock; the bridge once the session is attached.
  std::shared_ptr<DevToolsSession> session;
  std::shared_ptr<PageBridge> bridge;
  // The browser's other pages; set with the bridge.
  std::shared_ptr<OtherWindows> others;

  // Lets the start page load, once; logs why when told.
  void releaseStartPage(const std::string& logged = {});
  // Releases the start page after kStartPageCap if nothing else has, so a browser that never
  // answers still shows it.
  void startStartPageCap();
  // The window's place, followed once asked for.
  FollowedPlace place;

  void startWatcher();
  // Takes the window's id, and puts the window where the kept place says, or at the size in the
  // middle of its screen when that place lies on none.
  platform::Result<> placeWindow(const WindowPlace& kept, std::int64_t width, std::int64_t height);
  // The window's place as the browser gives it now; absent when it cannot be read.
  std::optional<std::pair<WindowArea, std::string>> currentBounds();
  platform::Result<> setBounds(const boost::json::object& bounds);
  void endBrowser();
  // The browser's events: the page target's end ends the browser and the reading; other pages
  // come and go.
  bool onBrowserEvent(const std::string& method, const boost::json::object& params);
};

}  // namespace windowshell
