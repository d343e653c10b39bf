/*
 * Moves, restores and watches one browser window by sending DevTools commands and reading their
 * JSON replies. FindWindow has to succeed before the window's bounds are read or set, since those
 * commands carry the id it stores; PlaceBeside calls it itself. Both ways of placing end in
 * setArea, which records the area once the browser has accepted it. The thread started by Follow
 * then updates the same record, and LastPlace copies it out.
 */
#include "windowshell/window_placer.hpp"

#include "platform/platform.hpp"

namespace windowshell {
namespace {

// How often the window's place is asked for while it is followed.
constexpr std::chrono::milliseconds kFollowInterval{500};

// The screen's area that windows may take (without the task bar), as the page sees it.
constexpr const char* kScreenArea =
    "[screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]";

std::optional<WindowArea> areaOf(const boost::json::value& value) {
  const boost::json::array* numbers = value.if_array();
  if (!numbers || numbers->size() != 4) return std::nullopt;
  std::int64_t parts[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!(*numbers)[i].is_number()) return std::nullopt;
    // The page may give fractions or whole numbers; both are read as double and cut toward zero,
    // so 1535.5 becomes 1535.
    parts[i] = static_cast<std::int64_t>((*numbers)[i].to_number<double>());
  }
  return WindowArea{parts[0], parts[1], parts[2], parts[3]};
}

const boost::json::object kNoObject;

// Returns a reference into the value, or to the shared empty object when it is no object, so
// callers keep the reply in a local for as long as they use the result.
const boost::json::object& objectOf(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  return object ? *object : kNoObject;
}

}  // namespace

platform::Result<> WindowPlacer::FindWindow() {
  boost::json::object target;
  target["targetId"] = session_->TargetId();
  const Reply reply = session_->SendCommand("Browser.getWindowForTarget", target);
  if (!reply) return platform::Failure("Browser.getWindowForTarget", reply.error().Message());
  common::MutexLock guard(lock_);
  windowId_ = IntegerMember(objectOf(*reply), "windowId");
  return {};
}

std::int64_t WindowPlacer::windowId() const {
  common::MutexLock guard(lock_);
  return windowId_;
}

std::optional<std::pair<WindowArea, std::string>> WindowPlacer::currentBounds() {
  boost::json::object params;
  params["windowId"] = windowId();
  const Reply reply = session_->SendCommand("Browser.getWindowBounds", params);
  if (!reply) return std::nullopt;
  const boost::json::object* bounds = ObjectMember(objectOf(*reply), "bounds");
  if (!bounds) return std::nullopt;
  return std::pair{WindowArea{IntegerMember(*bounds, "left"), IntegerMember(*bounds, "top"),
                              IntegerMember(*bounds, "width"), IntegerMember(*bounds, "height")},
                   TextMember(*bounds, "windowState")};
}

platform::Result<> WindowPlacer::setBounds(const boost::json::object& bounds) {
  boost::json::object params;
  params["windowId"] = windowId();
  params["bounds"] = bounds;
  if (Reply reply = session_->SendCommand("Browser.setWindowBounds", params); !reply)
    return reply.error();
  return {};
}

platform::Result<WindowArea> WindowPlacer::screenArea() {
  boost::json::object evaluate;
  evaluate["expression"] = kScreenArea;
  evaluate["returnByValue"] = true;
  const Reply reply = session_->SendCommand("Runtime.evaluate", evaluate);
  if (!reply) return reply.error();
  const std::optional<WindowArea> screen = areaOf(*reply);
  if (!screen) return platform::Failed("the browser gave no screen area");
  return *screen;
}

platform::Result<> WindowPlacer::setArea(const WindowArea& area) {
  boost::json::object bounds;
  bounds["left"] = area.left;
  bounds["top"] = area.top;
  bounds["width"] = area.width;
  bounds["height"] = area.height;
  // setBounds takes lock_ itself through windowId(), so it runs before the guard. A refused move
  // leaves the earlier place_ as it was.
  if (platform::Result<> placed = setBounds(bounds); !placed) return placed;
  common::MutexLock guard(lock_);
  place_ = WindowPlace{area, WindowState::Normal};
  return {};
}

platform::Result<> WindowPlacer::Place(const WindowPlace& kept, std::int64_t width,
                                       std::int64_t height) {
  const platform::Result<WindowArea> screen = screenArea();
  if (!screen) return screen.error();
  const std::optional<WindowArea> onScreen = PlaceOnScreens(kept.normal, {*screen});
  // Centred when the kept area is out of reach: a 1200 by 800 window on a 1920 by 1040 screen at
  // 0, 0 goes to left 360, top 120. A window wider than the screen sticks out equally on both
  // sides.
  const WindowArea area =
      onScreen.value_or(WindowArea{screen->left + (screen->width - width) / 2,
                                   screen->top + (screen->height - height) / 2, width, height});
  if (platform::Result<> placed = setArea(area); !placed) return placed;
  // A window that had to be centred stays normal, whatever state was kept.
  if (!onScreen || kept.state == WindowState::Normal) return {};
  // The state goes in a second command because the protocol does not let maximized or fullscreen
  // be combined with a position or size. Sending the area first also gives the browser the bounds
  // to return to when the user leaves that state.
  boost::json::object state;
  state["windowState"] = StateName(kept.state);
  return setBounds(state);
}

// Everything is read from the opener before this window is touched, so a failure there leaves this
// window where it is.
platform::Result<> WindowPlacer::PlaceBeside(WindowPlacer& opener, const AskedSize& asked) {
  if (platform::Result<> found = opener.FindWindow(); !found) return found;
  const auto openerBounds = opener.currentBounds();
  if (!openerBounds) return platform::Failed("the browser gave no place of the opener's window");
  const platform::Result<WindowArea> workArea = opener.screenArea();
  if (!workArea) return workArea.error();
  if (platform::Result<> found = FindWindow(); !found) return found;
  return setArea(CascadeFrom(openerBounds->first, *workArea, asked));
}

platform::Result<> WindowPlacer::BringToFront() {
  const auto bounds = currentBounds();
  // Unreadable bounds are no reason to stop: the window is then brought to the front without a
  // restore.
  if (bounds && bounds->second == "minimized") {
    boost::json::object restored;
    restored["windowState"] = "normal";
    if (platform::Result<> done = setBounds(restored); !done) return done;
  }
  if (Reply reply = session_->SendCommand("Page.bringToFront", nullptr); !reply)
    return reply.error();
  return {};
}

void WindowPlacer::Follow(std::shared_ptr<BrowserProcess> browser) {
  platform::StartThread([self = shared_from_this(), browser = std::move(browser)] {
    // The wait is also the pause between questions: it ends early, and the loop with it, when the
    // browser closes. A failed read only skips its round.
    while (!browser->WaitClosedFor(kFollowInterval)) {
      const auto bounds = self->currentBounds();
      if (!bounds) continue;
      const auto& [area, stateName] = *bounds;
      // "minimized" has no WindowState, so such a round changes nothing and the place seen before
      // stays.
      if (const std::optional<WindowState> seen = StateNamed(stateName)) self->follow(area, *seen);
    }
  });
}

void WindowPlacer::follow(const WindowArea& area, WindowState seen) {
  common::MutexLock guard(lock_);
  // For example, a window seen normal at 100, 80 and then maximized at 0, 0 keeps 100, 80 as its
  // normal area and only its state changes.
  if (seen == WindowState::Normal || !place_)
    place_ = WindowPlace{area, seen};
  else
    place_->state = seen;
}

std::optional<WindowPlace> WindowPlacer::LastPlace() const {
  common::MutexLock guard(lock_);
  return place_;
}

}  // namespace windowshell
