#include "service/transfer_run.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace ombrix {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds RetryPolicy::WaitBefore(unsigned retry) const {
  const std::chrono::milliseconds most = std::max(maxWait, std::chrono::milliseconds(0));
  std::chrono::milliseconds wait = std::clamp(firstWait, std::chrono::milliseconds(0), most);
  for (unsigned doubled = 1; doubled < retry && wait < most && wait.count() > 0; ++doubled) wait = std::min(wait * 2, most);
  return wait;
}

RunCancel::RunCancel() : state(std::make_shared<State>()) {}

void RunCancel::Cancel() const {
  // Under the lock, so that a run cannot end (and its service go) meanwhile.
  std::lock_guard<std::mutex> held(state->lock);
  state->canceled = true;
  for (const auto& [service, transferId] : state->transfers) service->CancelTransfer(transferId, false);
  state->woken.notify_all();
}

bool RunCancel::IsCanceled() const {
  std::lock_guard<std::mutex> held(state->lock);
  return state->canceled;
}

// One transfer of a run, known to its RunCancel from creation to the run's end.
class RunBinding {
 public:
  RunBinding(const RunCancel& cancel, TransferContract& service, const std::string& transferId)
      : state(*cancel.state), entry(&service, transferId) {
    std::lock_guard<std::mutex> held(state.lock);
    // Cancelled between the creation and now: nothing of it may run.
    if (state.canceled) service.CancelTransfer(transferId, false);
    state.transfers.push_back(entry);
  }
  ~RunBinding() {
    std::lock_guard<std::mutex> held(state.lock);
    const auto found = std::find(state.transfers.begin(), state.transfers.end(), entry);
    if (found != state.transfers.end()) state.transfers.erase(found);
  }
  RunBinding(const RunBinding&) = delete;
  RunBinding& operator=(const RunBinding&) = delete;

  // Waits until `until` or a cancel; answers whether the run is cancelled.
  bool SleepUntil(Clock::time_point until) {
    std::unique_lock<std::mutex> held(state.lock);
    state.woken.wait_until(held, until, [this] { return state.canceled; });
    return state.canceled;
  }

 private:
  RunCancel::State& state;
  const std::pair<TransferContract*, std::string> entry;
};

namespace {

// The service's answer to `operation`, or, should it throw against its contract,
// an Internal error that ends the run.
template <class Operation>
TransferStatus Ask(const std::string& transferId, Operation operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    TransferStatus failed = TransferStatus::Fresh(transferId, TransferState::Unknown);
    failed.error = TransferError::Internal;
    failed.errorCause = std::string("the transfer service failed: ") + e.what();
    return failed;
  }
}

TransferStatus Refused(const std::string& cause) {
  TransferStatus status = TransferStatus::CreationFailed();
  status.error = TransferError::BadRequest;
  status.errorCause = cause;
  return status;
}

}  // namespace

RunResult RunTransfer(TransferContract& service, const TransferRequest& request, TransferObserver& observer,
                      const RunCancel& cancel) {
  const Clock::time_point start = Clock::now();
  RunResult result;
  const auto end = [&](TransferStatus status) {
    result.status = std::move(status);
    result.elapsed = Clock::now() - start;
    observer.OnEnd(result);
    return result;
  };
  // Refused before any request: the manifests would be fetched for nothing.
  if (request.destPath.empty() || request.destPath.front() != '/') {
    return end(Refused("destination \"" + request.destPath + "\" is not an absolute folder"));
  }
  if (cancel.IsCanceled()) {
    result.canceled = true;
    return end(TransferStatus::Fresh(kUnsetText, TransferState::Canceled));
  }
  TransferStatus status = Ask(kUnsetText, [&] {
    return request.verify ? service.CreateVerifyTransfer(request.partnerId, request.packageId, request.versionId)
                          : service.CreateTransfer(request.partnerId, request.packageId, request.versionId);
  });
  if (status.transferId.empty() || status.transferId == kUnsetText) return end(std::move(status));
  const std::string id = status.transferId;
  std::optional<RunBinding> binding(std::in_place, cancel, service, id);
  const Clock::time_point deadline =
      request.maxTime > std::chrono::milliseconds(0) ? start + request.maxTime : Clock::time_point::max();
  const auto until = [&](std::chrono::milliseconds wait) {
    const Clock::time_point now = Clock::now();
    return deadline - now > wait ? now + wait : deadline;
  };
  try {
    bool started = false;
    for (;;) {
      if (cancel.IsCanceled()) {
        result.canceled = true;
        break;
      }
      if (Clock::now() >= deadline) {
        result.timedOut = true;
        break;
      }
      if (status.error != TransferError::None) {
        if (IsTransferFinished(status) || result.retries >= request.retry.retries) break;
        const std::chrono::milliseconds wait = request.retry.WaitBefore(++result.retries);
        observer.OnRetry(status, result.retries, wait);
        // A cancel or the deadline during the wait ends the run at the top.
        if (binding->SleepUntil(until(wait)) || Clock::now() >= deadline) continue;
        status = Ask(id, [&] { return service.RetryTransfer(id); });
        continue;
      }
      if (IsTransferFinished(status)) break;
      if (status.state == TransferState::Initialized && request.dryRun) {
        try {
          result.plan = service.PlanTransfer(id, request.destPath);
        } catch (const std::exception&) {
          // Against the contract: no plan (known false).
        }
        break;
      }
      if (status.state == TransferState::Initialized && !started) {
        started = true;
        status = Ask(id, [&] { return service.StartTransfer(id, request.destPath); });
        continue;
      }
      observer.OnProgress(status);
      binding->SleepUntil(until(request.progressInterval));
      status = Ask(id, [&] { return service.GetStatus(id); });
    }
  } catch (...) {
    Ask(id, [&] { return service.CancelTransfer(id, false); });
    throw;
  }
  // Whatever the end, the record goes: the next run into the folder finds what
  // the files hold without it. A Complete transfer stays Complete.
  TransferStatus ended = Ask(id, [&] { return service.CancelTransfer(id, false); });
  // Ended: a cancel from now on (the observer's own, say) has nothing to stop.
  binding.reset();
  return end(result.canceled || result.timedOut ? std::move(ended) : std::move(status));
}

TransferRun::TransferRun(TransferContract& service, TransferRequest request, TransferObserver& observer,
                         RunCancel cancel)
    : cancel(std::move(cancel)),
      thread([this, &service, request = std::move(request), &observer] {
        try {
          result = RunTransfer(service, request, observer, this->cancel);
        } catch (...) {
          failure = std::current_exception();
        }
      }) {}

TransferRun::~TransferRun() {
  cancel.Cancel();
  if (thread.joinable()) thread.join();
}

RunResult TransferRun::Wait() {
  if (thread.joinable()) thread.join();
  if (failure) std::rethrow_exception(failure);
  return result;
}

int ProgressPercent(const TransferStatus& status) {
  if (status.totalBytes == 0) return 0;
  const std::uint64_t done = std::min(std::max(status.transferredBytes, status.verifiedBytes), status.totalBytes);
  return static_cast<int>(done * 100 / status.totalBytes);
}

}  // namespace ombrix
