/*
 * A SequentialWork that turns a child's Failure into RetryableError and restarts itself from the
 * first child, counting retries against maxRetries until an outside Reset.
 */
#include "work/limited_retry_sequential_work.h"

namespace ombrix {

bool LimitedRetrySequentialWork::ShouldRetry() {
  RecursiveMutexLock lock(Mutex());
  // With maxRetries 2, the first two calls answer true and the third answers false.
  if (retryCount >= maxRetries) return false;
  ++retryCount;
  return true;
}

void LimitedRetrySequentialWork::Reset() {
  RecursiveMutexLock lock(Mutex());
  retryCount = 0;
  SequentialWork::Reset();
}

WorkProgress LimitedRetrySequentialWork::OnChildComplete(const std::shared_ptr<Work>& child, const WorkStatus& status) {
  if (status.result == WorkResult::Failure) {
    return WorkProgress(WorkStatus(WorkResult::RetryableError, status.data));
  }
  return SequentialWork::OnChildComplete(child, status);
}

void LimitedRetrySequentialWork::Restart() {
  RecursiveMutexLock lock(Mutex());
  // SequentialWork::Reset, not this class's Reset, so retryCount is kept.
  SequentialWork::Reset();
  if (const auto workflow = GetWorkflow()) QueueAvailableWork(workflow);
}

unsigned LimitedRetrySequentialWork::GetRetryCount() const {
  RecursiveMutexLock lock(Mutex());
  return retryCount;
}

}  // namespace ombrix
