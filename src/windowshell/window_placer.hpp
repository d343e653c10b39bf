// The window's place on the screens: put where a kept place says at the opening, followed while
// the window is open, and brought to the front when asked. Through the browser's own window
// commands (Browser.getWindowBounds, Browser.setWindowBounds, Page.bringToFront), which every
// platform's browser answers alike, rather than through each window system.
//
// Threads: the opening thread finds the window and places it; then the window's holder brings it
// to the front and reads its place, and the follower thread follows it. Another app window's
// placer and its opener's are used once, on the thread that sets the window up. One lock, lock_,
// guards the window's id and its last known place; it is never held while a command waits for its
// reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/thread_annotations.hpp"
#include "windowshell/browser_process.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/window_cascade.hpp"
#include "windowshell/window_place.hpp"

namespace windowshell {

class WindowPlacer : public std::enable_shared_from_this<WindowPlacer> {
 public:
  explicit WindowPlacer(std::shared_ptr<DevToolsSession> session) : session_(std::move(session)) {}
  WindowPlacer(const WindowPlacer&) = delete;
  WindowPlacer& operator=(const WindowPlacer&) = delete;

  // Takes the browser's id of the window that shows the page session's target.
  [[nodiscard]] platform::Result<> FindWindow() EXCLUDES(lock_);
  // Puts the window where the kept place says, or at the size in the middle of its screen when
  // that place lies on none.
  [[nodiscard]] platform::Result<> Place(const WindowPlace& kept, std::int64_t width,
                                         std::int64_t height) EXCLUDES(lock_);
  // Puts the window, found here, where another app window opens from the opener's window
  // (CascadeFrom), on the work area of the opener's screen. The opener's placer finds its window.
  [[nodiscard]] platform::Result<> PlaceBeside(WindowPlacer& opener, const AskedSize& asked)
      EXCLUDES(lock_);
  // Brings the window in front of the others with the focus, restored first when minimized.
  [[nodiscard]] platform::Result<> BringToFront();
  // From now on, asks the browser every half second where the window is, until it has closed.
  // The follower thread shares the placer and the browser until then.
  void Follow(std::shared_ptr<BrowserProcess> browser);
  // The last place seen: its normal area and its state (a minimized window keeps the state it had
  // before); absent before the first answer.
  std::optional<WindowPlace> LastPlace() const EXCLUDES(lock_);

 private:
  std::int64_t windowId() const EXCLUDES(lock_);
  // The window's place as the browser gives it now; absent when it cannot be read.
  std::optional<std::pair<WindowArea, std::string>> currentBounds();
  platform::Result<> setBounds(const boost::json::object& bounds);
  // The area of the page's screen that windows may take, as the page sees it.
  platform::Result<WindowArea> screenArea();
  // Puts the window at the area, now its place.
  platform::Result<> setArea(const WindowArea& area) EXCLUDES(lock_);
  // The browser's word on the window now: a normal window's area is its place; in another state
  // the last normal area is kept with the new state, or the area is taken as it is when no normal
  // one is known (a window opened maximized or full screen).
  void follow(const WindowArea& area, WindowState seen) EXCLUDES(lock_);

  const std::shared_ptr<DevToolsSession> session_;
  mutable common::Mutex lock_;
  std::int64_t windowId_ GUARDED_BY(lock_) = 0;
  std::optional<WindowPlace> place_ GUARDED_BY(lock_);
};

}  // namespace windowshell
