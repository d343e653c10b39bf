// Locking contracts the compiler checks: Clang's thread-safety analysis (-Wthread-safety) reads
// these annotations and refuses a guarded member touched without its lock, a function called
// without the lock it requires, or a lock taken twice. Other compilers see nothing.
//
// libstdc++'s std::mutex and std::lock_guard carry no annotations, so the analysis cannot see them:
// guarded state is locked with Mutex and MutexLock from here, and waited on with CondVar.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define VELMORA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VELMORA_THREAD_ATTRIBUTE(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) VELMORA_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY VELMORA_THREAD_ATTRIBUTE(scoped_lockable)
// The member is read and written only with the lock held.
#define GUARDED_BY(x) VELMORA_THREAD_ATTRIBUTE(guarded_by(x))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(x) VELMORA_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The function is called with the lock held, and returns with it held.
#define REQUIRES(...) VELMORA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function is called without the lock: it takes the lock itself.
#define EXCLUDES(...) VELMORA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define ACQUIRE(...) VELMORA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function lets go of the lock, held when it was called.
#define RELEASE(...) VELMORA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function takes the lock when it returns the value given.
#define TRY_ACQUIRE(...) VELMORA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function returns the lock given.
#define RETURN_CAPABILITY(x) VELMORA_THREAD_ATTRIBUTE(lock_returned(x))
// Tells the analysis the lock is held here, which it cannot see (a lock held by a caller through
// a path it does not follow).
#define ASSERT_CAPABILITY(x) VELMORA_THREAD_ATTRIBUTE(assert_capability(x))
// The function is not analysed: for the few that lock in a way the analysis cannot follow. Each
// use says why.
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace common {

class CondVar;

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds the mutex from its construction to its end, as std::unique_lock does; Unlock and Lock let
// go of it for a while and take it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable waited on under a MutexLock. A wait lets go of the lock while it sleeps and
// holds it again when it returns; the condition is checked by the caller, in a loop, under the lock
// (a predicate given to a wait would run where the analysis cannot see the lock held).
class CondVar {
 public:
  void Wait(MutexLock& lock) { changed_.wait(lock.lock_); }
  // False when the time has run out.
  template <typename Clock, typename Duration>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return changed_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  void NotifyOne() { changed_.notify_one(); }
  void NotifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

// The part one thread plays, such as reading a channel: state only that thread touches is
// GUARDED_BY the role, and the functions that touch it first Check that they run on it. The
// analysis then holds every access to the check; the check itself runs in debug builds.
class CAPABILITY("thread role") ThreadRole {
 public:
  // The calling thread plays the role from now on.
  void Claim() { player_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  // The calling thread plays the role, or none has claimed it yet (the set-up before it starts).
  void Check() const ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    const std::thread::id player = player_.load(std::memory_order_relaxed);
    assert(player == std::thread::id() || player == std::this_thread::get_id());
#endif
  }

 private:
  std::atomic<std::thread::id> player_{};
};

}  // namespace common
