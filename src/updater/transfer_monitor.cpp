/*
 * Polls a transfer service on a dedicated thread and turns each watched transfer's status into a
 * callback. Start launches Poll, which pauses in Wait, copies the watched map under the lock, then
 * reports each entry without holding the lock, so callbacks can call Monitor and Unmonitor. Stop
 * sets the shared stop flag, wakes Wait and joins the thread.
 */
#include "updater/transfer_monitor.h"

#include <vector>

namespace ombrix {

TransferMonitorImpl::TransferMonitorImpl(TransferContract& service, std::chrono::milliseconds interval)
    : service(service), interval(interval) {}

TransferMonitorImpl::~TransferMonitorImpl() {
  Stop();
  watched.clear();
}

void TransferMonitorImpl::Start() {
  MutexLock held(lock);
  // Once Stop has run, the monitor never restarts.
  if (!thread.joinable() && !stopRequested) thread = std::thread([this] { Poll(); });
}

void TransferMonitorImpl::Stop() {
  {
    MutexLock held(lock);
    stopRequested = true;
    wakeup.notify_all();
  }
  // A callback calling Stop runs on the poller itself, and joining would wait on itself; that
  // thread returns at its next stop check.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void TransferMonitorImpl::Monitor(const std::string& transferId, TransferMonitorCallback& callback) {
  MutexLock held(lock);
  watched.emplace(transferId, &callback);
}

void TransferMonitorImpl::Unmonitor(const std::string& transferId) {
  MutexLock held(lock);
  watched.erase(transferId);
}

// One pause between passes: at least 90 % of the interval, cut short by Stop.
bool TransferMonitorImpl::Wait() {
  // With the default 100 ms interval, the pause lasts until now plus 90 ms.
  const auto until = std::chrono::steady_clock::now() + interval * 9 / 10;
  MutexLock held(lock);
  while (!stopRequested) {
    if (held.WaitUntil(wakeup, until) == std::cv_status::timeout) break;
  }
  return !stopRequested;
}

void TransferMonitorImpl::Poll() {
  while (Wait()) {
    std::vector<std::pair<std::string, TransferMonitorCallback*>> pass;
    {
      MutexLock held(lock);
      // The copy lets callbacks change the map during this pass.
      pass.assign(watched.begin(), watched.end());
    }
    for (const auto& [transferId, callback] : pass) {
      {
        MutexLock held(lock);
        if (stopRequested) return;
      }
      try {
        Report(transferId, *callback);
      } catch (...) {
        // This transfer is read again on the next pass; the others go on now.
      }
    }
  }
}

void TransferMonitorImpl::Report(const std::string& transferId, TransferMonitorCallback& callback) {
  const TransferStatus status = service.GetStatus(transferId);
  if (IsTransferFinished(status)) {
    // Unwatched before the callback, so a callback that monitors the same identifier again keeps
    // its new registration.
    Unmonitor(transferId);
    callback.OnFinished(status);
  } else if (status.state == TransferState::Initialized) {
    Unmonitor(transferId);
    callback.OnInitialized(status);
    if (status.error != TransferError::None) callback.OnError(status);
  } else if (status.error != TransferError::None) {
    Unmonitor(transferId);
    callback.OnError(status);
  } else {
    callback.OnProgress(status);
  }
}

}  // namespace ombrix
