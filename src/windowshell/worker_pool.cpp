#include "windowshell/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/platform.hpp"

namespace windowshell {

struct WorkerPool::State {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> queue;
  std::size_t maxThreads = 0;
  std::size_t threads = 0;  // started and not yet ended
  std::size_t idle = 0;
  bool finishing = false;

  void work() {
    std::unique_lock guard(lock);
    for (;;) {
      ++idle;
      changed.wait(guard, [this] { return !queue.empty() || finishing; });
      --idle;
      if (queue.empty()) break;
      std::function<void()> next = std::move(queue.front());
      queue.pop_front();
      guard.unlock();
      next();
      guard.lock();
    }
    --threads;
    changed.notify_all();
  }
};

WorkerPool::WorkerPool(std::size_t maxThreads) : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads;
}

WorkerPool::~WorkerPool() {
  Finish(std::chrono::milliseconds(0));
}

void WorkerPool::Post(std::function<void()> work) {
  std::lock_guard guard(state_->lock);
  if (state_->finishing) return;
  state_->queue.push_back(std::move(work));
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->maxThreads) {
    state_->changed.notify_one();
    return;
  }
  ++state_->threads;
  // Each thread owns a share of the pool's state, so one still busy when the pool is finished
  // (a program that never ends) may outlive the pool and end with the process.
  platform::StartThread([state = state_] { state->work(); });
}

void WorkerPool::Finish(std::chrono::milliseconds patience) {
  std::unique_lock guard(state_->lock);
  state_->finishing = true;
  state_->changed.notify_all();
  state_->changed.wait_for(guard, patience, [this] { return state_->threads == 0; });
}

}  // namespace windowshell
