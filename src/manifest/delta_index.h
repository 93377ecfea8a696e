// Delta indexes: which chunks of a version can be made from bytes an earlier
// version already put on disk.
//
// `ombrix-pack delta` publishes, for version V made from version F, the pack
// V/.ombrix-delta-from-F (zstd frames, each made against a range of F's bytes as
// its prefix) and its index V/.ombrix-delta-from-F.index beside it. The index's
// first line is the base64 Ed25519 signature of everything after that line's
// "\n" ("unsigned" for a package published without a key); the rest is a JSON
// object:
//   {"package":"<id>","version":"<V>","from":"<F>",
//    "manifestSha256":"<V's manifest>","fromManifestSha256":"<F's manifest>",
//    "chunks":[{"path":"<V's file>","chunk":"<index>","offset":"<in the pack>","size":"<bytes>",
//               "fromPath":"<F's file>","fromFirst":"<chunk index>","fromLast":"<chunk index>"},...]}
// A delta's prefix is chunks fromFirst..fromLast of F's file, whole, so a client
// checks them against its record of F before it uses them. The two manifest
// hashes bind the index to exactly those two publications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ed25519.h"
#include "common/sha256.h"
#include "manifest/file_manifest.h"

namespace ombrix {

// The file name of V's pack and index of deltas from version `from`, below V's
// folder on every node.
std::string DeltaPackPath(const std::string& from);
std::string DeltaIndexPath(const std::string& from);

// The largest index a client downloads: 16 MiB.
inline constexpr std::uint64_t kMaxDeltaIndexBytes = 16ull << 20;

struct DeltaChunk {
  std::string path;         // the new version's file, as its manifest writes it
  std::uint64_t chunk = 0;  // the chunk of that file the delta yields
  ChunkFrame frame;         // where the delta lies in the pack
  std::string fromPath;     // the earlier version's file, as its manifest writes it
  std::uint64_t fromFirst = 0;
  std::uint64_t fromLast = 0;  // chunks fromFirst..fromLast of fromPath: the prefix

  bool operator==(const DeltaChunk&) const = default;
};

struct DeltaIndex {
  std::string package;
  std::string version;
  std::string from;
  Sha256Digest manifestSha256{};
  Sha256Digest fromManifestSha256{};
  std::vector<DeltaChunk> chunks;

  bool operator==(const DeltaIndex&) const = default;
};

// The document of `index`, signed with `key` when given.
std::string WriteDeltaIndex(const DeltaIndex& index, const Ed25519PrivateKey* key);

// Reads an index. With a `key` its signature must verify with it (else
// ManifestSignatureException); without one it must say "unsigned". Throws
// ManifestParseException when the rest is not an index.
DeltaIndex ReadDeltaIndex(std::string_view document, const Ed25519PublicKey* key);

}  // namespace ombrix
