// The one interrupt handler, handed each interrupt at most once.
#include <mutex>
#include <utility>

#include "platform/backend.hpp"
#include "platform/platform.hpp"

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

void OnInterrupt(std::function<void()> handler) {
  std::lock_guard guard(interruptLock());
  interruptHandler() = std::move(handler);
}

void DeliverInterrupt() {
  std::function<void()> handler;
  {
    std::lock_guard guard(interruptLock());
    if (interruptHandled) return;  // the clean-up under way finishes undisturbed
    handler = std::exchange(interruptHandler(), nullptr);
    interruptHandled = static_cast<bool>(handler);
  }
  if (!handler) EndProcess(130);
  handler();
}

}  // namespace platform
