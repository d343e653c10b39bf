// The standard streams and local time on POSIX.
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/backend.hpp"
#include "platform/output.hpp"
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

namespace {

// A write of up to PIPE_BUF bytes to a stream that polls writable does not wait: a pipe has that
// room free, a terminal has room and next to nothing in its buffer, a file always takes it.
bool takesNow(int stream, std::size_t bytes) {
  pollfd ready{stream, POLLOUT, 0};
  return bytes <= PIPE_BUF && ::poll(&ready, 1, 0) == 1;
}

}  // namespace

bool StandardErrorTakesNow(std::size_t bytes) {
  return takesNow(STDERR_FILENO, bytes);
}

bool StandardOutputTakesNow(std::size_t bytes) {
  return takesNow(STDOUT_FILENO, bytes);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseStartingConsole() {}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace platform
