// The process environment on Windows, behind its one lock, through the W functions.
#include <windows.h>

#include <mutex>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

// Reads, sets and lists the process's variables, each function holding EnvironmentLock() across
// its system calls, so no other holder of that lock can change a value between GetEnv's two tries
// or while ListEnv copies the block. Names and values go in through Wide and come out through
// Narrow. GetEnv tells a missing variable (nullopt) from an empty one (an empty string).
std::optional<std::string> GetEnv(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring key = Wide(name);
  std::wstring value(256, L'\0');
  std::lock_guard guard(EnvironmentLock());
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // An empty value has length 0 too, so the error, cleared before the call, decides.
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // A value of 300 characters first gives 301, NUL included, then 300 in the grown buffer.
    if (length < value.size()) {
      value.resize(length);
      return Narrow(value);
    }
    value.resize(length);  // the size needed, with its terminating NUL
  }
}

Result<> SetEnv(std::string_view name, std::string_view value) {
  // The system reads up to the first NUL, so the rest would be silently cut off.
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
    return Failure("setenv", SystemError{ERROR_INVALID_PARAMETER});
  const std::wstring key = Wide(name), text = Wide(value);
  std::lock_guard guard(EnvironmentLock());
  if (!::SetEnvironmentVariableW(key.c_str(), text.c_str())) return LastSystemFailure("setenv");
  return {};
}

std::vector<std::string> ListEnv() {
  std::vector<std::string> entries;
  std::lock_guard guard(EnvironmentLock());
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return entries;
  // Each entry ends with a NUL; an empty entry ends the block.
  for (const wchar_t* entry = block; *entry; entry += std::wstring_view(entry).size() + 1)
    entries.push_back(Narrow(entry));
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace platform
