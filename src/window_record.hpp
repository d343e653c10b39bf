// The window's place, size and state, kept per application and user from one start to the next
// when the settings ask for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

struct WindowArea {
  std::int64_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const WindowArea&) const = default;
};

enum class WindowState { Normal, Maximized, Fullscreen };

// The place and size the window has when it is neither maximized nor full screen, and the state
// it was in.
struct WindowRecord {
  WindowArea normal;
  WindowState state = WindowState::Normal;
  bool operator==(const WindowRecord&) const = default;
};

// The record's stored form, a small JSON object, and back. A text that is not such an object, or
// whose place is not whole numbers with a positive size, or whose state is none of the three,
// reads as no record.
std::string WindowRecordText(const WindowRecord& record);
std::optional<WindowRecord> ReadWindowRecordText(std::string_view text);

// Where the window opens: the record's place when enough of it lies on one of the screens for the
// user to reach it; absent when it lies on none (a monitor unplugged, a smaller screen), and the
// window then opens at the configured size.
std::optional<WindowArea> PlaceOnScreens(const WindowArea& stored,
                                         const std::vector<WindowArea>& screens);

// The record of this application and user, kept beside its texts (but never one of them); absent
// when there is none or it is damaged.
std::optional<WindowRecord> LoadWindowRecord();
// Replaces the record whole: a failure leaves the earlier one as it was.
platform::Result<> SaveWindowRecord(const WindowRecord& record);
