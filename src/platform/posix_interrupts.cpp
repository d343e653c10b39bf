// Ctrl+C and stop requests on POSIX.
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

namespace {
std::mutex& interruptLock() {
  static std::mutex lock;
  return lock;
}
std::function<void()>& interruptHandler() {
  static std::function<void()> handler;
  return handler;
}
bool interruptHandled = false;  // guarded by interruptLock
}  // namespace

void WatchInterrupts() {
  // A peer that goes away mid-write fails that write; it does not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int received = 0;
      if (::sigwait(&signals, &received) != 0) continue;
      std::function<void()> handler;
      {
        std::lock_guard guard(interruptLock());
        if (interruptHandled) continue;  // the clean-up under way finishes undisturbed
        handler = std::exchange(interruptHandler(), nullptr);
        interruptHandled = static_cast<bool>(handler);
      }
      if (!handler) std::_Exit(130);
      handler();
    }
  }).detach();
}

void OnInterrupt(std::function<void()> handler) {
  std::lock_guard guard(interruptLock());
  interruptHandler() = std::move(handler);
}

}  // namespace platform
