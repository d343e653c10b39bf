// The standard streams and local time on POSIX.
#include <unistd.h>

#include <cerrno>

#include "platform/backend.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteToStandardError(std::string_view text) {
  return WriteAll(STDERR_FILENO, text);
}

bool WriteToStandardOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text);
}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace platform
