// A standard stream written by a thread of its own, so that nothing the launcher does waits on
// whoever reads it: a reader that has stopped (a terminal paused with Ctrl+S, a pipe nobody reads)
// holds up that thread alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/thread_annotations.hpp"

namespace platform {

class StreamWriter {
 public:
  // What waits for the stream beyond the piece being written is kept up to this many bytes, or one
  // text of any size when nothing else waits; what does not fit is dropped.
  static constexpr std::size_t kMostWaitingBytes = 1024 * 1024;

  // write puts a text out on the stream, waiting as long as the stream makes it wait, and says
  // whether it could; takesNow tells whether the stream takes so many bytes without waiting;
  // droppedNote is the line that says how many lines were dropped.
  using Write = bool (*)(std::string_view);
  using TakesNow = bool (*)(std::size_t bytes);
  using DroppedNote = std::string (*)(std::size_t lines);
  StreamWriter(Write write, TakesNow takesNow, DroppedNote droppedNote);

  // Writes the text at once when nothing waits and the stream takes it without waiting (so that
  // lines of the two streams keep their order as a rule), else hands it to the stream's thread, or
  // drops it when too much waits already. Never waits on the stream. Once the stream has taken
  // everything that waited, a note says how many lines were dropped (a text without a line end
  // counts as one).
  void Add(std::string_view text);

  // Waits until everything handed over is written, or until the stream has taken nothing for the
  // patience.
  void Drain(std::chrono::milliseconds patience);

 private:
  void run();

  const Write write_;
  const TakesNow takesNow_;
  const DroppedNote droppedNote_;
  common::Mutex lock_;
  common::CondVar changed_;
  std::string waiting_ GUARDED_BY(lock_);
  std::size_t droppedLines_ GUARDED_BY(lock_) = 0;
  bool writing_ GUARDED_BY(lock_) = false;
  bool started_ GUARDED_BY(lock_) = false;
  std::chrono::steady_clock::time_point lastProgress_ GUARDED_BY(lock_);
};

}  // namespace platform
