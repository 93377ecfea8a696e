/*
 * Executes a leaf task synchronously in Run. It retries the task in place while the task answers
 * RetryableError and ShouldRetry agrees, and checks the atomic stop flag between attempts.
 */
#include "work/simple_work.h"

#include <exception>

#include "work/work_status_data.h"
#include "work/workflow.h"

namespace ombrix {

// Only the stop flag is cleared; retry callbacks stay registered.
void SimpleWork::Reset() { stopRequested.exchange(false); }

std::shared_ptr<Work> SimpleWork::Self() { return shared_from_this(); }

std::shared_ptr<const Work> SimpleWork::SelfConst() const { return shared_from_this(); }

void SimpleWork::PropagateWorkflow(const std::shared_ptr<Workflow>&) {}

void SimpleWork::QueueAvailableWork(const std::shared_ptr<Workflow>& workflow) {
  if (workflow) workflow->Enqueue(shared_from_this());
}

void SimpleWork::AddRetryCallback(SimpleWorkRetryCallback* callback) {
  if (callback != nullptr) retryCallbacks_.push_back(callback);
}

WorkStatus SimpleWork::Run() {
  try {
    while (!stopRequested.load()) {
      WorkStatus status = ExecuteTask();
      // ShouldRetry is asked only for a RetryableError, because of the short-circuit.
      status.retry = status.result == WorkResult::RetryableError && ShouldRetry();
      if (!status.retry) return status;
      const std::shared_ptr<SimpleWork> self = shared_from_this();
      for (SimpleWorkRetryCallback* callback : retryCallbacks_) {
        callback->OnSimpleWorkRetry(self, status);
      }
    }
    return WorkStatus(WorkResult::Interrupted);
  } catch (...) {
    // std::current_exception keeps whatever was thrown, including exceptions not derived from
    // std::exception.
    return WorkStatus(WorkResult::Error, std::make_shared<WorkExceptionData>(std::current_exception()));
  }
}

}  // namespace ombrix
