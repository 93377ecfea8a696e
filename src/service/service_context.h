// Every component of the transfer service, built in one order and torn down in
// the reverse one.
#pragma once

#include <memory>
#include <string>

#include "common/mutex.h"
#include "common/transfer_settings.h"
#include "events/analytics_manager.h"
#include "events/json_http_analytics_manager.h"
#include "events/json_work_log_manager.h"
#include "file/posix/filesystem_impl.h"
#include "http/curl_request_factory.h"
#include "http/posix/proxy_factory_impl.h"
#include "http/session_factory.h"
#include "manifest/geolocation_manifest_factory.h"
#include "manifest/node_list_manifest_factory.h"
#include "manifest/package_manifest_factory.h"
#include "selection/proportional_gambling_transfer_optimizer.h"
#include "service/service_environment.h"
#include "service/stored_transfer.h"
#include "transfer/state_file_installed_records.h"
#include "transfer/state_file_publication_serials.h"
#include "transfer/temp_file_manifest_store.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_manager.h"
#include "work/asio_work_manager.h"
#include "workflow/package_workflow.h"

namespace ombrix {

// Members are declared in construction order, so that they are destroyed in the
// reverse one: the behaviors, the task executor (queued leaves are dropped), the
// control executor (queued tasks still run), the reporters (which drain), the
// optimizer, the manager, the factories, the store, the manifest factories, the
// filesystem and the HTTP stack. The destructor first shuts the manager down, so
// every transfer is suspended while all components still exist.
class ServiceContext {
 public:
  ServiceContext(const TransferSettings& settings, const ServiceEnvironment& environment = ServiceEnvironment());
  ~ServiceContext();
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  const TransferSettings settings;
  // Paces what every request of the service receives (maxBytesPerSecond).
  RateLimit rateLimit;
  http::RoundRobinSessionFactory sessionFactory;
  http::posix::ProxyFactoryImpl proxyFactory;
  http::CurlRequestFactory requestFactory;
  file::posix::FilesystemImpl filesystem;
  std::shared_ptr<StateFilePublicationSerials> publicationSerials;
  StateFileInstalledRecords installedRecords;
  XmlHttpPackageManifestFactory packageManifestFactory;
  XmlHttpNodeListManifestFactory nodeListManifestFactory;
  JsonHttpGeolocationManifestFactory geolocationManifestFactory;
  TransferPackageWorkflowFactory packageWorkflowFactory;
  VerifyTransferWorkflowFactory verifyWorkflowFactory;
  TempFileManifestStore recordStore;
  StoredTransferFactory storedTransferFactory;
  StandardTransferFactory standardTransferFactory;
  TempFileTransferManager transferManager;
  ProportionalGamblingTransferOptimizer transferOptimizer;
  JsonHttpAnalyticsManager analyticsManager;
  NullAnalyticsManager nullAnalyticsManager;
  JsonWorkLogManager workLogManager;
  AsioWorkManager controlExecutor;
  AsioWorkManager taskExecutor;
  AsioWorkManager networkExecutor;  // one thread per request in flight, at most requestConcurrency
  TransferBehavior downloadBehavior;
  TransferBehavior verifyBehavior;
  // Held while a transfer is given its folder, so that two starts into one
  // folder cannot both find it free.
  Mutex startLock;
};

}  // namespace ombrix
