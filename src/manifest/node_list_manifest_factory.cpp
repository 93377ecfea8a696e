/*
 * Builds the XML node-list loader. Host, timeouts and the low-speed limit come from the transfer
 * settings, CreateSource makes an XmlHttpManifestSource bounded by kNodeListLimits, and BuildUrl
 * maps a locator to its document.
 */
#include "manifest/node_list_manifest_factory.h"

#include "common/transfer_settings.h"
#include "http/session.h"
#include "manifest/http_manifest_source.h"
#include "manifest/manifest_url.h"

namespace ombrix {

XmlHttpNodeListManifestFactory::XmlHttpNodeListManifestFactory(const TransferSettings& settings,
                                                               http::RequestFactory& requestFactory)
    : HttpNodeListManifestFactory(settings.manifestHost, requestFactory, settings.manifestConnectTimeout,
                                  settings.manifestTimeout) {
  SetLowSpeedLimit(settings.documentLowSpeedLimit, settings.documentLowSpeedTime);
}

std::shared_ptr<ManifestSource> XmlHttpNodeListManifestFactory::CreateSource(const std::string& locator,
                                                                             std::shared_ptr<http::Session> session) {
  return CreateHttpSource<XmlHttpManifestSource>(locator, std::move(session), kNodeListLimits);
}

std::string XmlHttpNodeListManifestFactory::BuildUrl(const std::string& locator) {
  // Example: locator "abc" becomes the path "/nodes/abc.xml", which ComposeManifestUrl joins to
  // the configured address.
  return ComposeManifestUrl(address, "/nodes/" + locator + ".xml");
}

}  // namespace ombrix
