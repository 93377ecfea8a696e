// The locks of the service, as types clang's thread-safety analysis can follow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.h"

namespace ombrix {

template <typename M>
class BasicMutexLock;

// Guarantees: the standard mutex `Native`, unchanged at run time, known to the
// analysis as a capability, so that members marked GUARDED_BY it are touched only
// while it is held. Held through MutexLock or RecursiveMutexLock; Lock and Unlock
// for the places where a lock outlives a scope.
template <typename Native>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class BasicMutexLock<BasicMutex>;
  Native mutex_;
};

// Not recursive, not fair.
using Mutex = BasicMutex<std::mutex>;
// The holding thread may take it again; it is free once every acquisition was let
// go. The analysis knows no recursion: a function that takes it again while a
// caller holds it carries no EXCLUDES.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Guarantees: holds the mutex from construction to destruction, like
// std::unique_lock: Unlock lets it go early and Lock takes it again, and the
// destructor lets go only what is held. For a Mutex, the waits are those of
// std::condition_variable on the same std::mutex: they let the lock go while
// waiting and hold it again when they return, also after a spurious wake-up, so
// callers wait in a loop on their condition.
template <typename M>
class SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~BasicMutexLock() RELEASE() = default;
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  void Wait(std::condition_variable& condition) { condition.wait(lock_); }
  template <typename Rep, typename Period>
  std::cv_status WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& timeout) {
    return condition.wait_for(lock_, timeout);
  }
  template <typename Clock, typename Duration>
  std::cv_status WaitUntil(std::condition_variable& condition,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition.wait_until(lock_, deadline);
  }

 private:
  std::unique_lock<decltype(M::mutex_)> lock_;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

}  // namespace ombrix
