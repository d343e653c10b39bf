// The browser's process and its profile: the profile made or held before the start, the process
// started with its DevTools session on the private channel, its standard error drained, its exit
// watched, and its end (at once for a temporary profile; a kept profile's browser is first given a
// moment to end by itself, as it writes the profile while it shuts down).
//
// Threads: the opening thread makes and starts it; the watcher thread waits for the exit; End and
// Interrupt come from any thread (a stop request, the window's holder, the reading thread when the
// page has gone, a thread waiting for a kept profile's browser); WaitClosed from any thread. One
// lock, lock_, guards the process's start, collection and ending, the stop request and the closed
// flag; it is held for those alone, never while the browser's exit is waited for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/thread_annotations.hpp"
#include "platform/platform.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/error_tail.hpp"
#include "windowshell/profile.hpp"

namespace windowshell {

// How long a browser with a kept profile may take to shut down by itself before it is ended.
inline constexpr std::chrono::seconds kKeptProfilePatience{10};

class BrowserProcess : public std::enable_shared_from_this<BrowserProcess> {
 public:
  // A browser on a new temporary profile when keptProfile is empty, else on that directory, made
  // when missing and held for this launcher alone. onEnd runs first whenever the browser is ended
  // or has exited, from the thread that ends it or sees the exit, maybe more than once.
  [[nodiscard]] static platform::Result<std::shared_ptr<BrowserProcess>> WithProfile(
      const std::string& keptProfile, std::function<void()> onEnd);
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  const std::string& ProfilePath() const { return profile_.path; }

  // Starts the browser, unless a stop request came first, with a DevTools session on its channel
  // pipes; its standard error is drained and its exit watched from now on.
  [[nodiscard]] platform::Result<> Start(const platform::SpawnOptions& options) EXCLUDES(lock_);
  // The session on the browser's channel; none before the start.
  std::shared_ptr<DevToolsSession> Session() EXCLUDES(lock_);

  // Closes the channel, which tells the browser to close, and ends it: at once on a temporary
  // profile, after kKeptProfilePatience on a kept one. Nothing once it has been collected.
  void End() EXCLUDES(lock_);
  // A stop request: the browser is ended and the opening, if under way, gives up.
  void Interrupt() EXCLUDES(lock_);
  bool Interrupted() EXCLUDES(lock_);

  // The system's id of the browser's process; 0 before the start.
  std::int64_t Id() EXCLUDES(lock_);

  // Waits until the browser has exited and its exit has been collected; at once when it never
  // started.
  void WaitClosed() EXCLUDES(lock_);
  // False when it has not closed within the time.
  bool WaitClosedFor(std::chrono::milliseconds time) EXCLUDES(lock_);

  // Once closed: removes a temporary profile, or waits until the browser's helpers have finished
  // writing a kept one.
  [[nodiscard]] platform::Result<> LetGoOfProfile();
  // An opening that failed: the browser ended, its own words on why logged unless a stop request
  // ended it, and the profile let go of (a failure to remove it logged).
  void GiveUp() EXCLUDES(lock_);

 private:
  BrowserProcess(Profile profile, bool kept, std::function<void()> onEnd);
  // The watcher: waits for the exit, collects it, fails the commands still waiting and tells
  // that the browser has closed.
  void watch() EXCLUDES(lock_);

  const std::function<void()> onEnd_;
  Profile profile_;
  const bool keptProfile_;
  const std::shared_ptr<ErrorTail> errors_ = std::make_shared<ErrorTail>();

  common::Mutex lock_;
  // Written under lock_ before the watcher starts; ended and collected under lock_; the watcher
  // waits for its exit without it, which the process allows beside the ending.
  platform::Process process_;
  bool started_ GUARDED_BY(lock_) = false;
  std::shared_ptr<DevToolsSession> session_ GUARDED_BY(lock_);
  bool interrupted_ GUARDED_BY(lock_) = false;
  bool closed_ GUARDED_BY(lock_) = false;
  common::CondVar closedChanged_;
};

}  // namespace windowshell
