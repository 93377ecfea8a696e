/*
 * Checks that a delta index written with a private key reads back only under the matching public
 * key, that signed and unsigned documents cannot be read as each other, and that chunk entries
 * with impossible values are refused as parse failures.
 */
#include "manifest/delta_index.h"

#include <gtest/gtest.h>

#include "manifest/manifest_exceptions.h"

namespace ombrix {
namespace {

// Two chunk entries, one with non-ASCII paths, so the round trip must keep more than plain ASCII.
DeltaIndex AnIndex() {
  return {"K",
          "2",
          "1",
          Sha256Of("manifest 2"),
          Sha256Of("manifest 1"),
          {{"bin/app", 3, {0, 120}, "bin/app", 1, 5}, {"ünï/ß.so.2", 0, {120, 7}, "ünï/ß.so.1", 0, 0}}};
}

TEST(DeltaIndex, ReadsBackOnlyWhatItsKeySigned) {
  const auto key = Ed25519PrivateKey::Generate();
  const auto other = Ed25519PrivateKey::Generate();
  const std::string signed_ = WriteDeltaIndex(AnIndex(), &key);
  const std::string unsigned_ = WriteDeltaIndex(AnIndex(), nullptr);
  const auto publicKey = key.PublicKey();
  const auto otherKey = other.PublicKey();
  EXPECT_EQ(ReadDeltaIndex(signed_, &publicKey), AnIndex());
  EXPECT_EQ(ReadDeltaIndex(unsigned_, nullptr), AnIndex());
  EXPECT_THROW(ReadDeltaIndex(signed_, &otherKey), ManifestSignatureException);
  EXPECT_THROW(ReadDeltaIndex(unsigned_, &publicKey), ManifestSignatureException) << "unsigned under a key";
  // A signed document read without a key fails to parse, not to verify.
  EXPECT_THROW(ReadDeltaIndex(signed_, nullptr), ManifestParseException) << "signed, read as unsigned";
  std::string edited = signed_;
  // Swaps the chunk value 3 for 4 and keeps the JSON valid, so only the signature check can catch
  // it; 11 is the length of the quoted member.
  edited.replace(edited.find("\"chunk\":\"3\""), 11, "\"chunk\":\"4\"");
  EXPECT_THROW(ReadDeltaIndex(edited, &publicKey), ManifestSignatureException) << "a chunk moved";
  // An index with no chunks round-trips to an empty list.
  EXPECT_TRUE(ReadDeltaIndex(WriteDeltaIndex({"K", "2", "1", {}, {}, {}}, nullptr), nullptr).chunks.empty());
}

TEST(DeltaIndex, RefusesEntriesThatCannotBe) {
  // In order: a zero size, an offset whose end passes 64 bits, a size one past the largest 32-bit
  // value, a from range running backwards, a negative chunk and a missing chunk.
  for (
      const char* entry :
      {R"({"path":"a","chunk":"0","offset":"0","size":"0","fromPath":"a","fromFirst":"0","fromLast":"0"})",
       R"({"path":"a","chunk":"0","offset":"18446744073709551615","size":"2","fromPath":"a","fromFirst":"0","fromLast":"0"})",
       R"({"path":"a","chunk":"0","offset":"0","size":"4294967296","fromPath":"a","fromFirst":"0","fromLast":"0"})",
       R"({"path":"a","chunk":"0","offset":"0","size":"1","fromPath":"a","fromFirst":"2","fromLast":"1"})",
       R"({"path":"a","chunk":"-1","offset":"0","size":"1","fromPath":"a","fromFirst":"0","fromLast":"0"})",
       R"({"path":"a","offset":"0","size":"1","fromPath":"a","fromFirst":"0","fromLast":"0"})"}) {
    // Each entry sits in an otherwise complete unsigned document, so the entry alone causes the
    // failure.
    const std::string document =
        std::string("unsigned\n{\"package\":\"K\",\"version\":\"2\",\"from\":\"1\",\"manifestSha256\":\"") +
        HexText(Sha256Of("a")) + "\",\"fromManifestSha256\":\"" + HexText(Sha256Of("b")) + "\",\"chunks\":[" + entry +
        "]}";
    EXPECT_THROW(ReadDeltaIndex(document, nullptr), ManifestParseException) << entry;
  }
}

}  // namespace
}  // namespace ombrix
