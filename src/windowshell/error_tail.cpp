/*
 * Keeps the newest bytes of a stream in a bounded buffer, filled by a draining thread, and logs
 * them line by line on request.
 */
#include "windowshell/error_tail.hpp"

namespace windowshell {

void ErrorTail::Drain(platform::Pipe errors, std::shared_ptr<ErrorTail> tail) {
  platform::StartThread([errors = std::move(errors), tail = std::move(tail)] {
    char buffer[4096];
    for (size_t n; (n = errors.Read(buffer, sizeof buffer)) > 0;)
      tail->Append(std::string_view(buffer, n));
    tail->End();
  });
}

void ErrorTail::Append(std::string_view text) {
  common::MutexLock guard(lock_);
  text_.append(text);
  // With 2048 kept, 2000 bytes and 100 new ones make 2100, so the oldest 52 go.
  if (text_.size() > kKept) text_.erase(0, text_.size() - kKept);
}

void ErrorTail::End() {
  common::MutexLock guard(lock_);
  ended_ = true;
  endedSignal_.NotifyAll();
}

void ErrorTail::Tell() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  common::MutexLock guard(lock_);
  while (!ended_)
    if (!endedSignal_.WaitUntil(guard, deadline)) break;
  // A full buffer may begin mid-line, so telling starts after its first newline; without one, npos
  // + 1 wraps to 0 and everything is told.
  size_t start = text_.size() < kKept ? 0 : text_.find('\n') + 1;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    if (end > start) platform::LogLine("browser: " + text_.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace windowshell
