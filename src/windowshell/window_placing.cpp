// The window's place on the screens: put where a kept place says at the opening, followed while
// the window is open, and brought to the front when asked. Through the browser's own window
// commands (Browser.getWindowBounds, Browser.setWindowBounds, Page.bringToFront), which every
// platform's browser answers alike, rather than through each window system.
#include <boost/json/parse.hpp>

#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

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
    parts[i] = static_cast<std::int64_t>((*numbers)[i].to_number<double>());
  }
  return WindowArea{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

std::optional<std::pair<WindowArea, std::string>> WindowShell::State::currentBounds() {
  boost::json::object params;
  params["windowId"] = windowId;
  const Reply reply = session->SendCommand("Browser.getWindowBounds", params);
  if (!reply) return std::nullopt;
  const boost::json::object window = ParseObject(*reply);
  const boost::json::object* bounds = ObjectMember(window, "bounds");
  if (!bounds) return std::nullopt;
  return std::pair{WindowArea{IntegerMember(*bounds, "left"), IntegerMember(*bounds, "top"),
                              IntegerMember(*bounds, "width"), IntegerMember(*bounds, "height")},
                   TextMember(*bounds, "windowState")};
}

platform::Result<> WindowShell::State::setBounds(const boost::json::object& bounds) {
  boost::json::object params;
  params["windowId"] = windowId;
  params["bounds"] = bounds;
  if (Reply reply = session->SendCommand("Browser.setWindowBounds", params); !reply)
    return reply.error();
  return {};
}

platform::Result<> WindowShell::State::placeWindow(const WindowPlace& kept, std::int64_t width,
                                                   std::int64_t height) {
  boost::json::object evaluate;
  evaluate["expression"] = kScreenArea;
  evaluate["returnByValue"] = true;
  const Reply screenReply = session->SendCommand("Runtime.evaluate", evaluate);
  if (!screenReply) return screenReply.error();
  boost::json::error_code ec;
  const std::optional<WindowArea> screen = areaOf(boost::json::parse(*screenReply, ec));
  if (!screen) return platform::Failed("the browser gave no screen area");
  const std::optional<WindowArea> onScreen = PlaceOnScreens(kept.normal, {*screen});
  const WindowArea area =
      onScreen.value_or(WindowArea{screen->left + (screen->width - width) / 2,
                                   screen->top + (screen->height - height) / 2, width, height});
  boost::json::object bounds;
  bounds["left"] = area.left;
  bounds["top"] = area.top;
  bounds["width"] = area.width;
  bounds["height"] = area.height;
  if (platform::Result<> placed = setBounds(bounds); !placed) return placed;
  place.Set(WindowPlace{area, WindowState::Normal});
  if (!onScreen || kept.state == WindowState::Normal) return {};
  boost::json::object state;
  state["windowState"] = StateName(kept.state);
  return setBounds(state);
}

platform::Result<> WindowShell::BringToFront() {
  const auto bounds = state_->currentBounds();
  if (bounds && bounds->second == "minimized") {
    boost::json::object restored;
    restored["windowState"] = "normal";
    if (platform::Result<> done = state_->setBounds(restored); !done) return done;
  }
  if (Reply reply = SendCommand("Page.bringToFront", nullptr); !reply) return reply.error();
  return {};
}

void WindowShell::FollowPlace() {
  // The follower owns a share of the window's state and ends once the browser has gone.
  platform::StartThread([state = state_] {
    while (!state->closed.WaitFor(kFollowInterval)) {
      const auto bounds = state->currentBounds();
      if (!bounds) continue;
      const auto& [area, stateName] = *bounds;
      if (const std::optional<WindowState> seen = StateNamed(stateName))
        state->place.Follow(area, *seen);
    }
  });
}

std::optional<WindowPlace> WindowShell::LastPlace() const {
  return state_->place.Get();
}

}  // namespace windowshell
