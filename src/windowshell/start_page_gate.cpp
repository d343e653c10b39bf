#include "windowshell/start_page_gate.hpp"

#include "platform/platform.hpp"

namespace windowshell {

void StartPageGate::Release(const std::string& logged) {
  {
    common::MutexLock guard(lock_);
    if (released_) return;
    released_ = true;
    releasedSignal_.NotifyAll();
  }
  if (!logged.empty()) platform::LogLine(logged);
  hold_->Release();
}

void StartPageGate::StartCap() {
  platform::StartThread([self = shared_from_this()] {
    const auto deadline = std::chrono::steady_clock::now() + kStartPageCap;
    {
      common::MutexLock guard(self->lock_);
      while (!self->released_)
        if (!self->releasedSignal_.WaitUntil(guard, deadline)) break;
      if (self->released_) return;
    }
    self->Release("start page released after " + std::to_string(kStartPageCap.count()) +
                  " s: its functions were not all bound yet");
  });
}

}  // namespace windowshell
