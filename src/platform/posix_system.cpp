// The system's handles and errors on POSIX.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/backend.hpp"
#include "platform/posix_internal.hpp"
#include "platform/system.hpp"

namespace platform {

const SystemErrorCodes& ErrorCodesOfTheSystem() {
  static const SystemErrorCodes codes{{ENOENT, ENOTDIR}, {EACCES, EPERM}, {EINVAL}, {ENAMETOOLONG}};
  return codes;
}

void GiveLargeBlocksBackWhenFreed() {
#ifdef __GLIBC__
  // A threshold set once stays put: the library no longer raises it after each large free.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

std::string SystemError::Message() const {
  char buffer[256];
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

SystemError LastSystemError() {
  return {errno};
}

void FileHandleTraits::Close(NativeHandle handle) {
  ::close(handle);
}

void SocketTraits::Close(NativeSocket socket) {
  ::close(socket);
}

void CloseHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

}  // namespace platform
