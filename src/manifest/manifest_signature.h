// Signature documents: what a publisher vouches for about one package manifest.
//
// A signature document is served at the manifest's own path plus ".sig". Its first
// line is the base64 Ed25519 signature of everything after that line's "\n",
// byte for byte; the rest is a JSON object:
//   {"package":"<id>","version":"<id>","serial":"<decimal>",
//    "expires":"<YYYY-MM-DDTHH:MM:SSZ>",   (optional)
//    "manifestSha256":"<64 hex>",
//    "files":[{"path":"<path as the manifest writes it>","chunkSha256":"<64 hex per chunk>",
//              "executable":"true"|"false"   (optional: whether the publisher's file was)
//             },...]}
// Texts are UTF-8 as they are (not escaped byte by byte), so a reader gets every
// name back exactly.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ed25519.h"
#include "common/sha256.h"
#include "manifest/manifest_document.h"

namespace ombrix {

// The largest signature document a client downloads: 8 MiB, about 130,000 chunks
// (128 GiB in chunks of 1 MiB). ombrix-pack refuses to sign a larger package;
// larger chunks make it fit.
inline constexpr std::uint64_t kMaxSignatureBytes = 8ull << 20;

// How large the signature document of a manifest of `manifestBytes` may be. The
// manifest is fetched first, so its size is known. Every chunk costs 8 hex digits
// (its CRC-32) in the manifest and 64 (its SHA-256) in the signature; a path or an
// identifier at most 2 bytes per byte in JSON (a backslash escape; UTF-8 is kept
// as it is) against at least one in XML; and a file entry fewer bytes of markup in
// JSON than in XML. So eight times the manifest plus 64 KiB for the fixed fields
// (signature line, serial, expiry, manifest hash) holds every honest document, and
// a server cannot make a client take 8 MiB for a manifest of a few kilobytes.
constexpr std::uint64_t SignatureByteLimit(std::uint64_t manifestBytes) {
  constexpr std::uint64_t margin = 64ull << 10;
  return manifestBytes >= kMaxSignatureBytes / 8 ? kMaxSignatureBytes
                                                 : std::min(kMaxSignatureBytes, 8 * manifestBytes + margin);
}

// JSON values in a signature document: three per file, so that 8 MiB of files
// (31 bytes each at the least) stay below a million.
inline constexpr std::size_t kMaxSignatureNodes = kMaxDocumentNodes;

struct SignedFile {
  std::string path;
  std::vector<Sha256Digest> chunks;
  // Whether the file was executable in the publisher's tree; none in documents
  // of publishers that did not say.
  std::optional<bool> executable = std::nullopt;
};

struct Publication {
  std::string package;
  std::string version;
  std::uint64_t serial = 0;  // grows with every publication of the package
  Sha256Digest manifestSha256{};
  std::vector<SignedFile> files;
  // From this instant on the publisher no longer vouches for the manifest (a
  // client refuses it, give or take its clock skew), so an old publication cannot
  // be served as current for ever. None: the signature does not expire.
  std::optional<std::chrono::sys_seconds> expires;
};

std::string WriteSignatureDocument(const Publication& publication, const Ed25519PrivateKey& key);

// The publication of a document that `key` signed. Throws
// ManifestSignatureException when the document is malformed (no first line, bad
// base64, bad JSON, a missing or malformed field, an "expires" that is not a
// ParseUtcTime text) or the signature does not verify. Whether the publication
// has expired is the reader's question (ManifestTrust).
Publication ReadSignatureDocument(std::string_view document, const Ed25519PublicKey& key);

// The rest of a document whose first line is the base64 Ed25519 signature, by
// `key`, of everything after that line's "\n". Throws ManifestSignatureException
// when the line is missing or malformed or the signature does not verify.
std::string_view SignedPayload(std::string_view document, const Ed25519PublicKey& key);

}  // namespace ombrix
