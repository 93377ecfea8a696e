/*
 * Builds every service component in the member order of ServiceContext, each from members
 * constructed before it. MakeBehavior gathers pointers to those members into a TransferBehavior.
 * Two behaviors are built: one for downloads, with the stored-transfer factory and the analytics
 * reporter when posting is allowed, and one for verification, with the standard factory and the
 * null reporter. After construction the package manifest factory gets its document cache and
 * trust, and the first work log entries are written. The destructor shuts the transfer manager
 * down before any member is destroyed.
 */
#include "service/service_context.h"

#include <filesystem>
#include <random>

#include "deployment.h"

namespace ombrix {

namespace {

// The behavior holds addresses of the context's members, so it stays valid only while the context
// lives. It is built in the initializer list after every member it points to, because those are
// all declared before the two behaviors.
TransferBehavior MakeBehavior(ServiceContext& context, TransferFactory& transferFactory,
                              AnalyticsManager& analyticsManager) {
  TransferBehavior behavior(context.settings);
  behavior.sessionFactory = &context.sessionFactory;
  behavior.requestFactory = &context.requestFactory;
  behavior.filesystem = &context.filesystem;
  behavior.packageManifestFactory = &context.packageManifestFactory;
  behavior.nodeListManifestFactory = &context.nodeListManifestFactory;
  behavior.geolocationManifestFactory = &context.geolocationManifestFactory;
  behavior.transferFactory = &transferFactory;
  behavior.transferOptimizer = &context.transferOptimizer;
  behavior.analyticsManager = &analyticsManager;
  behavior.workLogManager = &context.workLogManager;
  behavior.installedRecords = &context.installedRecords;
  behavior.controlExecutor = &context.controlExecutor;
  behavior.taskExecutor = &context.taskExecutor;
  behavior.networkExecutor = &context.networkExecutor;
  return behavior;
}

// A count of zero or less still gets one thread: a `taskThreads` of 0 gives 1.
unsigned ThreadCount(std::int64_t count) { return count > 0 ? static_cast<unsigned>(count) : 1; }

}  // namespace

// The publication serials sit beside the transfers folder, so a `transfersFolder` of
// "/s/transfers" puts them in "/s/publications". The installed records take that same parent
// folder.
ServiceContext::ServiceContext(const TransferSettings& settings, const ServiceEnvironment& environment)
    : settings(settings),
      rateLimit(settings.maxBytesPerSecond),
      proxyFactory(environment.environment),
      requestFactory(proxyFactory, http::CaBundle::ForProcess(), &rateLimit),
      filesystem(environment.environment),
      // Below the state folder, in the product's folder as the transfer records are
      // below the temporary folder: ~/.local/state/Farrowgate/Ombrix/publications.
      publicationSerials(std::make_shared<StateFilePublicationSerials>(
          environment.environment,
          (std::filesystem::path(settings.transfersFolder).parent_path() / "publications").string())),
      // Beside them: what each destination holds (~/.local/state/Farrowgate/Ombrix/installed)
      // and the documents it came from, for conditional requests (.../documents).
      installedRecords(environment.environment, std::filesystem::path(settings.transfersFolder).parent_path().string()),
      packageManifestFactory(settings, requestFactory),
      nodeListManifestFactory(settings, requestFactory),
      geolocationManifestFactory(settings, requestFactory),
      recordStore(filesystem, settings.transfersFolder),
      storedTransferFactory(recordStore, packageWorkflowFactory),
      standardTransferFactory(verifyWorkflowFactory),
      transferManager(recordStore),
      transferOptimizer(settings, std::random_device()()),
      analyticsManager(requestFactory, sessionFactory, settings, environment.analyticsEventsUrl,
                       environment.analyticsTransfersUrl),
      workLogManager(settings.logLevel, settings.logsFolder, filesystem),
      controlExecutor(ThreadCount(settings.controlThreads), true),
      // Sized for the busiest download; a run that has little to do (nothing
      // changed, say) starts only the threads its work uses.
      taskExecutor(ThreadCount(settings.taskThreads), false, AsioWorkManager::Workers::OnDemand),
      networkExecutor(ThreadCount(settings.requestConcurrency), false, AsioWorkManager::Workers::OnDemand),
      downloadBehavior(MakeBehavior(
          *this, storedTransferFactory,
          environment.PostsAnalytics() ? static_cast<AnalyticsManager&>(analyticsManager) : nullAnalyticsManager)),
      verifyBehavior(MakeBehavior(*this, standardTransferFactory, nullAnalyticsManager)) {
  // Set after construction, once `installedRecords` exists, so that the factory can make
  // conditional requests from the documents stored there.
  packageManifestFactory.SetDocumentCache(&installedRecords);
  // The key file named in the environment, when set, is passed together with the built-in key, the
  // publication serials and the trust policy.
  packageManifestFactory.SetTrust(ManifestTrust::Configure(environment.environment.Get(kTrustKeyFileVariable),
                                                           environment.trustKey, publicationSerials, {},
                                                           environment.trustPolicy));
  try {
    // A logging failure here is swallowed, so construction still succeeds.
    LogServiceInitialize(workLogManager);
    if (!environment.unsignedWarning.empty() && !environment.HasTrustKey()) {
      LogServiceWarning(workLogManager, environment.unsignedWarning);
    }
  } catch (...) {
    // The service works without its first log entry.
  }
}

// Transfers are shut down while every component they use still exists. The exception is swallowed
// because a destructor must not throw.
ServiceContext::~ServiceContext() {
  try {
    transferManager.Shutdown();
  } catch (...) {
  }
}

}  // namespace ombrix
