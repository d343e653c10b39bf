#include "windowshell/browser_process.hpp"

#include "windowshell/devtools_pipe.hpp"

namespace windowshell {

BrowserProcess::BrowserProcess(Profile profile, bool kept, std::function<void()> onEnd)
    : onEnd_(std::move(onEnd)), profile_(std::move(profile)), keptProfile_(kept) {}

platform::Result<std::shared_ptr<BrowserProcess>> BrowserProcess::WithProfile(
    const std::string& keptProfile, std::function<void()> onEnd) {
  Profile profile;
  if (keptProfile.empty()) {
    platform::Result<Profile> created = MakeProfile();
    if (!created) {
      platform::LogLine(created.error().Message());
      return platform::Failed("cannot create a temporary profile directory");
    }
    profile = std::move(*created);
  } else {
    profile.path = keptProfile;
    // A kept profile lies in the user's store, which is the user's alone.
    if (platform::Result<> made =
            platform::CreateDirectories(profile.path, platform::Access::OwnerOnly);
        !made && !platform::Exists(profile.path))
      return made.error();
    platform::Result<platform::FileHandle> held = HoldKeptProfile(profile.path);
    if (!held) return held.error();
    profile.lock = std::move(*held);
  }
  return std::shared_ptr<BrowserProcess>(
      new BrowserProcess(std::move(profile), !keptProfile.empty(), std::move(onEnd)));
}

platform::Result<> BrowserProcess::Start(const platform::SpawnOptions& options) {
  {
    common::MutexLock guard(lock_);
    if (interrupted_) return platform::Failed("interrupted");
    platform::Result<platform::Process> spawned = platform::Spawn(options);
    if (!spawned) return spawned.error();
    process_ = std::move(*spawned);
    started_ = true;
    session_ = std::make_shared<DevToolsSession>(std::make_unique<DevToolsPipe>(
        std::move(process_.channelIn), std::move(process_.channelOut)));
    ErrorTail::Drain(std::move(process_.errors), errors_);
  }
  // The watcher owns a share of the browser, so it may outlive the window's holder; it ends once
  // the browser has exited and been collected.
  platform::StartThread([self = shared_from_this()] { self->watch(); });
  return {};
}

void BrowserProcess::watch() {
  process_.WaitForExit();
  onEnd_();
  std::shared_ptr<DevToolsSession> session;
  {
    common::MutexLock guard(lock_);
    process_.Collect();
    session = session_;
  }
  session->FailWaiting();
  common::MutexLock guard(lock_);
  closed_ = true;
  closedChanged_.NotifyAll();
}

std::shared_ptr<DevToolsSession> BrowserProcess::Session() {
  common::MutexLock guard(lock_);
  return session_;
}

void BrowserProcess::End() {
  onEnd_();
  {
    common::MutexLock guard(lock_);
    if (session_) session_->Close();
    if (!keptProfile_) {
      process_.Terminate();  // nothing once collected
      return;
    }
  }
  // A kept profile is written as the browser shuts down (the page's storage among it): told to
  // close, the browser gets a moment to end by itself. The waiter owns a share of the browser.
  platform::StartThread([self = shared_from_this()] {
    if (self->WaitClosedFor(kKeptProfilePatience)) return;
    common::MutexLock guard(self->lock_);
    self->process_.Terminate();
  });
}

void BrowserProcess::Interrupt() {
  {
    common::MutexLock guard(lock_);
    interrupted_ = true;
  }
  End();
}

bool BrowserProcess::Interrupted() {
  common::MutexLock guard(lock_);
  return interrupted_;
}

std::int64_t BrowserProcess::Id() {
  common::MutexLock guard(lock_);
  return started_ ? process_.Id() : 0;
}

void BrowserProcess::WaitClosed() {
  common::MutexLock guard(lock_);
  while (started_ && !closed_) closedChanged_.Wait(guard);
}

bool BrowserProcess::WaitClosedFor(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  common::MutexLock guard(lock_);
  while (started_ && !closed_)
    if (!closedChanged_.WaitUntil(guard, deadline)) return closed_;
  return true;
}

platform::Result<> BrowserProcess::LetGoOfProfile() {
  if (keptProfile_) {
    // The application's own profile stays; its browser's helpers finish writing it first.
    AwaitProfileWriters(process_);
    return {};
  }
  return RemoveProfile(profile_, process_);
}

void BrowserProcess::GiveUp() {
  bool started;
  {
    common::MutexLock guard(lock_);
    started = started_;
  }
  if (started) {
    End();
    WaitClosed();
    if (!Interrupted()) errors_->Tell();
  } else {
    onEnd_();
  }
  if (platform::Result<> letGo = LetGoOfProfile(); !letGo)
    platform::LogLine(letGo.error().Message());
}

}  // namespace windowshell
