/*
 * Builds the HTTP factories for the geolocation answer: the URL is fixed at construction, after
 * WithUrlScheme sets its scheme, and every locator maps to it. The JSON factory takes its URL,
 * timeouts and low-speed limit from the transfer settings.
 */
#include "manifest/geolocation_manifest_factory.h"

#include "common/transfer_settings.h"
#include "common/url_scheme.h"
#include "http/session.h"
#include "manifest/http_manifest_source.h"

namespace ombrix {

HttpGeolocationManifestFactory::HttpGeolocationManifestFactory(std::string url, http::RequestFactory& requestFactory,
                                                               std::uint32_t connectTimeoutSeconds,
                                                               std::uint32_t timeoutSeconds)
    : HttpManifestFactory(WithUrlScheme(url, UrlScheme()), requestFactory, connectTimeoutSeconds, timeoutSeconds) {}

// The locator is ignored, so the empty locator of the short forms and any other reach one address.
std::string HttpGeolocationManifestFactory::BuildUrl(const std::string&) { return address; }

JsonHttpGeolocationManifestFactory::JsonHttpGeolocationManifestFactory(const TransferSettings& settings,
                                                                       http::RequestFactory& requestFactory)
    : HttpGeolocationManifestFactory(settings.geolocationUrl, requestFactory, settings.geolocationConnectTimeout,
                                     settings.geolocationTimeout) {
  // The geolocation fetch reuses the document low-speed settings; it has none of its own.
  SetLowSpeedLimit(settings.documentLowSpeedLimit, settings.documentLowSpeedTime);
}

std::shared_ptr<ManifestSource> JsonHttpGeolocationManifestFactory::CreateSource(
    const std::string& locator, std::shared_ptr<http::Session> session) {
  // kGeolocationLimits caps the answer's bytes and parsed nodes.
  return CreateHttpSource<JsonHttpManifestSource>(locator, std::move(session), kGeolocationLimits);
}

}  // namespace ombrix
