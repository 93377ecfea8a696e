/*
 * Runs one child as a condition and then, by its result, exactly one of two branch children, all
 * queued at path element 0 under the composite's lock. The setters fill the three slots once and
 * wire each child to this parent, and SetCondition also makes the condition current.
 * QueueAvailableWork starts the condition, and OnChildComplete moves current_ to the chosen branch
 * and queues it.
 */
#include "work/conditional_work.h"

#include <stdexcept>

namespace ombrix {

void ConditionalWork::Fill(std::shared_ptr<Work>& slot, std::shared_ptr<Work> child) {
  // An occupied slot or an empty handle leaves everything unchanged, so only the first non-empty
  // child of each slot is attached.
  if (slot || !child) return;
  slot = std::move(child);
  AttachChild(slot);
}

void ConditionalWork::SetCondition(std::shared_ptr<Work> child) {
  RecursiveMutexLock lock(Mutex());
  if (condition_) return;
  Fill(condition_, std::move(child));
  current_ = condition_;
}

void ConditionalWork::SetOnSuccess(std::shared_ptr<Work> child) {
  RecursiveMutexLock lock(Mutex());
  Fill(onSuccess_, std::move(child));
}

void ConditionalWork::SetOnFailure(std::shared_ptr<Work> child) {
  RecursiveMutexLock lock(Mutex());
  Fill(onFailure_, std::move(child));
}

void ConditionalWork::Reset() {
  RecursiveMutexLock lock(Mutex());
  CompositeWork::Reset();
  current_ = condition_;
  for (const auto* child : {&condition_, &onSuccess_, &onFailure_}) {
    if (*child) (*child)->Reset();
  }
}

void ConditionalWork::PropagateWorkflow(const std::shared_ptr<Workflow>& workflow) {
  RecursiveMutexLock lock(Mutex());
  for (const auto* child : {&condition_, &onFailure_, &onSuccess_}) {
    if (*child) (*child)->SetWorkflow(workflow);
  }
}

void ConditionalWork::QueueAvailableWork(const std::shared_ptr<Workflow>& workflow) {
  RecursiveMutexLock lock(Mutex());
  if (!condition_ || !onSuccess_ || !onFailure_) {
    throw std::logic_error("ConditionalWork::QueueAvailableWork called with incomplete children");
  }
  QueueChild(condition_, workflow, 0);
}

bool ConditionalWork::IsCurrentChild(const std::shared_ptr<Work>& child) {
  RecursiveMutexLock lock(Mutex());
  return !IsComplete() && current_ && current_ == child;
}

WorkProgress ConditionalWork::OnChildComplete(const std::shared_ptr<Work>& child, const WorkStatus& status) {
  RecursiveMutexLock lock(Mutex());
  if (child == condition_ && current_ == condition_) {
    // Any result other than Success picks onFailure_, so a condition ending with Failure or
    // RetryableError runs the failure branch.
    current_ = status.result == WorkResult::Success ? onSuccess_ : onFailure_;
    QueueChild(current_, GetWorkflow(), 0);
    return WorkProgress();
  }
  // Every other completion, including the chosen branch's, is passed up as this work's own status.
  return WorkProgress(status);
}

}  // namespace ombrix
