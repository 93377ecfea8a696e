/*
 * Builds and applies manifest trust. Configure takes the key from a named file, or else from the
 * deployment key. When that key cannot be read or parsed, it still returns a trust, and every
 * check of that trust throws with the reason. Checking runs in two stages around parsing. Open (or
 * OpenSignature followed by CheckManifest) verifies the signature document, checks its expiry
 * against the clock plus kClockSkew, and checks the manifest's SHA-256, all before the manifest is
 * parsed. Accept then matches the parsed package's id, version, file paths and chunk counts
 * against the publication, admits the serial and hands each file its signed facts.
 * OpenInstalledSignature skips only the expiry checks.
 */
#include "manifest/manifest_trust.h"

#include <fstream>
#include <map>
#include <set>

#include "common/utc_time.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/package_manifest.h"

namespace ombrix {

namespace {

// A key file is one PEM document or one line of base64: a few hundred bytes.
constexpr std::streamsize kMaxKeyFileBytes = 16 * 1024;

std::string ReadKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KeyFormatException("the key file " + path + " cannot be read");
  // Reads one byte more than the limit, so a longer file shows up as a gcount above
  // kMaxKeyFileBytes: a 20000-byte file reads 16385 bytes and is refused. A shorter file only sets
  // eof and fail, not bad, which is why bad() is the only stream state tested.
  std::string text(kMaxKeyFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || in.gcount() > kMaxKeyFileBytes) throw KeyFormatException("the key file " + path + " is not a key");
  // Keeps just the bytes read; an empty file gives empty text, passed on to
  // Ed25519PublicKey::FromText as it is.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

bool HasTrustKey(const std::optional<std::string>& keyFile, const std::string& deploymentKey) {
  // An empty file name counts as not given, so it falls back to the deployment key.
  return (keyFile && !keyFile->empty()) || !deploymentKey.empty();
}

std::shared_ptr<const ManifestTrust> ManifestTrust::Configure(const std::optional<std::string>& keyFile,
                                                              const std::string& deploymentKey,
                                                              std::shared_ptr<PublicationSerials> serials, Clock clock,
                                                              TrustPolicy policy) {
  if (!HasTrustKey(keyFile, deploymentKey)) return nullptr;
  try {
    // A non-empty key file wins over the deployment key even when both are set. A
    // KeyFormatException from reading the file or from parsing the text lands in the catch below.
    const std::string text = keyFile && !keyFile->empty() ? ReadKeyFile(*keyFile) : deploymentKey;
    return std::make_shared<ManifestTrust>(Ed25519PublicKey::FromText(text), "", std::move(serials), std::move(clock),
                                           policy);
  } catch (const KeyFormatException& e) {
    // The keyless trust keeps the reason, so every later signature check throws it rather than
    // letting manifests through unchecked.
    return std::make_shared<ManifestTrust>(std::nullopt, std::string("no usable trust key: ") + e.what(),
                                           std::move(serials), std::move(clock), policy);
  }
}

ManifestTrust::ManifestTrust(std::optional<Ed25519PublicKey> key, std::string keyProblem,
                             std::shared_ptr<PublicationSerials> serials, Clock clock, TrustPolicy policy)
    : key(std::move(key)),
      keyProblem(std::move(keyProblem)),
      serials(std::move(serials)),
      clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      policy(policy) {}

Publication ManifestTrust::Open(std::string_view manifestBytes, std::string_view signatureDocument) const {
  Publication publication = OpenSignature(signatureDocument);
  CheckManifest(publication, manifestBytes);
  return publication;
}

Publication ManifestTrust::OpenInstalledSignature(std::string_view signatureDocument) const {
  // Every open passes through here, so a trust without a key refuses them all with keyProblem.
  if (!key) throw ManifestSignatureException(keyProblem);
  return ReadSignatureDocument(signatureDocument, *key);
}

Publication ManifestTrust::OpenSignature(std::string_view signatureDocument) const {
  Publication publication = OpenInstalledSignature(signatureDocument);
  if (!publication.expires && policy.requireExpiry) {
    throw ManifestSignatureException(
        "the signature never expires, and this build takes only signatures that do (a publisher signs with "
        "ombrix-pack's default expiry or --expires)");
  }
  if (publication.expires) {
    const auto now = clock();
    // The expiry is extended by kClockSkew. A signature expiring at 12:00:00 is taken up to
    // 12:05:00 and refused from any moment after that.
    if (now > *publication.expires + kClockSkew) {
      throw ManifestSignatureException("the signature expired at " + FormatUtcTime(*publication.expires) +
                                       " (the clock says " +
                                       FormatUtcTime(std::chrono::floor<std::chrono::seconds>(now)) + ")");
    }
  }
  return publication;
}

void ManifestTrust::CheckManifest(const Publication& publication, std::string_view manifestBytes) const {
  // The hash is over the exact bytes, so any change of encoding or whitespace is refused.
  if (publication.manifestSha256 != Sha256Of(manifestBytes)) {
    throw ManifestSignatureException("the manifest's bytes do not match the SHA-256 its signature vouches for");
  }
}

void ManifestTrust::Accept(const Publication& publication, const std::string& locator,
                           StandardPackageManifest& package) const {
  if (publication.package != package.GetId()) {
    throw ManifestSignatureException("the signature is for package \"" + publication.package + "\", not \"" +
                                     package.GetId() + "\"");
  }
  if (publication.version != package.GetVersionId()) {
    throw ManifestSignatureException("the signature is for version \"" + publication.version +
                                     "\", the manifest is version \"" + package.GetVersionId() + "\"");
  }
  // A locator with a slash asks for an explicit version, and the text after the first slash must
  // equal the signed version: "tool/1.2" needs version "1.2". Without a slash the serial checks
  // further down apply.
  const std::size_t slash = locator.find('/');
  if (slash != std::string::npos && locator.substr(slash + 1) != publication.version) {
    throw ManifestSignatureException("version \"" + locator.substr(slash + 1) + "\" was asked for, version \"" +
                                     publication.version + "\" was served");
  }

  // Indexing by path detects a duplicate listing and gives the later loops and the SetSignedFacts
  // callback a lookup by path.
  std::map<std::string, const SignedFile*> byPath;
  for (const SignedFile& file : publication.files) {
    if (!byPath.emplace(file.path, &file).second) {
      throw ManifestSignatureException("the signature lists \"" + file.path + "\" twice");
    }
  }
  std::set<std::string> listed;
  for (const auto& file : package.GetFiles()) {
    const auto found = byPath.find(file->GetPath());
    if (found == byPath.end()) {
      throw ManifestSignatureException("the signature does not cover \"" + file->GetPath() + "\"");
    }
    if (found->second->chunks.size() != file->GetChunkCount()) {
      throw ManifestSignatureException("the signature has " + std::to_string(found->second->chunks.size()) +
                                       " chunk hashes for \"" + file->GetPath() + "\", which has " +
                                       std::to_string(file->GetChunkCount()) + " chunks");
    }
    listed.insert(file->GetPath());
  }
  // Together with the loop above, this makes coverage exact both ways: every manifest file is
  // signed, and no signed path is missing from the manifest.
  for (const auto& [path, file] : byPath) {
    if (!listed.count(path))
      throw ManifestSignatureException("the signature lists \"" + path + "\", the manifest does not");
  }
  // Only current-version locators face the minimum serial; an explicitly asked older version
  // passes.
  if (slash == std::string::npos && publication.serial < policy.minimumSerial) {
    throw ManifestSignatureException("publication " + std::to_string(publication.serial) + " of \"" + package.GetId() +
                                     "\" is older than publication " + std::to_string(policy.minimumSerial) +
                                     ", the oldest this build takes as current (a replayed manifest?)");
  }
  // Runs after every other check, so a refusal from the serial store also leaves `package`
  // unchanged. With no store, only the policy minimum guards against an older publication.
  if (slash == std::string::npos && serials) serials->Admit(package.GetId(), publication.serial);
  package.SetSignedFacts([&byPath](const FileManifest& file) {
    // at() finds every path of `package`'s files, since the loop above refused any that byPath
    // lacks.
    const SignedFile& vouched = *byPath.at(file.GetPath());
    return SignedFileFacts{vouched.chunks, vouched.executable};
  });
}

}  // namespace ombrix
