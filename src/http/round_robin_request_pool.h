// The request pool that reuses idle requests oldest-released first.
#pragma once

#include <deque>
#include <unordered_set>

#include "common/mutex.h"
#include "http/request_pool.h"

namespace ombrix::http {

// Idle requests wait in a first-in-first-out queue and are never queued twice. A
// request that refuses its Reset in Acquire (it is still running), or whose Reset
// throws, is forgotten.
// The pool does not bound its size. Thread-safe: every operation holds the pool's
// lock for its whole duration, including the Reset of the acquired request.
class RoundRobinRequestPool : public RequestPool {
 public:
  void Add(const std::shared_ptr<Request>& request, bool available) override;
  std::shared_ptr<Request> Acquire(const RequestOptions& options, std::shared_ptr<Proxy> proxy) override;
  void Release(const std::shared_ptr<Request>& request) override;

  // For inspection: the number of members and of idle requests.
  std::size_t MemberCount();
  std::size_t IdleCount();

 private:
  void Enqueue(const std::shared_ptr<Request>& request) REQUIRES(lock_);

  RecursiveMutex lock_;
  std::unordered_set<std::shared_ptr<Request>> members_ GUARDED_BY(lock_);
  std::unordered_set<std::shared_ptr<Request>> idleSet_ GUARDED_BY(lock_);
  std::deque<std::shared_ptr<Request>> idle_ GUARDED_BY(lock_);
};

}  // namespace ombrix::http
