/*
 * Fetches the package manifest, the node list and the geolocation before a transfer, and judges
 * the geofence. Each fetch work creates a manifest source, registers it through SetSource so that
 * Interrupt can cancel it, loads the record and maps each failure to a work status.
 * GetManifestsWork runs the package and node-list fetches as children with one shared time budget.
 * The geolocation runs apart, in a GeolocationLookup that the package fetch starts and
 * AwaitGeolocationWork collects. GeofenceWork then checks the country against the package.
 */
#include "workflow/initialization_works.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <new>

#include "common/time_budget.h"
#include "manifest/geolocation_manifest.h"
#include "manifest/geolocation_manifest_factory.h"
#include "manifest/http_manifest_exceptions.h"
#include "manifest/http_manifest_source.h"
#include "manifest/manifest_source.h"
#include "manifest/node_list_manifest.h"
#include "manifest/node_list_manifest_factory.h"
#include "manifest/package_manifest.h"
#include "manifest/package_manifest_factory.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_work_interface.h"
#include "work/work_manager.h"
#include "workflow/initialization_status_data.h"

namespace ombrix {

namespace {

WorkStatus ExceptionStatus(TransferError error, std::exception_ptr exception) {
  return WorkStatus(WorkResult::Error, std::make_shared<TransferExceptionData>(error, exception));
}

// Allocation failures and anything unexpected, common to every fetch.
WorkStatus OtherFailure(std::exception_ptr exception) {
  // Rethrowing is how the stored exception's type is tested: bad_alloc becomes OutOfMemory and
  // anything else Internal, both as Error.
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return ExceptionStatus(TransferError::OutOfMemory, exception);
  } catch (...) {
    return ExceptionStatus(TransferError::Internal, exception);
  }
}

std::string PackageLocator(const TransferParams& params) {
  // "?" is the placeholder of the current version, like an empty version.
  if (params.versionId.empty() || params.versionId == kUnsetText) return params.packageId;
  // For example, package "abc" with version "2" gives "abc/2".
  return params.packageId + "/" + params.versionId;
}

}  // namespace

ManifestFetchWork::ManifestFetchWork(std::shared_ptr<TransferWorkInterface> transfer, WorkCompleteCallback* route,
                                     unsigned maxRetries, std::shared_ptr<TimeBudget> budget)
    : TransferWork(transfer), LimitedRetrySimpleWork(route, maxRetries), budget(std::move(budget)) {
  // Each fetch logs its completion and each of its retries to the transfer's work log.
  AddCompleteCallback(WorkLogCompleteCallback(*transfer, true));
  AddRetryCallback(WorkLogRetryCallback(*transfer, true));
}

void ManifestFetchWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", Name());
  DescribeTransfer(tree, false);
}

void ManifestFetchWork::Interrupt() {
  MutexLock held(lock);
  // Holding the lock keeps SetSource from replacing the source between the check and Cancel. With
  // no source yet there is nothing to cancel, and SetSource's return reports a stop requested
  // meanwhile.
  if (source) source->Cancel();
}

bool ManifestFetchWork::SetSource(std::shared_ptr<ManifestSource> fresh) {
  // The budget is handed to an HTTP source before the source is published, so its first request
  // already counts against it. Without a budget, nothing is set.
  if (auto* http = dynamic_cast<HttpManifestSource*>(fresh.get()); http != nullptr && budget) {
    http->UseTimeBudget(budget);
  }
  MutexLock held(lock);
  source = std::move(fresh);
  // This is checked after the source is stored: a stop requested before that found no source to
  // cancel, so the caller gives up here instead of loading.
  return !IsStopRequested();
}

WorkStatus ManifestFetchWork::FailureStatus(std::exception_ptr exception) {
  std::string url;
  {
    MutexLock held(lock);
    // `source` is read under the lock because Interrupt and SetSource use it from other threads. A
    // source that is not HTTP leaves `url` empty, and the explanation then names "the manifest".
    if (const auto* http = dynamic_cast<const HttpManifestSource*>(source.get())) url = http->GetUrl();
  }
  try {
    std::rethrow_exception(exception);
  } catch (const ManifestAbortedException&) {
    return WorkStatus(WorkResult::Interrupted);
  } catch (const HttpManifestTooLargeException& e) {
    return WorkStatus(WorkResult::Error,
                      std::make_shared<HttpManifestStatusData>(TransferError::ContentUnavailable, e.GetResult(), url));
  } catch (const HttpManifestStreamException& e) {
    // A stream error is final once the budget shared by the package and node-list fetches is
    // spent, with a note of the total. For example, a 120,000 ms budget reads "120 s in all".
    if (budget && budget->IsSpent()) {
      return WorkStatus(WorkResult::Error,
                        std::make_shared<HttpManifestStatusData>(
                            TransferError::Network, e.GetResult(), url,
                            "given up: the manifests may take " + std::to_string(budget->TotalMilliseconds() / 1000) +
                                " s in all, over every try"));
    }
    // Without a budget, or while it has time left, a stream error is retryable.
    return WorkStatus(WorkResult::RetryableError,
                      std::make_shared<HttpManifestStatusData>(TransferError::Network, e.GetResult(), url));
  } catch (const HttpManifestLocatorException& e) {
    return WorkStatus(WorkResult::Error,
                      std::make_shared<HttpManifestStatusData>(TransferError::ContentUnavailable, e.GetResult(), url));
  } catch (const ManifestException&) {
    return ExceptionStatus(TransferError::ContentUnavailable, exception);
  } catch (...) {
    return OtherFailure(exception);
  }
}

GetPackageManifestWork::GetPackageManifestWork(std::shared_ptr<TransferWorkInterface> transfer,
                                               std::shared_ptr<GeolocationLookup> lookup,
                                               std::shared_ptr<TimeBudget> budget)
    : ManifestFetchWork(transfer, transfer->GetPackageRoute(),
                        static_cast<unsigned>(std::max(0, transfer->GetBehavior().settings.manifestRetries)),
                        std::move(budget)),
      lookup(std::move(lookup)) {}

WorkStatus GetPackageManifestWork::ExecuteTask() {
  // The lookup is started here so the geolocation can run on the network executor while the
  // package manifest loads; a second Start does nothing.
  if (lookup) lookup->Start();
  try {
    const std::string locator = PackageLocator(transfer->GetParams());
    PackageManifestFactory& factory = *transfer->GetBehavior().packageManifestFactory;
    auto* http = dynamic_cast<HttpPackageManifestFactory*>(&factory);
    std::shared_ptr<ManifestSource> source =
        http != nullptr ? http->CreateSource(locator, transfer->GetSession()) : factory.CreateSource(locator);
    if (!SetSource(source)) return WorkStatus(WorkResult::Interrupted);
    std::shared_ptr<const PackageManifest> package = factory.Load(*source, locator);
    // A manifest that loads but is not active is a final Error, not a retry.
    if (!package->IsActive()) {
      return WorkStatus(WorkResult::Error, std::make_shared<TransferErrorData>(
                                               TransferError::ContentUnavailable,
                                               "GetPackageManifestWork::ExecuteTask acquired a disabled manifest",
                                               "the version is switched off (inactive)"));
    }
    return WorkStatus(WorkResult::Success, std::make_shared<PackageStatusData>(std::move(package)));
  } catch (...) {
    return FailureStatus(std::current_exception());
  }
}

GetNodeListWork::GetNodeListWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<TimeBudget> budget)
    : ManifestFetchWork(transfer, transfer->GetNodeListRoute(),
                        static_cast<unsigned>(std::max(0, transfer->GetBehavior().settings.manifestRetries)),
                        std::move(budget)) {}

WorkStatus GetNodeListWork::ExecuteTask() {
  try {
    const std::string locator = transfer->GetParams().partnerId;
    NodeListManifestFactory& factory = *transfer->GetBehavior().nodeListManifestFactory;
    auto* http = dynamic_cast<HttpNodeListManifestFactory*>(&factory);
    std::shared_ptr<ManifestSource> source =
        http != nullptr ? http->CreateSource(locator, transfer->GetSession()) : factory.CreateSource(locator);
    if (!SetSource(source)) return WorkStatus(WorkResult::Interrupted);
    std::shared_ptr<const NodeListManifest> nodeList = factory.Load(*source, locator);
    return WorkStatus(WorkResult::Success, std::make_shared<NodeListStatusData>(std::move(nodeList)));
  } catch (...) {
    return FailureStatus(std::current_exception());
  }
}

GetGeolocationWork::GetGeolocationWork(std::shared_ptr<TransferWorkInterface> transfer, bool toTransfer)
    : ManifestFetchWork(transfer, toTransfer ? transfer->GetGeolocationRoute() : nullptr,
                        transfer->GetBehavior().settings.geolocationRetries) {}

// An abort, a retryable stream error or an unexpected exception are the only failures here. Every
// other manifest problem gives the unknown country, so a missing geolocation alone does not stop
// the transfer.
WorkStatus GetGeolocationWork::ExecuteTask() {
  // A record with every field empty, never a null one: later works read it.
  const auto unknown = [] {
    return WorkStatus(WorkResult::Success,
                      std::make_shared<GeolocationStatusData>(std::make_shared<StandardGeolocationManifest>()));
  };
  try {
    GeolocationManifestFactory& factory = *transfer->GetBehavior().geolocationManifestFactory;
    auto* http = dynamic_cast<HttpGeolocationManifestFactory*>(&factory);
    std::shared_ptr<ManifestSource> source =
        http != nullptr ? http->CreateSource(transfer->GetSession()) : factory.CreateSource();
    if (!SetSource(source)) return WorkStatus(WorkResult::Interrupted);
    std::shared_ptr<const GeolocationManifest> geolocation = factory.Load(*source);
    return WorkStatus(WorkResult::Success, std::make_shared<GeolocationStatusData>(std::move(geolocation)));
  } catch (const ManifestAbortedException&) {
    return WorkStatus(WorkResult::Interrupted);
  } catch (const HttpManifestTooLargeException&) {
    return unknown();
  } catch (const HttpManifestStreamException& e) {
    // The status is retryable only while the work's retry count is below its limit; after that, a
    // stream error gives the unknown country.
    if (GetRetryCount() < maxRetries) {
      return WorkStatus(WorkResult::RetryableError,
                        std::make_shared<HttpManifestStatusData>(TransferError::Network, e.GetResult()));
    }
    return unknown();
  } catch (const ManifestException&) {
    return unknown();
  } catch (...) {
    return OtherFailure(std::current_exception());
  }
}

namespace {

// The same empty record as GetGeolocationWork's unknown country, used as the lookup's default
// answer.
WorkStatus UnknownCountry() {
  return WorkStatus(WorkResult::Success,
                    std::make_shared<GeolocationStatusData>(std::make_shared<StandardGeolocationManifest>()));
}

}  // namespace

GeolocationLookup::GeolocationLookup(std::shared_ptr<TransferWorkInterface> transfer)
    : transfer(transfer), work(std::make_shared<GetGeolocationWork>(transfer, false)) {}

void GeolocationLookup::Start() {
  // With no network executor, Start posts nothing and leaves `started` unset, so Await later
  // fetches on its own thread.
  WorkManager* network = transfer->GetBehavior().networkExecutor;
  {
    MutexLock held(lock);
    // `started` is set under the lock, so only the first Start, or an Await that comes first,
    // begins a fetch.
    if (started || network == nullptr) return;
    started = true;
  }
  // The posted task holds a shared_ptr to the lookup, so the lookup stays alive until Fetch
  // returns even if every work has dropped it.
  network->Post([self = shared_from_this()] { self->Fetch(); });
}

void GeolocationLookup::Fetch() {
  WorkStatus status = UnknownCountry();
  // The attempts the retry setting allows, one after another on this thread.
  for (std::uint32_t attempt = 0; attempt <= transfer->GetBehavior().settings.geolocationRetries; ++attempt) {
    {
      MutexLock held(lock);
      // Cancel is seen only before each attempt; an attempt already running is ended through the
      // work's Interrupt. With geolocationRetries 2, up to three attempts run.
      if (cancelled) break;
    }
    status = work->ExecuteTask();
    if (status.result != WorkResult::RetryableError) break;
  }
  // Any result other than Success is replaced by the unknown country, so the stored answer is
  // always Success.
  if (status.result != WorkResult::Success) status = UnknownCountry();
  work->NotifyComplete(status);  // the work log's entry, with the country when one came
  MutexLock held(lock);
  // The answer is published under the lock, and the notification wakes every Await blocked on it.
  answer = status;
  changed.notify_all();
}

WorkStatus GeolocationLookup::Await(bool wait, const std::function<bool()>& stopped) {
  // If neither Start nor an earlier Await began a fetch, the caller fetches on its own thread, so
  // the answer exists before it waits.
  bool fetchHere = false;
  {
    MutexLock held(lock);
    if (!started) {
      started = true;
      fetchHere = true;
    }
  }
  if (fetchHere) Fetch();
  // With `wait` false this never blocks: a fetch still under way gives the unknown country at
  // once. With `wait` true it sleeps until Fetch publishes the answer or `stopped` turns true
  // after a Wake.
  MutexLock held(lock);
  while (wait && !answer && !stopped()) held.Wait(changed);
  if (answer) return *answer;
  // Interrupted comes only when waiting was asked for and a stop ended it before an answer came.
  return wait ? WorkStatus(WorkResult::Interrupted) : UnknownCountry();
}

void GeolocationLookup::Wake() {
  // Wake only notifies. The waiter then rechecks `stopped`, which is how AwaitGeolocationWork's
  // Interrupt ends the wait.
  MutexLock held(lock);
  changed.notify_all();
}

void GeolocationLookup::Cancel() {
  {
    MutexLock held(lock);
    cancelled = true;
  }
  // The flag stops further attempts, and RequestStop and Interrupt end the attempt running by
  // cancelling its source.
  work->RequestStop();
  work->Interrupt();
}

AwaitGeolocationWork::AwaitGeolocationWork(std::shared_ptr<TransferWorkInterface> transfer,
                                           std::shared_ptr<GeolocationLookup> lookup)
    : TransferWork(transfer), SimpleWork(transfer->GetGeolocationRoute()), lookup(std::move(lookup)) {
  AddCompleteCallback(WorkLogCompleteCallback(*transfer, false));
}

void AwaitGeolocationWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "AwaitGeolocationWork");
  DescribeTransfer(tree, false);
}

WorkStatus AwaitGeolocationWork::ExecuteTask() {
  const auto package = transfer->GetPackage();
  // The work waits for the country only when the package has a geofence; otherwise it takes the
  // answer already there, or the unknown country.
  return lookup->Await(package && package->HasGeofence(), [this] { return IsStopRequested(); });
}

void AwaitGeolocationWork::Interrupt() { lookup->Wake(); }

GetManifestsWork::GetManifestsWork(std::shared_ptr<TransferWorkInterface> transfer,
                                   std::shared_ptr<GeolocationLookup> lookup)
    : TransferWork(transfer), ParallelWork(WorkLogCompleteCallback(*transfer, false)) {
  // Milliseconds of 32 bits hold 49 days; a longer setting is as good as none.
  const std::uint32_t seconds = std::min<std::uint32_t>(transfer->GetBehavior().settings.manifestStageTimeout, 4'000'000);
  // A timeout of 0 means no budget, so stream errors stay retryable. For example, 30 s gives a
  // 30,000 ms budget shared by both fetches. The 4,000,000 s cap keeps seconds * 1000 =
  // 4,000,000,000 below 2^32.
  const auto budget = seconds > 0 ? std::make_shared<TimeBudget>(seconds * 1000) : nullptr;
  // The lookup goes to the package fetch, which starts it before loading.
  AddChild(std::make_shared<GetPackageManifestWork>(transfer, std::move(lookup), budget));
  AddChild(std::make_shared<GetNodeListWork>(transfer, budget));
}

void GetManifestsWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "GetManifestsWork");
  DescribeTransfer(tree, false);
}

GeofenceWork::GeofenceWork(std::shared_ptr<TransferWorkInterface> transfer)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)) {}

void GeofenceWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "GeofenceWork");
  DescribeTransfer(tree, false);
}

WorkStatus GeofenceWork::ExecuteTask() {
  const auto package = transfer->GetPackage();
  const auto geolocation = transfer->GetGeolocation();
  // Both records come from earlier works; without either one this is an internal error, not a
  // refusal.
  if (!package || !geolocation) {
    return WorkStatus(WorkResult::Error,
                      std::make_shared<TransferErrorData>(
                          TransferError::Internal, "GeofenceWork::ExecuteTask called without package or geolocation"));
  }
  const std::string& country = geolocation->GetCountryCode();
  // An empty country code is passed to IsAllowed as it is, so the package decides whether an
  // unknown country passes.
  if (package->IsAllowed(country)) return WorkStatus(WorkResult::Success);
  // When no country came, the refusal reads "not offered in the country (unknown)", and the label
  // is "Geofence|" with nothing after it.
  return WorkStatus(WorkResult::Error,
                    std::make_shared<TransferErrorData>(
                        TransferError::Geofence, "Geofence|" + country,
                        "not offered in the country " + (country.empty() ? std::string("(unknown)") : country)));
}

}  // namespace ombrix
