#include "windowshell/worker_pool.hpp"

#include <deque>

#include "common/thread_annotations.hpp"
#include "platform/platform.hpp"

namespace windowshell {

struct WorkerPool::State {
  common::Mutex lock;
  common::CondVar changed;
  std::deque<std::function<void()>> queue GUARDED_BY(lock);
  std::size_t maxThreads = 0;
  std::size_t threads GUARDED_BY(lock) = 0;  // started and not yet ended
  std::size_t idle GUARDED_BY(lock) = 0;
  bool finishing GUARDED_BY(lock) = false;

  void work() EXCLUDES(lock) {
    common::MutexLock guard(lock);
    for (;;) {
      ++idle;
      while (queue.empty() && !finishing) changed.Wait(guard);
      --idle;
      if (queue.empty()) break;
      std::function<void()> next = std::move(queue.front());
      queue.pop_front();
      guard.Unlock();
      next();
      guard.Lock();
    }
    --threads;
    changed.NotifyAll();
  }
};

WorkerPool::WorkerPool(std::size_t maxThreads) : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads;
}

WorkerPool::~WorkerPool() {
  Finish(std::chrono::milliseconds(0));
}

void WorkerPool::Post(std::function<void()> work) {
  State& state = *state_;
  common::MutexLock guard(state.lock);
  if (state.finishing) return;
  state.queue.push_back(std::move(work));
  if (state.idle >= state.queue.size() || state.threads >= state.maxThreads) {
    state.changed.NotifyOne();
    return;
  }
  ++state.threads;
  // Each thread owns a share of the pool's state, so one still busy when the pool is finished
  // (a program that never ends) may outlive the pool and end with the process.
  platform::StartThread([state = state_] { state->work(); });
}

void WorkerPool::Finish(std::chrono::milliseconds patience) {
  State& state = *state_;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  common::MutexLock guard(state.lock);
  state.finishing = true;
  state.changed.NotifyAll();
  while (state.threads != 0)
    if (!state.changed.WaitUntil(guard, deadline)) break;
}

}  // namespace windowshell
