// The one interrupt handler, handed each interrupt at most once.
#include <utility>

#include "common/thread_annotations.hpp"
#include "platform/backend.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {
struct Interrupts {
  common::Mutex lock;
  std::function<void()> handler GUARDED_BY(lock);
  bool handled GUARDED_BY(lock) = false;
};
Interrupts& interrupts() {
  static Interrupts state;
  return state;
}
}  // namespace

void OnInterrupt(std::function<void()> handler) {
  Interrupts& state = interrupts();
  common::MutexLock guard(state.lock);
  state.handler = std::move(handler);
}

void DeliverInterrupt() {
  std::function<void()> handler;
  {
    Interrupts& state = interrupts();
    common::MutexLock guard(state.lock);
    if (state.handled) return;  // the clean-up under way finishes undisturbed
    handler = std::exchange(state.handler, nullptr);
    state.handled = static_cast<bool>(handler);
  }
  if (!handler) EndProcess(130);
  handler();
}

}  // namespace platform
