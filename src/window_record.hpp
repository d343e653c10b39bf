// The window's place, size and state, kept per application and user from one start to the next
// when the settings ask for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "windowshell/window_place.hpp"

using windowshell::WindowArea;
using windowshell::WindowState;
using WindowRecord = windowshell::WindowPlace;

// The record's stored form, a small JSON object, and back. A text that is not such an object, or
// whose place is not whole numbers with a positive size, or whose state is none of the three,
// reads as no record.
std::string WindowRecordText(const WindowRecord& record);
std::optional<WindowRecord> ReadWindowRecordText(std::string_view text);

// The record of the application of that id and this user, kept beside its texts (but never one of
// them); absent when there is none or it is damaged. It is read as texts are: only a regular file
// of at most a kilobyte, opened without ever waiting. Read at start, before the configuration is
// published.
std::optional<WindowRecord> LoadWindowRecord(std::string_view appId);
// Replaces the record whole: a failure leaves the earlier one as it was. A record that would read
// as damaged (a side of 0, or beyond what a window can have) is refused, so the earlier one stays.
platform::Result<> SaveWindowRecord(const WindowRecord& record);
