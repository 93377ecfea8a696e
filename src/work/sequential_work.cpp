/*
 * Holds its children in order and uses index_ to point at the one running. Only the first child is
 * queued at start. Each completion either ends the sequence or, under the composite's lock, queues
 * the next child with the workflow the work already holds.
 */
#include "work/sequential_work.h"

namespace ombrix {

SequentialWork::SequentialWork(WorkCompleteCallback* callback, std::size_t capacity) : CompositeWork(callback) {
  children_.reserve(capacity);
}

void SequentialWork::AddChild(std::shared_ptr<Work> child) {
  RecursiveMutexLock lock(Mutex());
  children_.push_back(child);
  AttachChild(child);
}

void SequentialWork::Reset() {
  RecursiveMutexLock lock(Mutex());
  CompositeWork::Reset();
  index_ = 0;
  for (const auto& child : children_) child->Reset();
}

void SequentialWork::PropagateWorkflow(const std::shared_ptr<Workflow>& workflow) {
  RecursiveMutexLock lock(Mutex());
  for (const auto& child : children_) child->SetWorkflow(workflow);
}

void SequentialWork::QueueAvailableWork(const std::shared_ptr<Workflow>& workflow) {
  RecursiveMutexLock lock(Mutex());
  if (!children_.empty()) QueueChild(children_.front(), workflow, 0);
}

bool SequentialWork::IsCurrentChild(const std::shared_ptr<Work>& child) {
  RecursiveMutexLock lock(Mutex());
  return !IsComplete() && index_ < children_.size() && children_[index_] == child;
}

WorkProgress SequentialWork::OnChildComplete(const std::shared_ptr<Work>&, const WorkStatus& status) {
  RecursiveMutexLock lock(Mutex());
  // With three children and index_ at 2, 2 + 1 >= 3, so the last child's status completes the
  // sequence.
  if (status.result == WorkResult::Failure || index_ + 1 >= children_.size()) {
    return WorkProgress(status);
  }
  ++index_;
  QueueChild(children_[index_], GetWorkflow(), 0);
  return WorkProgress();
}

}  // namespace ombrix
