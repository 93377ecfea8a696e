// What the manifest factories share: loading a record of one kind by locator, and
// fetching its document over HTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "manifest/manifest_source.h"

namespace ombrix {

struct DocumentLimits;

namespace http {
class RequestFactory;
class Session;
}  // namespace http

// Loads records of one kind: Load(locator) reads a fresh `Record` (an
// implementation of `Interface`) from the source CreateSource gives for the
// locator. Guarantees: Load returns a record that passed every rule of its format,
// or throws what the source throws. Holds no mutable state: safe to use from
// several threads at once.
template <class Interface, class Record>
class ManifestFactory {
 public:
  using Manifest = Interface;

  ManifestFactory() = default;
  virtual ~ManifestFactory() = default;
  ManifestFactory(const ManifestFactory&) = delete;
  ManifestFactory& operator=(const ManifestFactory&) = delete;

  virtual std::shared_ptr<ManifestSource> CreateSource(const std::string& locator) = 0;

  virtual std::shared_ptr<Manifest> Load(ManifestSource& source, const std::string& locator) {
    auto record = std::make_shared<Record>();
    source.Read(locator, *record);
    return record;
  }

  virtual std::shared_ptr<Manifest> Load(const std::string& locator) { return Load(*CreateSource(locator), locator); }
};

// `Factory` fetching its documents with one GET each from `address` (a host the
// subclass's BuildUrl composes URLs on, or a fixed URL), with the given timeouts
// and, when given, through a session. A subclass says which URL a locator has and
// which source reads the document there.
template <class Factory>
class HttpManifestFactory : public Factory {
 public:
  using Manifest = typename Factory::Manifest;

  // The request factory is not owned and must outlive the factory.
  HttpManifestFactory(std::string address, http::RequestFactory& requestFactory, std::uint32_t connectTimeoutSeconds,
                      std::uint32_t timeoutSeconds)
      : address(std::move(address)),
        requestFactory(requestFactory),
        connectTimeoutSeconds(connectTimeoutSeconds),
        timeoutSeconds(timeoutSeconds) {}

  using Factory::Load;
  virtual std::shared_ptr<Manifest> Load(const std::string& locator, std::shared_ptr<http::Session> session) {
    return Factory::Load(*CreateSource(locator, std::move(session)), locator);
  }

  using Factory::CreateSource;
  // Without a session.
  std::shared_ptr<ManifestSource> CreateSource(const std::string& locator) override {
    return CreateSource(locator, nullptr);
  }
  virtual std::shared_ptr<ManifestSource> CreateSource(const std::string& locator,
                                                       std::shared_ptr<http::Session> session) = 0;

  // Throws ManifestLocatorException when no URL can be built.
  virtual std::string BuildUrl(const std::string& locator) = 0;

  // The low-speed limit of the sources made from now on
  // (HttpManifestSource::SetLowSpeedLimit); none by default. For set-up.
  void SetLowSpeedLimit(std::uint32_t bytesPerSecond, std::uint32_t seconds) {
    lowSpeedLimit = bytesPerSecond;
    lowSpeedTimeSeconds = seconds;
  }

 protected:
  // A `Source` (an HttpManifestSource) for BuildUrl(locator), with this factory's
  // request factory, timeouts and low-speed limit and the given document limits.
  template <class Source>
  std::shared_ptr<ManifestSource> CreateHttpSource(const std::string& locator, std::shared_ptr<http::Session> session,
                                                   const DocumentLimits& limits) {
    auto source = std::make_shared<Source>(BuildUrl(locator), requestFactory, std::move(session),
                                           connectTimeoutSeconds, timeoutSeconds, limits);
    source->SetLowSpeedLimit(lowSpeedLimit, lowSpeedTimeSeconds);
    return source;
  }

  const std::string address;
  http::RequestFactory& requestFactory;
  const std::uint32_t connectTimeoutSeconds;
  const std::uint32_t timeoutSeconds;
  std::uint32_t lowSpeedLimit = 0;  // bytes per second
  std::uint32_t lowSpeedTimeSeconds = 0;
};

}  // namespace ombrix
