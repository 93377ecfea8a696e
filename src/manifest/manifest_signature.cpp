/*
 * Writes and reads signature documents. WriteSignatureDocument turns a Publication into a JSON
 * payload, signs it with the private key and puts the base64 signature line in front.
 * ReadSignatureDocument first checks that line with SignedPayload, so the JSON parser only sees
 * bytes the trusted key signed. It then parses the payload under kMaxSignatureNodes and converts
 * each field, and every failure surfaces as ManifestSignatureException.
 */
#include "manifest/manifest_signature.h"

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <limits>
#include <sstream>

#include "common/json_writer.h"
#include "common/utc_time.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

namespace {

// Two hex digits per digest byte; the messages below call this 64 digits.
constexpr std::size_t kDigestHex = 2 * std::tuple_size_v<Sha256Digest>;

[[noreturn]] void Malformed(const std::string& what) {
  throw ManifestSignatureException("the signature document is malformed (" + what + ")");
}

// Splits the concatenated hex of a file's chunks into digests: 128 digits give two, 100 digits are
// refused, and an empty text gives no chunks.
std::vector<Sha256Digest> ChunkDigests(const std::string& path, std::string_view hex) {
  if (hex.size() % kDigestHex != 0) Malformed("the chunk hashes of \"" + path + "\" are not 64 digits each");
  std::vector<Sha256Digest> chunks;
  chunks.reserve(hex.size() / kDigestHex);
  for (std::size_t at = 0; at < hex.size(); at += kDigestHex) {
    const auto digest = ParseSha256Hex(hex.substr(at, kDigestHex));
    if (!digest) Malformed("a chunk hash of \"" + path + "\" is not hexadecimal");
    chunks.push_back(*digest);
  }
  return chunks;
}

}  // namespace

std::string WriteSignatureDocument(const Publication& publication, const Ed25519PrivateKey& key) {
  boost::property_tree::ptree tree;
  tree.put("package", publication.package);
  tree.put("version", publication.version);
  // Written as text because the reader parses it from text with ParseUnsigned.
  tree.put("serial", std::to_string(publication.serial));
  if (publication.expires) tree.put("expires", FormatUtcTime(*publication.expires));
  tree.put("manifestSha256", HexText(publication.manifestSha256));
  boost::property_tree::ptree files;
  for (const SignedFile& file : publication.files) {
    std::string hex;
    hex.reserve(file.chunks.size() * kDigestHex);
    for (const Sha256Digest& chunk : file.chunks) hex += HexText(chunk);
    boost::property_tree::ptree entry;
    entry.put("path", file.path);
    entry.put("chunkSha256", hex);
    if (file.executable) entry.put("executable", *file.executable ? "true" : "false");
    // An empty key makes each entry an array element, which the reader checks with name.empty().
    files.push_back({"", entry});
  }
  // The "files" key is written even when there are no files, because ReadSignatureDocument
  // requires that child.
  if (publication.files.empty()) {
    tree.put("files", kJsonEmptyArray);
  } else {
    tree.add_child("files", files);
  }
  // UTF-8 as it is: a path such as "ünï/ß.txt" must come back to the reader as
  // the manifest names it, or the signature would not cover that file.
  const std::string payload = ToJson(tree, JsonNonAscii::kKeepUtf8);
  const Ed25519Signature signature = key.Sign(payload);
  // The reader splits at the first "\n", so the payload starts right after this one.
  return Base64Encode(signature.data(), signature.size()) + "\n" + payload;
}

std::string_view SignedPayload(std::string_view document, const Ed25519PublicKey& key) {
  const std::size_t newline = document.find('\n');
  if (newline == std::string_view::npos) Malformed("no signature line");
  const auto signature = Base64Decode(document.substr(0, newline));
  // Checking the decoded length first means the memcpy below copies exactly a whole signature.
  if (!signature || signature->size() != std::tuple_size_v<Ed25519Signature>) {
    Malformed("the first line is not the base64 of a 64-byte signature");
  }
  Ed25519Signature bytes{};
  std::memcpy(bytes.data(), signature->data(), bytes.size());
  const std::string_view payload = document.substr(newline + 1);
  // Verification covers the exact payload bytes and runs before any parsing.
  if (!key.Verify(payload, bytes)) {
    throw ManifestSignatureException("the signature does not verify with the trusted key");
  }
  return payload;
}

Publication ReadSignatureDocument(std::string_view document, const Ed25519PublicKey& key) {
  const std::string_view payload = SignedPayload(document, key);

  Publication publication;
  try {
    // A stringstream lets ReadJsonDocument take over this buffer instead of copying it again.
    std::stringstream stream{std::string(payload)};
    boost::property_tree::ptree tree;
    ReadJsonDocument(stream, tree, kMaxSignatureNodes);
    publication.package = RequiredText(tree, "package");
    publication.version = RequiredText(tree, "version");
    const auto serial = ParseUnsigned(RequiredText(tree, "serial"), std::numeric_limits<std::uint64_t>::max());
    if (!serial) Malformed("the serial is not a number");
    publication.serial = *serial;
    if (const auto* expires = OptionalChild(tree, "expires")) {
      // An expiry with children (an object or array) is treated as unreadable and refused.
      publication.expires = expires->empty() ? ParseUtcTime(expires->data()) : std::nullopt;
      if (!publication.expires) Malformed("the expiry is not a UTC time such as 2027-01-10T12:00:00Z");
    }
    const auto manifest = ParseSha256Hex(RequiredText(tree, "manifestSha256"));
    if (!manifest) Malformed("the manifest hash is not 64 hexadecimal digits");
    publication.manifestSha256 = *manifest;
    // Elements of a JSON array have empty names, so a "files" object has named children and is
    // refused.
    for (const auto& [name, entry] : RequiredChild(tree, "files")) {
      if (!name.empty()) Malformed("\"files\" is not an array");
      const std::string& path = RequiredText(entry, "path");
      std::optional<bool> executable;
      if (const auto text = OptionalText(entry, "executable")) {
        executable = ParseBoolean(*text);
        if (!executable) Malformed("\"executable\" of \"" + path + "\" is neither true nor false");
      }
      publication.files.push_back({path, ChunkDigests(path, RequiredText(entry, "chunkSha256")), executable});
    }
  } catch (const ManifestParseException&) {
    Malformed("the payload is not the expected JSON object");
  }
  return publication;
}

}  // namespace ombrix
