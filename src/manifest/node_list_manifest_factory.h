// Loads node lists by locator (the identifier whose node list is wanted).
#pragma once

#include <memory>
#include <string>

#include "manifest/manifest_factory.h"
#include "manifest/node_list_manifest.h"

namespace ombrix {

struct TransferSettings;

// Guarantees: Load returns a node list that passed every rule of the format, or
// throws what the source throws. Holds no mutable state: safe to use from several
// threads at once.
class NodeListManifestFactory : public ManifestFactory<NodeListManifest, StandardNodeListManifest> {};

// Fetches node lists over HTTP from the manifest host.
using HttpNodeListManifestFactory = HttpManifestFactory<NodeListManifestFactory>;

// XML node lists at "/nodes/" + locator + ".xml".
class XmlHttpNodeListManifestFactory : public HttpNodeListManifestFactory {
 public:
  using HttpNodeListManifestFactory::HttpNodeListManifestFactory;
  // Host and timeouts from manifestHost, manifestConnectTimeout and manifestTimeout;
  // the low-speed limit from documentLowSpeedLimit and documentLowSpeedTime.
  XmlHttpNodeListManifestFactory(const TransferSettings& settings, http::RequestFactory& requestFactory);

  using HttpNodeListManifestFactory::CreateSource;
  std::shared_ptr<ManifestSource> CreateSource(const std::string& locator,
                                               std::shared_ptr<http::Session> session) override;
  std::string BuildUrl(const std::string& locator) override;
};

}  // namespace ombrix
