// The gate in front of the start page: the hold whoever serves the page keeps on its answer, let go
// of once, when the page's functions are bound, when a binding fails, when the browser ends or
// exits, when the opening fails, or at the latest after kStartPageCap.
//
// Threads: released from any of the window's threads; the cap waits on a thread of its own. One
// lock, lock_, guards whether it has been released.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/thread_annotations.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/start_page_hold.hpp"

namespace windowshell {

// How long the start page waits for its functions at most, from the browser's start.
inline constexpr std::chrono::seconds kStartPageCap{10};

class StartPageGate : public std::enable_shared_from_this<StartPageGate> {
 public:
  explicit StartPageGate(std::shared_ptr<StartPageHold> hold) : hold_(std::move(hold)) {}
  StartPageGate(const StartPageGate&) = delete;
  StartPageGate& operator=(const StartPageGate&) = delete;

  // Lets the start page load, once; logs why when told.
  void Release(const std::string& logged = {}) EXCLUDES(lock_);
  // Sends the page to the address once the start page is released (at once when it has been),
  // before the held answer goes, for a window that opened on the held start page to reach an
  // address no hold keeps back.
  void NavigateAtRelease(std::shared_ptr<DevToolsSession> page, std::string address)
      EXCLUDES(lock_);
  // Releases the start page after kStartPageCap if nothing else has, so a browser that never
  // answers still shows it. The waiting thread shares the gate until then.
  void StartCap();

 private:
  const std::shared_ptr<StartPageHold> hold_;
  common::Mutex lock_;
  common::CondVar releasedSignal_;
  bool released_ GUARDED_BY(lock_) = false;
  std::shared_ptr<DevToolsSession> navigated_ GUARDED_BY(lock_);
  std::string addressAtRelease_ GUARDED_BY(lock_);
};

}  // namespace windowshell
