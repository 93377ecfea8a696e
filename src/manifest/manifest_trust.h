// Trust in package manifests: a signature by the configured key vouches for the
// manifest's bytes and for every chunk until it expires, and a publication never
// goes backwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ed25519.h"
#include "common/trust_policy.h"
#include "manifest/manifest_signature.h"

namespace ombrix {

class StandardPackageManifest;

// The newest publication serial seen per package.
class PublicationSerials {
 public:
  virtual ~PublicationSerials() = default;
  // Throws ManifestSignatureException when a serial above `serial` was seen for
  // `package`, or when what was seen cannot be read or `serial` cannot be
  // remembered (a store that forgets would let an older publication back in);
  // otherwise remembers `serial` when it is the highest yet.
  virtual void Admit(const std::string& package, std::uint64_t serial) = 0;
};

// The environment variable that names a public key file, in place of the key the
// build carries.
inline constexpr const char* kTrustKeyFileVariable = "OMBRIX_TRUST_KEY_FILE";

// Whether a process with these settings checks manifests with a key at all (the
// file is named, or the build carries a key).
bool HasTrustKey(const std::optional<std::string>& keyFile, const std::string& deploymentKey);

// Immutable once built; safe to use from several threads at once (the clock must
// be too).
class ManifestTrust {
 public:
  // The time of day; empty means the system clock. Tests pin it.
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // How long after its expiry a signature is still taken: the publisher's and the
  // client's clocks may disagree by this much.
  static constexpr std::chrono::minutes kClockSkew{5};

  // The trust of a process: the key in the file `keyFile` names when given, else
  // `deploymentKey` (Ed25519PublicKey::FromText). Null when neither is given:
  // manifests are then taken as they come. A key that cannot be read or parsed
  // gives a trust that refuses every manifest, saying why.
  static std::shared_ptr<const ManifestTrust> Configure(const std::optional<std::string>& keyFile,
                                                        const std::string& deploymentKey,
                                                        std::shared_ptr<PublicationSerials> serials, Clock clock = {},
                                                        TrustPolicy policy = {});

  ManifestTrust(std::optional<Ed25519PublicKey> key, std::string keyProblem,
                std::shared_ptr<PublicationSerials> serials, Clock clock = {}, TrustPolicy policy = {});

  // Before the manifest is parsed: the signature verifies with the key, has not
  // expired more than kClockSkew ago (and has an expiry, when the policy asks for
  // one), and covers exactly `manifestBytes`. Throws ManifestSignatureException.
  //
  // Expiry holds for every locator, an explicitly asked version included: it is
  // what the publisher says of this one signature, whichever version is current,
  // so an expired signature is an expired signature. (Accept's serial check spares
  // explicit versions only because an older version is an older publication by
  // nature, which says nothing against it.) A publisher keeps an old version on
  // offer by signing it again, or by signing it without an expiry.
  Publication Open(std::string_view manifestBytes, std::string_view signatureDocument) const;
  // Open in two steps, for a reader that fetches the manifest the signature names
  // when the one it has is another: the signature alone (verified, not expired),
  // then whether `manifestBytes` are the ones it vouches for.
  Publication OpenSignature(std::string_view signatureDocument) const;
  void CheckManifest(const Publication& publication, std::string_view manifestBytes) const;
  // OpenSignature for a package already installed: an expired signature (or one
  // without an expiry) still counts, since it vouched for the bytes when they
  // were installed.
  Publication OpenInstalledSignature(std::string_view signatureDocument) const;

  // The key documents must be signed with; null when none could be read.
  const Ed25519PublicKey* Key() const { return key ? &*key : nullptr; }

  // After it is parsed: the publication names the manifest's package and version
  // (and the version `locator` asked for, if any), lists every file of the
  // manifest by its path with one hash per chunk and nothing else, and, for the
  // current version ("package" locator), is not older than one seen before nor
  // than the policy's minimum serial. Then
  // every file of `package` gets its chunk hashes. Throws
  // ManifestSignatureException, leaving `package` unchanged.
  void Accept(const Publication& publication, const std::string& locator, StandardPackageManifest& package) const;

 private:
  const std::optional<Ed25519PublicKey> key;
  const std::string keyProblem;
  const std::shared_ptr<PublicationSerials> serials;
  const Clock clock;
  const TrustPolicy policy;
};

}  // namespace ombrix
