// Loads package manifests by locator: "package" (current version) or
// "package/version".
#pragma once

#include <memory>
#include <string>

#include "manifest/manifest_factory.h"
#include "manifest/package_manifest.h"

namespace ombrix {

class DocumentCache;
class ManifestTrust;
struct TransferSettings;

// Guarantees: Load returns a package whose id equals the locator's package part, or
// throws (ManifestLocatorException when the document names another package, and
// whatever the source throws otherwise). With a trust set, Load also fetches the
// document's signature (no larger than SignatureByteLimit of the document's size;
// the document comes first) and refuses, with ManifestSignatureException, a document
// the trust does not vouch for (ManifestTrust::Open, before the document is
// parsed, and ManifestTrust::Accept); a missing signature document is refused so
// too. The package it returns then carries every chunk's SHA-256. A document taken
// from a kept copy (a 304 answer) that is refused is fetched once more without
// asking conditionally. SetTrust is for
// set-up; after that the factory is safe to use from several threads at once.
class PackageManifestFactory : public ManifestFactory<PackageManifest, StandardPackageManifest> {
 public:
  using ManifestFactory::Load;
  std::shared_ptr<PackageManifest> Load(ManifestSource& source, const std::string& locator) override;
  // The locator up to its first "/" equals the package id exactly.
  virtual bool Matches(const PackageManifest& manifest, const std::string& locator);

  // The package an installation kept the documents of, read again without the
  // network (`source` only parses): checked as a fetched one is, except that an
  // expired signature still counts and no serial is compared, since what is
  // installed was vouched for when it was installed and starting it moves nothing
  // backwards. Throws ManifestSignatureException, ManifestParseException.
  std::shared_ptr<PackageManifest> ReadInstalled(ManifestSource& source, const std::string& manifest,
                                                 const std::string& signature);

  // Null: documents are taken as they come.
  void SetTrust(std::shared_ptr<const ManifestTrust> fresh) { trust = std::move(fresh); }
  const ManifestTrust* GetTrust() const { return trust.get(); }
  // Where fetched manifests and signatures are kept for conditional requests (see
  // HttpManifestSource::UseCache); null: none. For set-up, like SetTrust.
  void SetDocumentCache(DocumentCache* fresh) { cache = fresh; }

 protected:
  DocumentCache* cache = nullptr;

 private:
  std::shared_ptr<PackageManifest> LoadOnce(ManifestSource& source, const std::string& locator);

  std::shared_ptr<const ManifestTrust> trust;
};

// Fetches package manifests over HTTP from the manifest host.
using HttpPackageManifestFactory = HttpManifestFactory<PackageManifestFactory>;

// XML package manifests at "/manifests/" + package + "/current.xml" or
// "/manifests/" + package + "/" + version + ".xml".
class XmlHttpPackageManifestFactory : public HttpPackageManifestFactory {
 public:
  using HttpPackageManifestFactory::HttpPackageManifestFactory;
  // Host and timeouts from manifestHost, manifestConnectTimeout and manifestTimeout;
  // the low-speed limit from documentLowSpeedLimit and documentLowSpeedTime.
  XmlHttpPackageManifestFactory(const TransferSettings& settings, http::RequestFactory& requestFactory);

  using HttpPackageManifestFactory::CreateSource;
  std::shared_ptr<ManifestSource> CreateSource(const std::string& locator,
                                               std::shared_ptr<http::Session> session) override;
  std::string BuildUrl(const std::string& locator) override;
};

}  // namespace ombrix
