// The standard streams and local time on Windows. A program of the GUI subsystem started from the
// desktop has no standard streams: its lines are dropped.
#include <windows.h>

#include <algorithm>

#include "platform/backend.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

bool WriteAll(void* handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool WriteToStandardError(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle && handle != INVALID_HANDLE_VALUE && WriteAll(handle, text);
}

bool WriteToStandardOutput(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return handle && handle != INVALID_HANDLE_VALUE && WriteAll(handle, text);
}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_s(&local, &seconds);
  return local;
}

// Whether a pipe's reader has stopped cannot be told here: every text goes through the writer.
bool StandardErrorTakesNow(std::size_t) {
  return false;
}

bool StandardOutputTakesNow(std::size_t) {
  return false;
}

}  // namespace platform
