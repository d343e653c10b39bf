// The system's handles and errors on Windows.
#include <windows.h>
#include <winsock2.h>

#include "platform/backend.hpp"
#include "platform/system.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

// Sorts Win32 error codes into four groups, captures the calling thread's last error as a value
// that can be turned into text, and closes files and sockets by their separate calls.
const SystemErrorCodes& ErrorCodesOfTheSystem() {
  static const SystemErrorCodes codes{
      {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH},
      {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION},
      {ERROR_INVALID_NAME, ERROR_INVALID_PARAMETER},
      {ERROR_FILENAME_EXCED_RANGE}};
  return codes;
}

void GiveLargeBlocksBackWhenFreed() {}

std::string SystemError::Message() const {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree; on failure text stays null, which LocalFree accepts.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? Narrow(std::wstring_view(text, length))
                               : "error " + std::to_string(static_cast<unsigned>(code));
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// Call this straight after the failure, since a later system call may overwrite the code.
SystemError LastSystemError() {
  return {static_cast<int>(::GetLastError())};
}

void FileHandleTraits::Close(NativeHandle handle) {
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

// A socket needs closesocket; CloseHandle would not release Winsock's state.
void SocketTraits::Close(NativeSocket socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace platform
