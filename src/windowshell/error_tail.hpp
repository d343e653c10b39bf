// The last of what the browser wrote to standard error, told when it ends before its window is
// ready: its own words on why it could not start. A thread of its own reads the stream, so that
// the browser never stalls on a full pipe.
//
// Threads: the drain appends and ends it; the opening thread tells it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/thread_annotations.hpp"
#include "platform/platform.hpp"

namespace windowshell {

class ErrorTail {
 public:
  // Reads the stream on a thread of its own, which shares the tail, until the browser and its
  // helpers have closed their ends (or the process ends).
  static void Drain(platform::Pipe errors, std::shared_ptr<ErrorTail> tail);

  void Append(std::string_view text) EXCLUDES(lock_);
  void End() EXCLUDES(lock_);
  // Each whole line kept, as a log line of its own, once the stream has ended or a moment has
  // passed (a helper process of the browser may hold it open longer).
  void Tell() EXCLUDES(lock_);

 private:
  static constexpr std::size_t kKept = 2048;
  static constexpr std::chrono::milliseconds kPatience{500};
  common::Mutex lock_;
  common::CondVar endedSignal_;
  std::string text_ GUARDED_BY(lock_);
  bool ended_ GUARDED_BY(lock_) = false;
};

}  // namespace windowshell
