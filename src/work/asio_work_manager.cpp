#include "work/asio_work_manager.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <atomic>
#include <iterator>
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

  Impl(unsigned most, bool drain, bool onDemand, std::chrono::milliseconds idleLife)
      : guard(std::in_place, context.get_executor()),
        most(most),
        drainOnDestruction(drain),
        onDemand(onDemand),
        idleLife(idleLife) {}

  void StartWorker() REQUIRES(lock) {
    // run() raises a failure of the queue itself as boost::system::system_error;
    // handlers never throw (each one catches what its function throws), so an
    // exception here is a broken queue and ends the process.
    if (!onDemand) {
      threads.emplace_back([this] { context.run(); });
      return;
    }
    threads.emplace_back([this] {
      for (;;) {
        if (context.run_one_for(idleLife) != 0) continue;
        if (context.stopped() || Retire()) return;
      }
    });
  }

  // After an idle wait: true when this worker may end, which it then does at
  // once. It goes only while the others can take every handler counted in:
  // Arrive counts a handler before it compares, both under the lock, so one
  // posted meanwhile finds a worker or starts one. Its thread is joined later.
  bool Retire() EXCLUDES(lock) {
    MutexLock held(lock);
    if (closing || outstanding >= threads.size()) return false;
    const auto self = std::find_if(threads.begin(), threads.end(),
                                   [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    if (self == threads.end()) return false;
    retired.push_back(std::move(*self));
    threads.erase(self);
    return true;
  }

  // Joins every worker, also one started while joining (a handler of a draining
  // manager may post); none starts once this began.
  void Join() {
    std::vector<std::thread> joining;
    {
      MutexLock held(lock);
      closing = true;
      joining.swap(threads);
      std::move(retired.begin(), retired.end(), std::back_inserter(joining));
      retired.clear();
    }
    for (auto& thread : joining) {
      if (thread.joinable()) thread.join();
    }
  }

  // Counts a handler in and starts a worker when every one started is busy.
  void Arrive() EXCLUDES(lock) {
    if (!onDemand) return;
    const unsigned waiting = ++outstanding;
    std::vector<std::thread> ended;
    {
      MutexLock held(lock);
      ended.swap(retired);
      if (!closing && waiting > threads.size() && threads.size() < most) {
        try {
          StartWorker();
        } catch (const std::system_error&) {
          if (threads.empty()) {
            retired.swap(ended);
            throw;  // nothing would ever run the handler
          }
        }
      }
    }
    // Workers that ended idle, each past its last use of the lock.
    for (auto& thread : ended) thread.join();
  }
  void Leave() {
    if (onDemand) --outstanding;
  }

  boost::asio::io_context context;
  std::optional<Guard> guard;
  const unsigned most;
  const bool drainOnDestruction;
  const bool onDemand;
  const std::chrono::milliseconds idleLife;
  std::atomic<unsigned> outstanding{0};  // posted and not yet finished (on demand only)
  mutable Mutex lock;
  std::vector<std::thread> threads GUARDED_BY(lock);
  std::vector<std::thread> retired GUARDED_BY(lock);  // ended idle, not yet joined
  bool closing GUARDED_BY(lock) = false;
};

AsioWorkManager::AsioWorkManager(unsigned threadCount, bool drainOnDestruction, Workers workers,
                                 std::chrono::milliseconds idleLife)
    : impl_(std::make_unique<Impl>(threadCount, drainOnDestruction, workers == Workers::OnDemand, idleLife)) {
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
