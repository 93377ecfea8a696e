/*
 * Checks that package and node-list records come back unchanged after a write and a read. Each
 * record is written by WritePackageDocument or WriteNodeListDocument, parsed by ReadXmlDocument
 * into a property tree, and loaded by the record's Read. Every field is then compared with what
 * was written. The inputs carry markup characters, non-ASCII letters, white space at the ends and
 * boundary numbers, so the writer's escaping and number formatting must produce text the reader
 * accepts.
 */
#include "manifest/manifest_writer.h"

#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "manifest/manifest_document.h"
#include "manifest/node_list_manifest.h"

namespace ombrix {
namespace {

// Takes the same path the readers use: XML text, then property tree, then record. Record must be
// default-constructible and have a Read that takes the tree, and any parse exception escapes into
// the test.
template <class Record>
Record ReadBack(const std::string& xml) {
  std::istringstream stream(xml);
  boost::property_tree::ptree tree;
  ReadXmlDocument(stream, tree);
  Record record;
  record.Read(tree);
  return record;
}

// Wraps a fixed-chunk file entry in a shared const pointer, the form in which a package document
// holds its files.
std::shared_ptr<const FileManifest> File(std::string path, std::uint32_t chunkSize, std::uint64_t size,
                                         std::vector<std::uint32_t> checksums) {
  return std::make_shared<StandardFileManifest>(std::move(path), chunkSize, size, std::move(checksums));
}

// Every text goes through the markup characters, non-ASCII letters and white space
// at its ends; numbers reach their limits.
const std::string kAwkward = " A & <B> \"c\" 'd' ünï ";

TEST(ManifestWriterRoundTrip, PackageReadsBackAsWritten) {
  // The five packages are one with no version record and one with awkward text. That one has a
  // whitelist whose codes include markup, and file sizes both within and beyond 32 bits. Then come
  // a blacklist, policy None with an empty run, and content-cut chunks whose frames include a
  // default one and an offset near the top of uint64.
  const std::vector<PackageDocument> packages{
      {"app", "app", "P", "1", "", true, std::nullopt, {}},
      {"app",
       kAwkward,
       "P&Q",
       "2.0-rc",
       "bin/run me",
       false,
       PackageVersionManifest("2.0-rc", "bin/run me", GeofencePolicy::Whitelist, {"DE", "<&"}),
       {File("bin/run me", 4, 10, {0, 0xFFFFFFFF, 0x1234abcd}), File("a&b/<c>\"d\"'e'.txt", 1048576, 0, {}),
        File("ünïcødé/ø.bin", 0xFFFFFFFF, 0x100000000, {0x89abcdef, 7})}},
      {"app",
       "app",
       "P",
       "3",
       "x",
       true,
       PackageVersionManifest("3", "x", GeofencePolicy::Blacklist, {"US"}),
       {File("x", 1, 1, {0xdeadbeef})}},
      {"app",
       "app",
       "P",
       "4",
       "",
       true,
       PackageVersionManifest("4", "", GeofencePolicy::None, {}),
       {File("a", 2, 3, {1, 2})}},
      // Chunks cut by content (format 2) and frames.
      {"app",
       "app",
       "P",
       "5",
       "",
       true,
       std::nullopt,
       {std::make_shared<StandardFileManifest>(
            "cut", 8, 12, std::vector<std::uint32_t>{1, 2, 3}, std::vector<Sha256Digest>{}, std::nullopt,
            std::vector<std::uint64_t>{5, 6, 12}, std::vector<ChunkFrame>{{0, 4}, {}, {18446744073709551610ull, 5}}),
        File("fixed", 2, 3, {1, 2})}},
  };
  for (const PackageDocument& written : packages) {
    // Each versionId is distinct, so it names the failing case in every message.
    SCOPED_TRACE(written.versionId);
    const auto read = ReadBack<StandardPackageManifest>(WritePackageDocument(written));
    EXPECT_EQ(read.GetId(), written.id);
    EXPECT_EQ(read.GetName(), written.name);
    EXPECT_EQ(read.GetPartnerId(), written.partnerId);
    EXPECT_EQ(read.GetVersionId(), written.versionId);
    EXPECT_EQ(read.GetRun(), written.run);
    EXPECT_EQ(read.IsActive(), written.isActive);
    // This is asserted, not just expected, so the block below never dereferences a missing
    // version.
    ASSERT_EQ(read.GetVersion() != nullptr, written.version.has_value());
    if (written.version) {
      EXPECT_EQ(read.GetVersion()->GetId(), written.version->GetId());
      EXPECT_EQ(read.GetVersion()->GetRun(), written.version->GetRun());
      EXPECT_EQ(read.GetVersion()->GetPolicy(), written.version->GetPolicy());
      EXPECT_EQ(read.GetVersion()->GetCountryCodes(), written.version->GetCountryCodes());
    }
    // The case stops here, before indexing, if the file counts differ.
    ASSERT_EQ(read.GetFiles().size(), written.files.size());
    for (std::size_t i = 0; i < written.files.size(); ++i) {
      EXPECT_EQ(read.GetFiles()[i]->GetPath(), written.files[i]->GetPath());
      EXPECT_EQ(read.GetFiles()[i]->GetChunkSize(), written.files[i]->GetChunkSize());
      EXPECT_EQ(read.GetFiles()[i]->GetSize(), written.files[i]->GetSize());
      EXPECT_EQ(read.GetFiles()[i]->GetChecksums(), written.files[i]->GetChecksums());
      // Chunk ends and frames are compared for every file, so fixed-size files must also read back
      // with whatever ends and frames they were built with.
      EXPECT_EQ(read.GetFiles()[i]->GetChunkEnds(), written.files[i]->GetChunkEnds());
      EXPECT_EQ(read.GetFiles()[i]->GetFrames(), written.files[i]->GetFrames());
    }
  }
}

TEST(ManifestWriterRoundTrip, NodeListReadsBackAsWritten) {
  // Every weight here is positive, because a zero weight beside positive ones is dropped on read
  // and would not round-trip. Every path starts and ends with a slash, the form the reader
  // normalises to, so paths come back unchanged.
  const std::vector<std::vector<NodeListEntry>> lists{
      {{"n1", "127.0.0.1:8080", "/", 1}},
      {{"n1", "a.example", "/packages/", 3},
       // A host is host[:port] alone; the other fields take any text.
       {kAwkward, "b-2.example:81", "/" + kAwkward + "/", 0xFFFFFFFF},
       {"n3", "[::1]:47080", "/a&b/ü/", 7}},
  };
  for (const auto& written : lists) {
    // The two lists differ in length, so the size identifies the case.
    SCOPED_TRACE(written.size());
    const auto read = ReadBack<StandardNodeListManifest>(WriteNodeListDocument(written));
    ASSERT_EQ(read.GetNodes().size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(read.GetNodes()[i]->GetNodeId(), written[i].nodeId);
      EXPECT_EQ(read.GetNodes()[i]->GetHost(), written[i].host);
      EXPECT_EQ(read.GetNodes()[i]->GetPath(), written[i].path);
      EXPECT_EQ(read.GetNodes()[i]->GetWeight(), written[i].weight);
    }
  }
}

}  // namespace
}  // namespace ombrix
