/*
 * Lets the held start page go once, whichever thread asks first, and sends off a navigation parked
 * until then. The state changes under lock_; the calls to the page, the log and the hold come
 * after it is let go.
 */
#include "windowshell/start_page_gate.hpp"

#include "platform/platform.hpp"

namespace windowshell {

void StartPageGate::Release(const std::string& logged) {
  std::shared_ptr<DevToolsSession> page;
  std::string address;
  {
    common::MutexLock guard(lock_);
    if (released_) return;
    released_ = true;
    releasedSignal_.NotifyAll();
    page = std::move(navigated_);
    address = std::move(addressAtRelease_);
  }
  if (!logged.empty()) platform::LogLine(logged);
  // The window leaves the held page before its answer can come.
  if (page) page->Send("Page.navigate", {{"url", address}});
  hold_->Release();
}

void StartPageGate::NavigateAtRelease(std::shared_ptr<DevToolsSession> page, std::string address) {
  {
    common::MutexLock guard(lock_);
    if (!released_) {
      // One navigation is kept: a later call before the release replaces it.
      navigated_ = std::move(page);
      addressAtRelease_ = std::move(address);
      return;
    }
  }
  page->Send("Page.navigate", {{"url", address}});
}

void StartPageGate::StartCap() {
  platform::StartThread([self = shared_from_this()] {
    // Fixed before the loop, so a spurious wake-up does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + kStartPageCap;
    {
      common::MutexLock guard(self->lock_);
      while (!self->released_)
        if (!self->releasedSignal_.WaitUntil(guard, deadline)) break;
      if (self->released_) return;
    }
    // Another thread may release between the unlock and this call; Release then returns early and
    // logs nothing.
    self->Release("start page released after " + std::to_string(kStartPageCap.count()) +
                  " s: its functions were not all bound yet");
  });
}

}  // namespace windowshell
