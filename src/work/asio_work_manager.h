// The work manager built on an asynchronous I/O service used as a handler queue.
#pragma once

#include <chrono>
#include <memory>

#include "work/work_manager.h"

namespace ombrix {

// Contract:
// - Construction starts `threadCount` workers (0 is allowed: posts are accepted
//   and never run). If the system refuses a thread, the workers already started
//   are stopped and joined and std::system_error is thrown. Workers take handlers in first-in, first-out order; with
//   more than one worker, handlers run concurrently and finish in any order.
// - With Workers::OnDemand, construction starts none: a post starts one more
//   worker whenever every worker started is busy, up to `threadCount`, so a
//   manager sized for the busiest moment costs only the threads its work used. A
//   worker the system refuses then is done without while one runs; with none,
//   Post throws std::system_error. A worker that finds nothing to run for
//   `idleLife` ends while there are more workers than handlers waiting or
//   running, so an idle manager ends up with none; a later post starts one again.
// - Destruction with drain on destruction: every handler queued so far (and any
//   that these post in turn) runs, then the workers are joined. Without it: handlers
//   not yet started are discarded without running, running ones finish, the workers
//   are joined. Handlers of a manager without workers are always discarded.
// - Drain lets an owner do the draining itself before destruction. Neither Drain
//   nor the destructor may be called from one of the manager's own workers.
// - RunForWorkflow always reports the leaf back to its workflow, even if a
//   completion callback throws (the exception is discarded), so the workflow's
//   count of running leaves stays right.
class AsioWorkManager : public WorkManager {
 public:
  enum class Workers { AtOnce, OnDemand };

  static constexpr std::chrono::milliseconds kIdleLife{std::chrono::seconds(5)};

  AsioWorkManager(unsigned threadCount, bool drainOnDestruction, Workers workers = Workers::AtOnce,
                  std::chrono::milliseconds idleLife = kIdleLife);
  ~AsioWorkManager() override;

  void Post(std::function<void()> function) override;
  void RunDetached(std::shared_ptr<SimpleWork> work) override;
  void RunForWorkflow(std::shared_ptr<SimpleWork> work, std::shared_ptr<Workflow> workflow) override;

  // Releases the keep-alive guard and waits until every queued handler ran and
  // every worker returned. Later posts are discarded at destruction.
  void Drain();
  // Stops the queue without waiting: handlers not yet started never run, running
  // ones finish, then the workers return. Later posts never run.
  void Stop();
  // The workers running now.
  unsigned GetThreadCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix
