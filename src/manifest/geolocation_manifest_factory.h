// Loads the caller's geolocation from the geolocation endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "manifest/geolocation_manifest.h"
#include "manifest/manifest_factory.h"

namespace ombrix {

struct TransferSettings;

// Guarantees: Load returns an answer with an ip and a country code, or throws what
// the source throws. Holds no mutable state: safe to use from several threads.
// The answer has no locator: the forms without one use the empty locator.
class GeolocationManifestFactory : public ManifestFactory<GeolocationManifest, StandardGeolocationManifest> {
 public:
  using ManifestFactory::CreateSource;
  using ManifestFactory::Load;
  std::shared_ptr<ManifestSource> CreateSource() { return CreateSource(""); }
  std::shared_ptr<GeolocationManifest> Load(ManifestSource& source) { return Load(source, ""); }
  std::shared_ptr<GeolocationManifest> Load() { return Load(""); }
};

// Fetches the answer over HTTP from a fixed URL, over https when the process's
// scheme is (WithUrlScheme).
class HttpGeolocationManifestFactory : public HttpManifestFactory<GeolocationManifestFactory> {
 public:
  // The request factory is not owned and must outlive the factory.
  HttpGeolocationManifestFactory(std::string url, http::RequestFactory& requestFactory,
                                 std::uint32_t connectTimeoutSeconds, std::uint32_t timeoutSeconds);

  using HttpManifestFactory::CreateSource;
  using HttpManifestFactory::Load;
  std::shared_ptr<ManifestSource> CreateSource(std::shared_ptr<http::Session> session) {
    return CreateSource("", std::move(session));
  }
  std::shared_ptr<GeolocationManifest> Load(std::shared_ptr<http::Session> session) {
    return Load("", std::move(session));
  }
  // The fixed URL, whatever the locator.
  std::string BuildUrl(const std::string& locator) override;
};

// A JSON answer at the configured URL.
class JsonHttpGeolocationManifestFactory : public HttpGeolocationManifestFactory {
 public:
  using HttpGeolocationManifestFactory::HttpGeolocationManifestFactory;
  // URL and timeouts from geolocationUrl, geolocationConnectTimeout and geolocationTimeout;
  // the low-speed limit from documentLowSpeedLimit and documentLowSpeedTime.
  JsonHttpGeolocationManifestFactory(const TransferSettings& settings, http::RequestFactory& requestFactory);

  using HttpGeolocationManifestFactory::CreateSource;
  std::shared_ptr<ManifestSource> CreateSource(const std::string& locator,
                                               std::shared_ptr<http::Session> session) override;
};

}  // namespace ombrix
