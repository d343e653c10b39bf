// A bounded pool of threads for calls that block: threads are started as work arrives, up to the
// limit, and work beyond it waits its turn. Threads are not joined: see Finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace windowshell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads);
  ~WorkerPool();  // Finish with no patience
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> work);

  // Takes no more work, lets what was posted run, and waits until every thread has finished or
  // the patience has run out. Threads still busy then are left to finish on their own: each holds
  // a share of the pool's state, so nothing it uses goes away under it.
  void Finish(std::chrono::milliseconds patience);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace windowshell
