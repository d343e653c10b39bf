// Standard output, log lines and the fatal stop, on top of the backend's standard streams.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/thread_annotations.hpp"
#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/stream_writer.hpp"

namespace platform {

namespace {

// The standard streams, each written by a thread of its own.
StreamWriter& standardError();
StreamWriter& standardOutput();

// Log lines not yet written. Lines are queued under a short lock; writers hold a second lock from
// taking the queue until its bytes are out, so that pieces leave in the order they were queued.
struct LogQueue {
  common::Mutex writeLock;
  common::Mutex queueLock;
  std::string lines GUARDED_BY(queueLock);
};

LogQueue& logQueue() {
  static auto* const queue = new LogQueue;  // never destroyed: any thread may log to the end
  return *queue;
}

// Queued lines beyond this are written at once by the thread that adds to them.
constexpr std::size_t kMostQueuedBytes = 64 * 1024;

thread_local std::function<void()> scheduleQueuedWrite;

// Writes the queue, then the text, in one piece; lines that cannot be written are dropped.
void writeQueuedAnd(std::string_view text) {
  LogQueue& queue = logQueue();
  common::MutexLock writing(queue.writeLock);
  std::string lines;
  {
    common::MutexLock guard(queue.queueLock);
    lines.swap(queue.lines);
  }
  if (lines.empty()) return standardError().Add(text);
  lines.append(text);
  standardError().Add(lines);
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

StreamWriter& standardError() {
  static auto* const writer =
      new StreamWriter(WriteToStandardError, StandardErrorTakesNow, [](std::size_t lines) {
        return std::string(stampOf(std::time(nullptr))) + std::to_string(lines) +
               " log lines dropped: standard error did not take them\n";
      });
  return *writer;
}

StreamWriter& standardOutput() {
  static auto* const writer =
      new StreamWriter(WriteToStandardOutput, StandardOutputTakesNow, [](std::size_t lines) {
        return "\n" + std::to_string(lines) + " lines dropped: standard output did not take them\n";
      });
  return *writer;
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

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  appendEscaped(escaped, text);
  return escaped;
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
  if (!scheduleQueuedWrite) return writeQueuedAnd(lines);
  LogQueue& queue = logQueue();
  bool first, full;
  {
    common::MutexLock guard(queue.queueLock);
    first = queue.lines.empty();
    queue.lines.append(lines);
    full = queue.lines.size() >= kMostQueuedBytes;
  }
  if (full)
    WriteQueuedLogLines();
  else if (first)
    scheduleQueuedWrite();
}

void QueueLogLinesOnThisThread(std::function<void()> scheduleWrite) {
  scheduleQueuedWrite = std::move(scheduleWrite);
}

void WriteQueuedLogLines() {
  writeQueuedAnd({});
}

void EndProcess(int status) {
  WriteQueuedLogLines();
  // What the streams still take leaves first; one that has stopped taking it holds up nothing.
  constexpr std::chrono::milliseconds kPatience(500);
  standardOutput().Drain(kPatience);
  standardError().Drain(kPatience);
  std::_Exit(status);
}

void FatalStop(std::string_view message) {
  scheduleQueuedWrite = nullptr;
  LogLine(message);
  EndProcess(1);
}

void PrintOut(std::string_view text) {
  standardOutput().Add(text);
}

void PrintError(std::string_view text) {
  standardError().Add(text);
}

}  // namespace platform
