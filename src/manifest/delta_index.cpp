/*
 * Writes and reads delta index documents: a first line that holds a base64 signature or the word
 * unsigned, then a JSON payload. WriteDeltaIndex puts every number into a property tree as decimal
 * text and signs the exact JSON bytes. ReadDeltaIndex checks the first line, parses the payload
 * with a cap on its nodes and rebuilds each chunk. It refuses frames that are empty, too large for
 * 32 bits or that would end past 2^64, and prefix ranges that run backwards. The numeric and
 * digest helpers turn any value they cannot parse into ManifestParseException.
 */
#include "manifest/delta_index.h"

#include <limits>
#include <sstream>

#include <boost/property_tree/ptree.hpp>

#include "common/json_writer.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/manifest_signature.h"

namespace ombrix {

namespace {

constexpr const char* kUnsigned = "unsigned";
// Seven values per chunk and a few more: a 16 MiB index holds fewer than this.
constexpr std::size_t kMaxIndexNodes = 4'000'000;

// Accepts the whole 64-bit range; a value that ParseUnsigned refuses throws
// ManifestParseException, so no chunk is built from a default zero.
std::uint64_t Number(const boost::property_tree::ptree& tree, const char* key) {
  const auto value = ParseUnsigned(RequiredText(tree, key), std::numeric_limits<std::uint64_t>::max());
  if (!value) throw ManifestParseException();
  return *value;
}

// A hex SHA-256 field that does not parse throws ManifestParseException in the same way.
Sha256Digest Digest(const boost::property_tree::ptree& tree, const char* key) {
  const auto digest = ParseSha256Hex(RequiredText(tree, key));
  if (!digest) throw ManifestParseException();
  return *digest;
}

}  // namespace

std::string DeltaPackPath(const std::string& from) { return ".ombrix-delta-from-" + from; }
// The index sits beside its pack under the same name plus ".index"; for example, from "1.2" gives
// ".ombrix-delta-from-1.2.index".
std::string DeltaIndexPath(const std::string& from) { return DeltaPackPath(from) + ".index"; }

std::string WriteDeltaIndex(const DeltaIndex& index, const Ed25519PrivateKey* key) {
  boost::property_tree::ptree tree;
  tree.put("package", index.package);
  tree.put("version", index.version);
  tree.put("from", index.from);
  tree.put("manifestSha256", HexText(index.manifestSha256));
  tree.put("fromManifestSha256", HexText(index.fromManifestSha256));
  boost::property_tree::ptree chunks;
  for (const DeltaChunk& chunk : index.chunks) {
    boost::property_tree::ptree entry;
    entry.put("path", chunk.path);
    // Numbers are stored as decimal strings, the form that Number parses back.
    entry.put("chunk", std::to_string(chunk.chunk));
    entry.put("offset", std::to_string(chunk.frame.offset));
    entry.put("size", std::to_string(chunk.frame.size));
    entry.put("fromPath", chunk.fromPath);
    entry.put("fromFirst", std::to_string(chunk.fromFirst));
    entry.put("fromLast", std::to_string(chunk.fromLast));
    chunks.push_back({"", entry});
  }
  // A chunk list without entries is written as the JSON writer's empty-array value, not as an
  // empty child tree.
  if (index.chunks.empty()) {
    tree.put("chunks", kJsonEmptyArray);
  } else {
    tree.add_child("chunks", chunks);
  }
  const std::string payload = ToJson(tree, JsonNonAscii::kKeepUtf8);
  // The signature covers exactly the payload bytes after the newline, so a reader must check that
  // same text before it parses it.
  if (key == nullptr) return std::string(kUnsigned) + "\n" + payload;
  const Ed25519Signature signature = key->Sign(payload);
  return Base64Encode(signature.data(), signature.size()) + "\n" + payload;
}

DeltaIndex ReadDeltaIndex(std::string_view document, const Ed25519PublicKey* key) {
  std::string_view payload;
  if (key != nullptr) {
    // With a key, the payload comes from SignedPayload and depends on the signature line verifying
    // against it.
    payload = SignedPayload(document, *key);
  } else {
    const std::size_t newline = document.find('\n');
    // Without a key, the first line must be exactly "unsigned", so a signed document is refused
    // here and never read unchecked.
    if (newline == std::string_view::npos || document.substr(0, newline) != kUnsigned) throw ManifestParseException();
    payload = document.substr(newline + 1);
  }
  std::stringstream stream{std::string(payload)};
  boost::property_tree::ptree tree;
  // The node cap bounds the parse even for a document near the 16 MiB download limit.
  ReadJsonDocument(stream, tree, kMaxIndexNodes);
  DeltaIndex index;
  index.package = RequiredText(tree, "package");
  index.version = RequiredText(tree, "version");
  index.from = RequiredText(tree, "from");
  index.manifestSha256 = Digest(tree, "manifestSha256");
  index.fromManifestSha256 = Digest(tree, "fromManifestSha256");
  const auto* chunks = OptionalChild(tree, "chunks");
  // The chunks member must be present even when the list has no entries.
  if (chunks == nullptr) throw ManifestParseException();
  for (const auto& [name, entry] : *chunks) {
    DeltaChunk chunk;
    chunk.path = RequiredText(entry, "path");
    chunk.chunk = Number(entry, "chunk");
    chunk.frame.offset = Number(entry, "offset");
    const std::uint64_t size = Number(entry, "size");
    chunk.fromPath = RequiredText(entry, "fromPath");
    chunk.fromFirst = Number(entry, "fromFirst");
    chunk.fromLast = Number(entry, "fromLast");
    // The size must be nonzero and fit the 32-bit frame field, offset plus size must stay within
    // 2^64, and fromFirst must not pass fromLast. For example, size 2^32, or offset 2^64-10 with
    // size 20, is refused.
    if (size == 0 || size > std::numeric_limits<std::uint32_t>::max() ||
        chunk.frame.offset > std::numeric_limits<std::uint64_t>::max() - size || chunk.fromFirst > chunk.fromLast) {
      throw ManifestParseException();
    }
    // This narrowing is exact, because the check above bounds the size.
    chunk.frame.size = static_cast<std::uint32_t>(size);
    index.chunks.push_back(std::move(chunk));
  }
  return index;
}

}  // namespace ombrix
