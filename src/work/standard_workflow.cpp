/*
 * Schedules the leaves of a work tree on a WorkManager, and optionally puts leaves that wait on
 * the network on a separate lane executor, all under one recursive lock. Leaves arrive through
 * Enqueue into heaps ordered by path. Dispatch posts them while Running, within both limits, and
 * OnSimpleWorkFinished removes them and requeues interrupted or retryable ones. OnWorkComplete
 * moves the state to Finished or to waiting for Retry, and Pause, Resume, Retry and Cancel move it
 * by hand.
 */
#include "work/standard_workflow.h"

#include <algorithm>
#include <stdexcept>

#include "work/simple_work.h"
#include "work/work.h"
#include "work/work_manager.h"

namespace ombrix {

namespace {

constexpr std::size_t kInitialBuckets = 11;

// Heap order: the leaf with the smallest path on top.
bool RunsLater(const std::shared_ptr<SimpleWork>& a, const std::shared_ptr<SimpleWork>& b) {
  return PathPrecedes(b->GetPath(), a->GetPath());
}

}  // namespace

std::shared_ptr<StandardWorkflow> StandardWorkflow::Create(std::shared_ptr<Work> root, WorkManager& executor,
                                                           std::uint32_t maximumRunning, NetworkLane lane) {
  auto workflow = std::make_shared<StandardWorkflow>(root, executor, maximumRunning, std::move(lane));
  // Done after construction because the root must be handed a shared_ptr owning the workflow,
  // which shared_from_this cannot give inside the constructor.
  root->SetWorkflow(workflow);
  return workflow;
}

StandardWorkflow::StandardWorkflow(std::shared_ptr<Work> root, WorkManager& executor, std::uint32_t maximumRunning,
                                   NetworkLane lane)
    : root_(std::move(root)),
      executor_(executor),
      running_(kInitialBuckets),
      maximumRunning_(std::max<std::uint32_t>(maximumRunning, 1)),
      lane_(std::move(lane)) {
  running_.max_load_factor(1.0f);
}

bool StandardWorkflow::InLane(const SimpleWork& work) const {
  // A leaf uses the lane only when the lane has both an executor and a limit function and the leaf
  // reports WaitsOnNetwork.
  return lane_.executor != nullptr && lane_.limit && work.WaitsOnNetwork();
}

bool StandardWorkflow::IsFinishedLocked() const {
  return state_ == WorkflowState::Finished || state_ == WorkflowState::Cancelled;
}

void StandardWorkflow::Push(const std::shared_ptr<SimpleWork>& work) {
  auto& queue = InLane(*work) ? networkQueue_ : runQueue_;
  queue.push_back(work);
  std::push_heap(queue.begin(), queue.end(), RunsLater);
}

void StandardWorkflow::Dispatch() {
  // Outside Running, leaves stay queued until Start, Resume or Retry calls Dispatch again.
  if (state_ != WorkflowState::Running) return;
  std::shared_ptr<Workflow> self;
  const auto post = [&](std::vector<std::shared_ptr<SimpleWork>>& queue, WorkManager& executor) REQUIRES(lock_) {
    std::pop_heap(queue.begin(), queue.end(), RunsLater);
    std::shared_ptr<SimpleWork> work = std::move(queue.back());
    queue.pop_back();
    running_.insert(work);
    if (!self) self = shared_from_this();
    executor.RunForWorkflow(std::move(work), self);
  };
  while (running_.size() - networkRunning_ < maximumRunning_ && !runQueue_.empty()) post(runQueue_, executor_);
  if (networkQueue_.empty()) return;
  // The lane's limit is read on each dispatch and is never below 1.
  const std::size_t limit = std::max<std::uint32_t>(1, lane_.limit());
  while (networkRunning_ < limit && !networkQueue_.empty()) {
    ++networkRunning_;
    post(networkQueue_, *lane_.executor);
  }
}

void StandardWorkflow::InterruptRunning() {
  for (const auto& work : running_) {
    // The stop flag is raised before Interrupt, as SimpleWork expects; the leaves stay in running_
    // until the executor reports them finished.
    work->RequestStop();
    work->Interrupt();
  }
}

bool StandardWorkflow::Start() {
  {
    RecursiveMutexLock lock(lock_);
    // starting_ makes a second Start, made while the root is still queuing, answer false.
    if (state_ != WorkflowState::NotStarted || starting_) return false;
    if (startFailed_) {
      throw std::logic_error("StandardWorkflow::Start called again after a failed Start");
    }
    starting_ = true;
  }
  // The root takes its composites' locks while queuing, and its leaves come back
  // through Enqueue: the workflow's lock is not held meanwhile, so composite locks
  // are always taken before the workflow's.
  try {
    root_->QueueAvailableWork(shared_from_this());
  } catch (...) {
    // Nothing has been posted yet, so dropping the leaves queued before the
    // failure loses nothing. The composites that queued them have moved on (a
    // lazy-parallel work counted its children as created), so queuing the root
    // again would leave them waiting forever: the workflow refuses to start again.
    RecursiveMutexLock lock(lock_);
    starting_ = false;
    startFailed_ = true;
    runQueue_.clear();
    networkQueue_.clear();
    queuedWhileRunning_.clear();
    throw;
  }
  RecursiveMutexLock lock(lock_);
  starting_ = false;
  // A Cancel during queuing has already changed the state, so nothing is dispatched.
  if (state_ != WorkflowState::NotStarted) return true;  // cancelled meanwhile
  state_ = WorkflowState::Running;
  Dispatch();
  return true;
}

bool StandardWorkflow::Pause() {
  RecursiveMutexLock lock(lock_);
  if (state_ == WorkflowState::Running) {
    state_ = WorkflowState::Paused;
  } else if (state_ == WorkflowState::WaitingRetry) {
    state_ = WorkflowState::PausedWaitingRetry;
  } else {
    return false;
  }
  // Interrupted leaves come back through Finished and are enqueued again, then wait, because
  // Dispatch posts nothing while paused.
  InterruptRunning();
  return true;
}

bool StandardWorkflow::Resume() {
  RecursiveMutexLock lock(lock_);
  if (state_ == WorkflowState::Paused) {
    state_ = WorkflowState::Running;
  } else if (state_ == WorkflowState::PausedWaitingRetry) {
    state_ = WorkflowState::WaitingRetry;
  } else {
    return false;
  }
  Dispatch();
  return true;
}

bool StandardWorkflow::Retry() {
  RecursiveMutexLock lock(lock_);
  if (state_ == WorkflowState::WaitingRetry) {
    state_ = WorkflowState::Running;
  } else if (state_ == WorkflowState::PausedWaitingRetry) {
    state_ = WorkflowState::Paused;
  } else {
    return false;
  }
  Dispatch();
  return true;
}

WorkflowState StandardWorkflow::GetState() const {
  RecursiveMutexLock lock(lock_);
  return state_;
}

bool StandardWorkflow::IsStarted() const { return GetState() != WorkflowState::NotStarted; }

bool StandardWorkflow::IsPaused() const {
  const WorkflowState state = GetState();
  return state == WorkflowState::Paused || state == WorkflowState::PausedWaitingRetry;
}

bool StandardWorkflow::IsWaitingRetry() const {
  const WorkflowState state = GetState();
  return state == WorkflowState::WaitingRetry || state == WorkflowState::PausedWaitingRetry;
}

bool StandardWorkflow::IsFinished() const {
  RecursiveMutexLock lock(lock_);
  return IsFinishedLocked();
}

bool StandardWorkflow::Cancel(const WorkStatus& status) {
  {
    RecursiveMutexLock lock(lock_);
    if (state_ == WorkflowState::Cancelled) return false;
    // Through the recursive lock, Pause interrupts running leaves when the state was Running or
    // WaitingRetry.
    Pause();
    state_ = WorkflowState::Cancelled;
  }
  // Called without the workflow's lock, so composite locks are still taken before it.
  root_->NotifyComplete(status);
  return true;
}

void StandardWorkflow::AddRetryableErrorCallback(WorkflowRetryableErrorCallback* callback) {
  RecursiveMutexLock lock(lock_);
  if (callback != nullptr) retryableErrorCallbacks_.push_back(callback);
}

void StandardWorkflow::Enqueue(const std::shared_ptr<SimpleWork>& work) {
  RecursiveMutexLock lock(lock_);
  if (IsFinishedLocked()) return;
  // Reset clears a stop flag that InterruptRunning raised for an earlier run.
  work->Reset();
  // A leaf queued again (by a restarting parent) before the executor reported its
  // previous run back must not be posted a second time meanwhile.
  if (running_.count(work) != 0) {
    queuedWhileRunning_.insert(work);
  } else {
    Push(work);
  }
}

void StandardWorkflow::OnSimpleWorkFinished(const std::shared_ptr<SimpleWork>& work, const WorkStatus& status) {
  std::vector<std::function<void()>> idle;
  {
    RecursiveMutexLock lock(lock_);
    Finished(work, status);
    // Idle callbacks are taken out under the lock only once no leaf is running, and they run after
    // the lock is released.
    if (running_.empty()) idle.swap(idleCallbacks_);
  }
  for (auto& callback : idle) callback();
}

void StandardWorkflow::WhenIdle(std::function<void()> callback) {
  {
    RecursiveMutexLock lock(lock_);
    // With nothing running, the callback runs at once on the calling thread, outside the lock.
    if (!running_.empty()) {
      idleCallbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void StandardWorkflow::Finished(const std::shared_ptr<SimpleWork>& work, const WorkStatus& status) {
  // InLane is asked again here, so the leaf and the lane must answer as they did at Push for
  // networkRunning_ to stay balanced.
  if (running_.erase(work) != 0 && InLane(*work)) --networkRunning_;
  // A leaf that was queued again while it was running is pushed now, whatever this run's result.
  if (!queuedWhileRunning_.empty() && queuedWhileRunning_.erase(work) != 0) {
    if (!IsFinishedLocked()) {
      work->Reset();  // a stop raised after it was queued again concerned the old run
      Push(work);
    }
  } else if (!IsFinishedLocked() &&
             (status.result == WorkResult::Interrupted || status.result == WorkResult::RetryableError)) {
    // An interrupted or retryable leaf is queued again to rerun; any other result ends the leaf.
    Enqueue(work);
  }
  Dispatch();
}

void StandardWorkflow::OnWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status) {
  RecursiveMutexLock lock(lock_);
  // Reports that arrive before Start, or after Finished or Cancelled, are ignored.
  if (state_ == WorkflowState::NotStarted || IsFinishedLocked()) return;
  const WorkResult result = status.result;
  // An Error from any work, or a final result of the root such as Success or Failure, finishes the
  // workflow.
  if (result == WorkResult::Error ||
      (result != WorkResult::Interrupted && result != WorkResult::RetryableError && work == root_)) {
    InterruptRunning();
    state_ = WorkflowState::Finished;
    return;
  }
  // Only a RetryableError with retry false moves the workflow to waiting, and only once; a retry
  // in place or a second report while waiting changes nothing.
  if (result != WorkResult::RetryableError || status.retry || state_ == WorkflowState::WaitingRetry ||
      state_ == WorkflowState::PausedWaitingRetry) {
    return;
  }
  InterruptRunning();
  // The state here is Running or Paused, so this picks WaitingRetry or PausedWaitingRetry.
  state_ = state_ == WorkflowState::Running ? WorkflowState::WaitingRetry : WorkflowState::PausedWaitingRetry;
  const std::vector<WorkflowRetryableErrorCallback*> callbacks = retryableErrorCallbacks_;
  const std::shared_ptr<Workflow> self = shared_from_this();
  // The callbacks run on a copy and without the lock, so they may call back into the workflow, for
  // example Retry.
  lock.Unlock();
  for (WorkflowRetryableErrorCallback* callback : callbacks) {
    callback->OnWorkflowRetryableError(self, work, status);
  }
}

std::size_t StandardWorkflow::GetRunningCount() const {
  RecursiveMutexLock lock(lock_);
  return running_.size();
}

std::size_t StandardWorkflow::GetQueuedCount() const {
  RecursiveMutexLock lock(lock_);
  return runQueue_.size() + networkQueue_.size() + queuedWhileRunning_.size();
}

}  // namespace ombrix
