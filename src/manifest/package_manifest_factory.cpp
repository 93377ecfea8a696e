#include "manifest/package_manifest_factory.h"

#include <boost/property_tree/ptree.hpp>
#include <optional>
#include <sstream>

#include "common/transfer_settings.h"
#include "http/session.h"
#include "manifest/http_manifest_source.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/manifest_signature.h"
#include "manifest/manifest_trust.h"
#include "manifest/manifest_url.h"

namespace ombrix {

std::shared_ptr<PackageManifest> PackageManifestFactory::Load(ManifestSource& source, const std::string& locator) {
  // A kept copy that does not check out is tried again from the server: a stale
  // copy must never keep a good publication out.
  auto* http = dynamic_cast<HttpManifestSource*>(&source);
  const auto again = [&] {
    if (http == nullptr || !http->TookCopy()) throw;
    http->IgnoreCopies();
    return LoadOnce(source, locator);
  };
  try {
    return LoadOnce(source, locator);
  } catch (const ManifestParseException&) {
    return again();
  } catch (const ManifestSignatureException&) {
    return again();
  }
}

std::shared_ptr<PackageManifest> PackageManifestFactory::LoadOnce(ManifestSource& source, const std::string& locator) {
  auto package = std::make_shared<StandardPackageManifest>();
  std::stringstream document;
  source.Fetch(locator, document);
  // Kept before parsing takes the stream's text over.
  std::string bytes(document.view());
  if (!trust) {
    boost::property_tree::ptree tree;
    source.Parse(document, tree);
    package->Read(tree);
    if (!Matches(*package, locator)) throw ManifestLocatorException();
    package->KeepDocuments(std::move(bytes), "");
    return package;
  }
  std::stringstream signature;
  try {
    source.FetchSignature(locator, SignatureByteLimit(document.view().size()), signature);
  } catch (const ManifestLocatorException&) {
    throw ManifestSignatureException("the manifest has no signature document");
  }
  const Publication publication = trust->OpenSignature(signature.view());
  if (publication.manifestSha256 != Sha256Of(document.view())) {
    // A cache that keeps the manifest and its signature apart may serve them from
    // two releases. The manifest this signature vouches for is also kept under its
    // SHA-256, a name whose content never changes: fetched from there, the
    // release is whole again. Where there is no such copy, the mismatch stands.
    std::stringstream addressed;
    try {
      source.FetchBySha256(locator, HexText(publication.manifestSha256), addressed);
      if (publication.manifestSha256 == Sha256Of(addressed.view())) {
        document.swap(addressed);
        bytes.assign(document.view());
      }
    } catch (const ManifestLocatorException&) {
    }
  }
  trust->CheckManifest(publication, document.view());
  boost::property_tree::ptree tree;
  source.Parse(document, tree);
  package->Read(tree);
  if (!Matches(*package, locator)) throw ManifestLocatorException();
  trust->Accept(publication, locator, *package);
  package->KeepDocuments(std::move(bytes), std::string(signature.view()));
  return package;
}

std::shared_ptr<PackageManifest> PackageManifestFactory::ReadInstalled(ManifestSource& source,
                                                                       const std::string& manifest,
                                                                       const std::string& signature) {
  auto package = std::make_shared<StandardPackageManifest>();
  std::optional<Publication> publication;
  if (trust) {
    publication = trust->OpenInstalledSignature(signature);
    trust->CheckManifest(*publication, manifest);
  }
  std::stringstream document(manifest);
  boost::property_tree::ptree tree;
  source.Parse(document, tree);
  package->Read(tree);
  // An explicit locator: the publication must name this version, and no serial
  // is compared.
  if (publication) trust->Accept(*publication, package->GetId() + "/" + package->GetVersionId(), *package);
  package->KeepDocuments(manifest, signature);
  return package;
}

bool PackageManifestFactory::Matches(const PackageManifest& manifest, const std::string& locator) {
  return locator.substr(0, locator.find('/')) == manifest.GetId();
}

XmlHttpPackageManifestFactory::XmlHttpPackageManifestFactory(const TransferSettings& settings,
                                                             http::RequestFactory& requestFactory)
    : HttpPackageManifestFactory(settings.manifestHost, requestFactory, settings.manifestConnectTimeout,
                                 settings.manifestTimeout) {
  SetLowSpeedLimit(settings.documentLowSpeedLimit, settings.documentLowSpeedTime);
}

std::shared_ptr<ManifestSource> XmlHttpPackageManifestFactory::CreateSource(const std::string& locator,
                                                                            std::shared_ptr<http::Session> session) {
  auto source = std::static_pointer_cast<HttpManifestSource>(
      CreateHttpSource<XmlHttpManifestSource>(locator, std::move(session), kPackageManifestLimits));
  source->UseCache(cache);
  return source;
}

std::string XmlHttpPackageManifestFactory::BuildUrl(const std::string& locator) {
  std::string path = "/manifests/" + locator;
  if (locator.find('/') == std::string::npos) path += "/current";
  path += ".xml";
  return ComposeManifestUrl(address, path);
}

}  // namespace ombrix
