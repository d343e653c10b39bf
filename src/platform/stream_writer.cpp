#include "platform/stream_writer.hpp"

#include <algorithm>

#include "platform/threads.hpp"

namespace platform {

namespace {

// A stream that takes its bytes shows progress at least this often.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::size_t linesIn(std::string_view text) {
  return std::max<std::size_t>(1, std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

StreamWriter::StreamWriter(Write write, TakesNow takesNow, DroppedNote droppedNote)
    : write_(write), takesNow_(takesNow), droppedNote_(droppedNote) {}

void StreamWriter::Add(std::string_view text) {
  if (text.empty()) return;
  common::MutexLock guard(lock_);
  if (!writing_ && waiting_.empty() && droppedLines_ == 0 && takesNow_(text.size())) {
    write_(text);
    return;
  }
  if (!started_) {
    // Lives as long as the process: the writer is never destroyed, and a stream that never takes
    // its bytes keeps the thread waiting until the process ends.
    StartThread([this] { run(); });
    started_ = true;
  }
  if (!waiting_.empty() && waiting_.size() + text.size() > kMostWaitingBytes) {
    droppedLines_ += linesIn(text);
    return;
  }
  // Room again after a drop: the note stands where the dropped lines would have.
  if (droppedLines_ > 0) {
    waiting_ += droppedNote_(droppedLines_);
    droppedLines_ = 0;
  }
  waiting_.append(text);
  changed_.NotifyAll();
}

void StreamWriter::run() {
  common::MutexLock guard(lock_);
  for (;;) {
    while (waiting_.empty() && droppedLines_ == 0) changed_.Wait(guard);
    if (waiting_.empty()) {
      // Everything that waited is out: now the stream hears what it missed.
      waiting_ = droppedNote_(droppedLines_);
      droppedLines_ = 0;
    }
    std::string piece;
    piece.swap(waiting_);
    writing_ = true;
    guard.Unlock();
    std::string_view rest = piece;
    bool taken = true;
    while (!rest.empty() && taken) {
      const std::string_view part = rest.substr(0, kPieceBytes);
      taken = write_(part);
      rest.remove_prefix(part.size());
      common::MutexLock progress(lock_);
      lastProgress_ = std::chrono::steady_clock::now();
    }
    guard.Lock();
    writing_ = false;
    changed_.NotifyAll();
  }
}

void StreamWriter::Drain(std::chrono::milliseconds patience) {
  common::MutexLock guard(lock_);
  if (!started_) return;
  lastProgress_ = std::chrono::steady_clock::now();
  for (;;) {
    if (!writing_ && waiting_.empty() && droppedLines_ == 0) return;
    const auto deadline = lastProgress_ + patience;
    if (std::chrono::steady_clock::now() >= deadline) return;
    changed_.WaitUntil(guard, deadline);
  }
}

}  // namespace platform
