#include "work/asio_work_manager.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "work/simple_work.h"
#include "work/workflow.h"

namespace ombrix {

struct AsioWorkManager::Impl {
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Impl(unsigned most, bool drain, bool onDemand)
      : guard(std::in_place, context.get_executor()), most(most), drainOnDestruction(drain), onDemand(onDemand) {}

  void StartWorker() REQUIRES(lock) {
    // run() raises a failure of the queue itself as boost::system::system_error;
    // handlers never throw (each one catches what its function throws), so an
    // exception here is a broken queue and ends the process.
    threads.emplace_back([this] { context.run(); });
  }

  // Joins every worker, also one started while joining (a handler of a draining
  // manager may post); none starts once this began.
  void Join() {
    std::vector<std::thread> joining;
    {
      MutexLock held(lock);
      closing = true;
      joining.swap(threads);
    }
    for (auto& thread : joining) {
      if (thread.joinable()) thread.join();
    }
  }

  // Counts a handler in and starts a worker when every one started is busy.
  void Arrive() EXCLUDES(lock) {
    if (!onDemand) return;
    const unsigned waiting = ++outstanding;
    MutexLock held(lock);
    if (closing || waiting <= threads.size() || threads.size() >= most) return;
    try {
      StartWorker();
    } catch (const std::system_error&) {
      if (threads.empty()) throw;  // nothing would ever run the handler
    }
  }
  void Leave() {
    if (onDemand) --outstanding;
  }

  boost::asio::io_context context;
  std::optional<Guard> guard;
  const unsigned most;
  const bool drainOnDestruction;
  const bool onDemand;
  std::atomic<unsigned> outstanding{0};  // posted and not yet finished (on demand only)
  mutable Mutex lock;
  std::vector<std::thread> threads GUARDED_BY(lock);
  bool closing GUARDED_BY(lock) = false;
};

AsioWorkManager::AsioWorkManager(unsigned threadCount, bool drainOnDestruction, Workers workers)
    : impl_(std::make_unique<Impl>(threadCount, drainOnDestruction, workers == Workers::OnDemand)) {
  if (workers == Workers::OnDemand) return;
  MutexLock held(impl_->lock);
  impl_->threads.reserve(threadCount);
  try {
    for (unsigned i = 0; i < threadCount; ++i) impl_->StartWorker();
  } catch (...) {
    // A worker could not be started (the system refused a thread): stop and join
    // those already running, so the failure reaches the caller as an exception
    // instead of ending the process through a joinable thread being destroyed.
    impl_->context.stop();
    for (auto& thread : impl_->threads) thread.join();
    throw;
  }
}

AsioWorkManager::~AsioWorkManager() {
  if (impl_->drainOnDestruction) {
    impl_->guard.reset();
  } else {
    Stop();
  }
  impl_->Join();
}

void AsioWorkManager::Stop() { impl_->context.stop(); }

void AsioWorkManager::Drain() {
  impl_->guard.reset();
  impl_->Join();
}

unsigned AsioWorkManager::GetThreadCount() const {
  MutexLock held(impl_->lock);
  return static_cast<unsigned>(impl_->threads.size());
}

void AsioWorkManager::Post(std::function<void()> function) {
  impl_->Arrive();
  boost::asio::post(impl_->context, [impl = impl_.get(), function = std::move(function)] {
    try {
      function();
    } catch (...) {
      // A posted function has nobody to report to; the worker goes on.
    }
    impl->Leave();
  });
}

void AsioWorkManager::RunDetached(std::shared_ptr<SimpleWork> work) {
  impl_->Arrive();
  boost::asio::post(impl_->context, [impl = impl_.get(), work = std::move(work)] {
    try {
      work->NotifyComplete(work->Run());
    } catch (...) {
      // Completion callbacks must not throw; if one does, the worker goes on.
    }
    impl->Leave();
  });
}

void AsioWorkManager::RunForWorkflow(std::shared_ptr<SimpleWork> work, std::shared_ptr<Workflow> workflow) {
  impl_->Arrive();
  boost::asio::post(impl_->context, [impl = impl_.get(), work = std::move(work), workflow = std::move(workflow)] {
    const WorkStatus status = work->Run();
    try {
      work->NotifyComplete(status);
    } catch (...) {
      // Completion callbacks must not throw; the workflow still learns the leaf ended.
    }
    try {
      workflow->OnSimpleWorkFinished(work, status);
    } catch (...) {
    }
    impl->Leave();
  });
}

}  // namespace ombrix
