// Standard output, log lines and the fatal stop on POSIX.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

namespace {

std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string FormatLogLine(std::string_view text, std::int64_t unixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(text);
  line.push_back('\n');
  return line;
}

void LogLine(std::string_view text) {
  const std::string line = FormatLogLine(text, std::time(nullptr));
  std::lock_guard guard(logLock());
  WriteAll(STDERR_FILENO, line);  // a line that cannot be written is dropped
}

void FatalStop(std::string_view message) {
  LogLine(message);
  std::_Exit(1);
}

void PrintOut(std::string_view text) {
  WriteAll(STDOUT_FILENO, text);
}

}  // namespace platform
