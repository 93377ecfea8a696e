// The works in front of the file work: fetch the package record, the node list
// and the geolocation, then apply the package's geofence.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>

#include "common/mutex.h"
#include "work/limited_retry_simple_work.h"
#include "work/parallel_work.h"
#include "work/simple_work.h"
#include "work/work_status.h"
#include "workflow/transfer_work.h"

namespace ombrix {

class GeolocationLookup;
class ManifestSource;
class TimeBudget;

// The shared part of the three fetches. Guarantees: the source of the attempt in
// progress is held under a lock, so Interrupt (from any thread) cancels it; an
// Interrupt that arrives while the source is still being created is not lost,
// because the stop flag is checked right after the source is stored. With a
// `budget`, every request of every attempt spends it (HttpManifestSource::
// UseTimeBudget), and a stream failure once it is spent is an Error, not a
// RetryableError: neither the retries here nor a retry of the transfer get more.
class ManifestFetchWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  ManifestFetchWork(std::shared_ptr<TransferWorkInterface> transfer, WorkCompleteCallback* route, unsigned maxRetries,
                    std::shared_ptr<TimeBudget> budget = nullptr);

  void Describe(boost::property_tree::ptree& tree) const override;
  void Interrupt() override EXCLUDES(lock);

 protected:
  virtual const char* Name() const = 0;
  // Makes `source` the current one; false when a stop was asked for meanwhile
  // (the attempt must then end as Interrupted without fetching).
  bool SetSource(std::shared_ptr<ManifestSource> source) EXCLUDES(lock);
  // The outcome of a package or node-list fetch that threw.
  // The failure of the current source's fetch, which names its URL.
  WorkStatus FailureStatus(std::exception_ptr exception) EXCLUDES(lock);

 private:
  const std::shared_ptr<TimeBudget> budget;
  Mutex lock;
  std::shared_ptr<ManifestSource> source GUARDED_BY(lock);
};

// Package record of the transfer's package and version (the current version when
// the version is empty or "?"). Retries stream failures up to manifestRetries
// while `budget` lasts; a document over its size limit fails at once
// (ContentUnavailable). Starts `lookup` (when given) as it starts, so that the
// country is asked for alongside the manifests.
class GetPackageManifestWork : public ManifestFetchWork {
 public:
  explicit GetPackageManifestWork(std::shared_ptr<TransferWorkInterface> transfer,
                                  std::shared_ptr<GeolocationLookup> lookup = nullptr,
                                  std::shared_ptr<TimeBudget> budget = nullptr);
  WorkStatus ExecuteTask() override;

 protected:
  const char* Name() const override { return "GetPackageManifestWork"; }

 private:
  const std::shared_ptr<GeolocationLookup> lookup;
};

// Node list of the transfer's partner. Retries as the package record's work.
class GetNodeListWork : public ManifestFetchWork {
 public:
  explicit GetNodeListWork(std::shared_ptr<TransferWorkInterface> transfer,
                           std::shared_ptr<TimeBudget> budget = nullptr);
  WorkStatus ExecuteTask() override;

 protected:
  const char* Name() const override { return "GetNodeListWork"; }
};

// The user's country. Never stops a transfer: once its retries are spent, or at
// once on any unreadable or oversized answer, it succeeds with an empty record (no
// country). Its completion goes to the transfer's geolocation route unless
// `toTransfer` is false (the work log hears of it either way).
class GetGeolocationWork : public ManifestFetchWork {
 public:
  explicit GetGeolocationWork(std::shared_ptr<TransferWorkInterface> transfer, bool toTransfer = true);
  WorkStatus ExecuteTask() override;

 protected:
  const char* Name() const override { return "GetGeolocationWork"; }
};

// The user's country, asked for in the background from the start of a run (on the
// network executor; at the first Await without one), so that the manifests never
// wait for it and only a package with a geofence ever does. The answer is written
// to the work log when it comes. Cancel ends a request in flight; the owner of the
// lookup cancels it when the run is done with it. Thread-safe.
class GeolocationLookup : public std::enable_shared_from_this<GeolocationLookup> {
 public:
  explicit GeolocationLookup(std::shared_ptr<TransferWorkInterface> transfer);

  void Start() EXCLUDES(lock);
  // The answer (Success with a GeolocationStatusData, the country empty when none
  // came). With `wait`, once the request has ended or `stopped` answers true
  // (checked at every Wake); without, at once: unknown while it runs.
  WorkStatus Await(bool wait, const std::function<bool()>& stopped) EXCLUDES(lock);
  // Makes a waiting Await look at `stopped` again.
  void Wake();
  void Cancel() EXCLUDES(lock);

 private:
  void Fetch() EXCLUDES(lock);

  const std::shared_ptr<TransferWorkInterface> transfer;
  const std::shared_ptr<GetGeolocationWork> work;
  Mutex lock;
  std::condition_variable changed;
  bool started GUARDED_BY(lock) = false;
  bool cancelled GUARDED_BY(lock) = false;
  std::optional<WorkStatus> answer GUARDED_BY(lock);
};

// Hands the lookup's answer to the transfer (its geolocation route): waits for it
// only when the package has a geofence (GeofenceWork then needs the country);
// otherwise takes what has come so far.
class AwaitGeolocationWork : public TransferWork, public SimpleWork {
 public:
  AwaitGeolocationWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<GeolocationLookup> lookup);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override;

 private:
  const std::shared_ptr<GeolocationLookup> lookup;
};

// The package record and the node list, fetched at the same time, both within
// one budget of manifestStageTimeout (none when 0): the time they spend waiting
// for the manifest host in all, over every try and every retry of the transfer.
class GetManifestsWork : public TransferWork, public ParallelWork {
 public:
  explicit GetManifestsWork(std::shared_ptr<TransferWorkInterface> transfer,
                            std::shared_ptr<GeolocationLookup> lookup = nullptr);
  void Describe(boost::property_tree::ptree& tree) const override;
};

// Error Geofence ("Geofence|" + country) when the package's policy refuses the
// user's country. A courtesy to publishers, not a security boundary: the country
// comes from an unauthenticated answer the user can influence.
class GeofenceWork : public TransferWork, public SimpleWork {
 public:
  explicit GeofenceWork(std::shared_ptr<TransferWorkInterface> transfer);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}
};

}  // namespace ombrix
