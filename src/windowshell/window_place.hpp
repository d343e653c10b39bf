// A window's place on the screens, as the DevTools Protocol's window commands give and take it,
// and the rule for where a kept place may go again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace windowshell {

struct WindowArea {
  std::int64_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const WindowArea&) const = default;
};

enum class WindowState { Normal, Maximized, Fullscreen };

// The place and size the window has when it is neither maximized nor full screen, and the state
// it is in.
struct WindowPlace {
  WindowArea normal;
  WindowState state = WindowState::Normal;
  bool operator==(const WindowPlace&) const = default;
};

// The protocol's names of the states, and back; a minimized window's state is none of these.
std::string_view StateName(WindowState state);
std::optional<WindowState> StateNamed(std::string_view name);

// The stored area when enough of it lies on one of the screens for the user to reach and move
// the window; absent when it lies on none (a monitor unplugged, a smaller screen).
std::optional<WindowArea> PlaceOnScreens(const WindowArea& stored,
                                         const std::vector<WindowArea>& screens);

}  // namespace windowshell
