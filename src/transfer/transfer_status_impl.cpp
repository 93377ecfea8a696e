/*
 * Keeps a transfer's live counters and turns them into status snapshots, a recent download rate
 * and a time-remaining estimate. The byte counters are atomics updated without the mutex, while
 * the rate samples, the period baseline and the caches change under mutex_. TakePeriodicFigures
 * starts a new period, and the bytes received and the active time since then are the basis of the
 * next estimate.
 */
#include "transfer/transfer_status_impl.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "manifest/package_manifest.h"

namespace ombrix {

TransferStatusImpl::TransferStatusImpl(const TransferParams& params, TransferState state, std::int32_t rateWindow,
                                       std::uint32_t refreshInterval, const MillisecondClock& clock)
    : params_(params),
      clock_(clock),
      rateWindow_(static_cast<std::uint64_t>(std::max<std::int32_t>(rateWindow, 0))),
      refreshInterval_(refreshInterval),
      state_(state) {}

void TransferStatusImpl::AddTransferredBytes(std::uint64_t count) {
  transferred_.fetch_add(count, std::memory_order_relaxed);
}

void TransferStatusImpl::RemoveTransferredBytes(std::uint64_t count) {
  std::uint64_t current = transferred_.load(std::memory_order_relaxed);
  // The count clamps at 0 instead of wrapping; a failed exchange reloads current, and the loop
  // tries again.
  while (
      !transferred_.compare_exchange_weak(current, current > count ? current - count : 0, std::memory_order_relaxed)) {
  }
}

void TransferStatusImpl::AddVerifiedBytes(std::uint64_t count) {
  verified_.fetch_add(count, std::memory_order_relaxed);
}

void TransferStatusImpl::AddDownloadedBytes(std::uint64_t count) {
  downloadedTotal_.fetch_add(count, std::memory_order_relaxed);
}

TransferStatus TransferStatusImpl::ReadStatus() {
  TransferStatus status;
  status.transferId = params_.transferId;
  status.partnerId = params_.partnerId;
  status.packageId = params_.packageId;
  status.versionId = params_.versionId;
  status.destPath = params_.destPath;
  status.state = state_;
  status.error = error_;
  status.errorCause = errorCause_;
  status.failedFiles = failedFiles_;
  status.retryable = retryable_;
  if (state_ == TransferState::Complete) status.run = run_;
  status.transferredBytes = transferred_.load(std::memory_order_relaxed);
  status.verifiedBytes = verified_.load(std::memory_order_relaxed);
  status.totalBytes = totalBytes_;

  // The period baseline and the caches are read under the lock, so a concurrent
  // TakePeriodicFigures cannot split the received count from the downloaded count.
  MutexLock lock(mutex_);
  status.receivedBytes = downloadedTotal_.load(std::memory_order_relaxed);
  status.downloadedBytes = status.receivedBytes - downloadedAtPeriod_;
  status.secondsRemaining = SecondsRemainingLocked();
  status.bytesPerSecond = BytesPerSecondLocked();
  return status;
}

bool TransferStatusImpl::LearnPackage(const PackageManifest& package) {
  // When no size is found, run and total stay as they were and false is returned.
  const std::optional<std::uint64_t> total = DistinctSize(package);
  if (!total) return false;
  run_ = package.GetRun();
  totalBytes_ = *total;
  return true;
}

std::uint64_t TransferStatusImpl::BytesPerSecond() {
  MutexLock lock(mutex_);
  return BytesPerSecondLocked();
}

std::int32_t TransferStatusImpl::SecondsRemaining() {
  MutexLock lock(mutex_);
  return SecondsRemainingLocked();
}

TransferStatusImpl::PeriodicFigures TransferStatusImpl::TakePeriodicFigures() {
  MutexLock lock(mutex_);
  PeriodicFigures figures;
  figures.activeTime = activeTime_.exchange(0, std::memory_order_acq_rel);
  const std::uint64_t downloaded = downloadedTotal_.load(std::memory_order_relaxed);
  figures.downloadedBytes = downloaded - downloadedAtPeriod_;
  downloadedAtPeriod_ = downloaded;
  // The cache is keyed by active time, which just went back to 0: without this
  // the estimate would stay frozen until the active time passed its old value.
  activeTimeAtCache_ = 0;
  return figures;
}

std::uint64_t TransferStatusImpl::BytesPerSecondLocked() {
  if (!IsFinished() && (state_ == TransferState::Transferring || state_ == TransferState::TransferringPaused)) {
    const std::uint32_t now = clock_.Now();
    // Sampled from the count that only grows, so that a periodic event does not
    // make the newest sample smaller than the older ones.
    samples_.push_back({now, downloadedTotal_.load(std::memory_order_relaxed)});
    // Drops samples that are at least rateWindow seconds older than now but always keeps two; the
    // unsigned 32-bit difference stays right across a clock wrap.
    while (samples_.size() > 2 && static_cast<std::uint32_t>(now - samples_.front().time) / 1000 >= rateWindow_) {
      samples_.pop_front();
    }
    wasTransferring_ = IsTransferringWithoutError();
  }
  if (samples_.size() < 2) return 0;
  const Sample& oldest = samples_.front();
  const Sample& newest = samples_.back();
  const std::uint64_t bytes = newest.downloaded > oldest.downloaded ? newest.downloaded - oldest.downloaded : 0;
  const std::uint64_t seconds = static_cast<std::uint32_t>(newest.time - oldest.time) / 1000;
  // Dividing by at least the window keeps a short burst from looking fast: with a 10 s window,
  // 8000 bytes over 4 s gives 800 per second, not 2000.
  std::uint64_t divisor = seconds >= rateWindow_ ? seconds : rateWindow_;
  // A window of 0 with samples under a second apart would otherwise divide by 0.
  if (divisor == 0) divisor = 1;
  return bytes / divisor;
}

std::int32_t TransferStatusImpl::SecondsRemainingLocked() {
  std::uint64_t done = 0;
  // Any other basis leaves done at 0, so the answer is -1.
  if (params_.progressBasis == TransferParams::kProgressDownloaded) {
    done = downloadedTotal_.load(std::memory_order_relaxed) - downloadedAtPeriod_;
  } else if (params_.progressBasis == TransferParams::kProgressVerified) {
    done = verified_.load(std::memory_order_relaxed);
  }
  const std::uint64_t transferred = transferred_.load(std::memory_order_relaxed);
  const std::uint64_t remaining = totalBytes_ > transferred ? totalBytes_ - transferred : 0;

  std::uint64_t activeTime = activeTime_.load(std::memory_order_acquire);
  // While the transfer was transferring and still is, without error, the time since the newest
  // sample is added to the active time.
  if (done != 0 && IsTransferringWithoutError() && !samples_.empty() && wasTransferring_) {
    const std::uint32_t elapsed = clock_.Now() - samples_.back().time;
    activeTime = activeTime_.fetch_add(elapsed, std::memory_order_acq_rel) + elapsed;
  }
  // There is no estimate until some work was counted and at least rateWindow seconds of active
  // time have passed.
  if (done == 0 || activeTime < rateWindow_ * 1000) return -1;
  // The cached answer stands until the active time moves refreshInterval milliseconds past the
  // last computation.
  if (IsTransferringWithoutError() && activeTime < activeTimeAtCache_ + refreshInterval_) {
    return cachedRemaining_;
  }
  // Active milliseconds per byte done, times the bytes remaining: 20000 ms for 1,000,000 bytes
  // with 3,000,000 left gives 60 seconds.
  const double seconds = std::ceil(static_cast<double>(activeTime) / (static_cast<double>(done) * 1000.0) *
                                   static_cast<double>(remaining));
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Estimates at or above the int32 maximum saturate to that maximum.
  cachedRemaining_ = seconds >= kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(seconds);
  activeTimeAtCache_ = activeTime;
  return cachedRemaining_;
}

}  // namespace ombrix
