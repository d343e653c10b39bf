// Standard output, log lines and the fatal stop, on top of the backend's standard streams.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/backend.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

// "YYYY/MM/DD HH:MM:SS " in local time, formatted once per second and thread.
std::string_view stampOf(std::time_t seconds) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char stamp[64];
  thread_local std::size_t length = 0;
  if (seconds != cachedSecond) {
    const std::tm local = LocalTime(seconds);
    const int written =
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    length = written > 0 ? static_cast<std::size_t>(written) : 0;
    cachedSecond = seconds;
  }
  return {stamp, length};
}

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Appends the text with each control character written as \xHH, so that a text from outside (a
// requested path, a file name) can neither end its line early nor drive the terminal.
void appendEscaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!isControl(byte)) {
      line.push_back(c);
      continue;
    }
    line += "\\x";
    line.push_back(kHex[byte >> 4]);
    line.push_back(kHex[byte & 15]);
  }
}

}  // namespace

std::string FormatLogLine(std::string_view text, std::int64_t unixSeconds) {
  std::string line(stampOf(static_cast<std::time_t>(unixSeconds)));
  line.append(text);
  line.push_back('\n');
  return line;
}

void LogLine(std::string_view text) {
  LogLines({text});
}

void LogLines(std::initializer_list<std::string_view> texts) {
  const std::string_view stamp = stampOf(std::time(nullptr));
  std::string lines;
  std::size_t size = 0;
  for (const std::string_view text : texts) size += stamp.size() + text.size() + 1;
  lines.reserve(size);
  for (const std::string_view text : texts) {
    lines.append(stamp);
    appendEscaped(lines, text);
    lines.push_back('\n');
  }
  std::lock_guard guard(logLock());
  WriteToStandardError(lines);  // lines that cannot be written are dropped
}

void FatalStop(std::string_view message) {
  LogLine(message);
  std::_Exit(1);
}

void PrintOut(std::string_view text) {
  WriteToStandardOutput(text);
}

}  // namespace platform
