/*
 * Runs children produced on demand by CreateNextChild and keeps the in-flight set topped up to the
 * current capacity. QueueAvailableWork creates the first batch. Each successful completion removes
 * its child and creates replacements, and the work completes once nothing is in flight and the
 * generator has stopped.
 */
#include "work/lazy_parallel_work.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {
constexpr std::size_t kInitialBuckets = 11;
}  // namespace

LazyParallelWork::LazyParallelWork(WorkCompleteCallback* callback, std::uint32_t capacity)
    : CompositeWork(callback), inFlight_(kInitialBuckets), capacity_(capacity) {
  // With a load factor of 1, rehash(capacity) leaves at least one bucket per child allowed in
  // flight.
  inFlight_.max_load_factor(1.0f);
  LazyParallelWork::Reserve(capacity);
}

void LazyParallelWork::Reserve(std::uint32_t capacity) {
  if (capacity == 0) {
    throw std::invalid_argument("LazyParallelWork::Reserve called with zero capacity");
  }
  RecursiveMutexLock lock(Mutex());
  inFlight_.rehash(capacity);
}

std::uint32_t LazyParallelWork::GetCreatedCount() const {
  RecursiveMutexLock lock(Mutex());
  return created_;
}

bool LazyParallelWork::AddInFlight(const std::shared_ptr<Work>& child) {
  // A handle already in flight is neither attached nor queued again, but the callers still count
  // it as created.
  if (!inFlight_.insert(child).second) return false;
  AttachChild(child);
  return true;
}

void LazyParallelWork::Reset() {
  RecursiveMutexLock lock(Mutex());
  CompositeWork::Reset();
  created_ = 0;
}

void LazyParallelWork::PropagateWorkflow(const std::shared_ptr<Workflow>&) {}

void LazyParallelWork::QueueAvailableWork(const std::shared_ptr<Workflow>& workflow) {
  RecursiveMutexLock lock(Mutex());
  const std::uint32_t start = created_;
  std::vector<std::shared_ptr<Work>> batch;
  const std::uint32_t capacity = CurrentCapacity();
  // For example, with capacity 3, created_ 0 and a generator of five children, three are created
  // and then queued at path elements 0, 1 and 2 after all of them are attached.
  while (created_ < capacity) {
    std::shared_ptr<Work> child = CreateNextChild();
    if (!child) break;
    if (AddInFlight(child)) batch.push_back(std::move(child));
    ++created_;
  }
  for (std::size_t k = 0; k < batch.size(); ++k) {
    QueueChild(batch[k], workflow, start + static_cast<std::uint32_t>(k));
  }
}

bool LazyParallelWork::IsCurrentChild(const std::shared_ptr<Work>& child) {
  RecursiveMutexLock lock(Mutex());
  return inFlight_.count(child) != 0;
}

WorkProgress LazyParallelWork::OnChildComplete(const std::shared_ptr<Work>& child, const WorkStatus& status) {
  RecursiveMutexLock lock(Mutex());
  // The failed child stays in the in-flight set, and no replacement is created.
  if (status.result == WorkResult::Failure) {
    return WorkProgress(WorkStatus(WorkResult::Error, status.data));
  }
  inFlight_.erase(child);
  // At least one child is kept in flight, even when CurrentCapacity answers 0.
  const std::uint32_t capacity = std::max<std::uint32_t>(1, CurrentCapacity());
  while (inFlight_.size() < capacity) {
    std::shared_ptr<Work> next = CreateNextChild();
    if (!next) break;
    const std::uint32_t position = created_++;
    if (AddInFlight(next)) QueueChild(next, GetWorkflow(), position);
  }
  if (inFlight_.empty()) return WorkProgress(WorkStatus(WorkResult::Success));
  return WorkProgress();
}

}  // namespace ombrix
