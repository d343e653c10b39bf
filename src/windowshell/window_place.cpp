/*
 * Decides from the overlap along each axis whether a stored area is still reachable on a screen,
 * and maps window states to protocol names and back through one table.
 */
#include "windowshell/window_place.hpp"

#include <algorithm>
#include <utility>

namespace windowshell {
namespace {

// How much of the window must lie on a screen, each way, for the user to reach and move it.
constexpr std::int64_t kReachable = 64;

constexpr std::pair<WindowState, std::string_view> kStateNames[] = {
    {WindowState::Normal, "normal"},
    {WindowState::Maximized, "maximized"},
    {WindowState::Fullscreen, "fullscreen"},
};

std::int64_t overlap(std::int64_t start1, std::int64_t length1, std::int64_t start2,
                     std::int64_t length2) {
  // Negative when the two stretches lie apart, so such a window fails the test in PlaceOnScreens.
  return std::min(start1 + length1, start2 + length2) - std::max(start1, start2);
}

}  // namespace

std::string_view StateName(WindowState state) {
  for (const auto& [known, name] : kStateNames)
    if (known == state) return name;
  return "normal";
}

std::optional<WindowState> StateNamed(std::string_view name) {
  for (const auto& [known, knownName] : kStateNames)
    if (knownName == name) return known;
  return std::nullopt;
}

std::optional<WindowArea> PlaceOnScreens(const WindowArea& stored,
                                         const std::vector<WindowArea>& screens) {
  for (const WindowArea& screen : screens) {
    const std::int64_t across = overlap(stored.left, stored.width, screen.left, screen.width);
    const std::int64_t down = overlap(stored.top, stored.height, screen.top, screen.height);
    // A window narrower or lower than kReachable must lie wholly on the screen that way. On a
    // screen from 0 to 1920, an 800 wide window at left 1856 overlaps by 64 and passes; at 1857 it
    // fails.
    if (across >= std::min(kReachable, stored.width) && down >= std::min(kReachable, stored.height))
      return stored;
  }
  return std::nullopt;
}

}  // namespace windowshell
