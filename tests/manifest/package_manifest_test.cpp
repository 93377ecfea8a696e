/*
 * Exercises StandardPackageManifest::Read through a two-step pipeline: XML text goes through
 * ReadXmlDocument into a Boost property tree, and Read turns that tree into identity fields, a
 * list of file records and an optional version with a geofence. Package, File and CutFile build
 * manifest text from fragments, so each test changes one element at a time. ReadPackage runs both
 * steps and catches nothing, so the parse and format exceptions reach the EXPECT_THROW around each
 * call. The tests pin down which inputs are refused, how text and numbers convert, how files split
 * into run and other files, and what a failed Read leaves behind.
 */
#include "manifest/package_manifest.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {
namespace {

// Returns the record behind a shared pointer so tests can chain getters on the result; an
// exception from either step propagates to the caller.
std::shared_ptr<StandardPackageManifest> ReadPackage(const std::string& xml) {
  std::istringstream stream(xml);
  boost::property_tree::ptree tree;
  ReadXmlDocument(stream, tree);
  auto package = std::make_shared<StandardPackageManifest>();
  package->Read(tree);
  return package;
}

// A valid package with the given extra package children and files element content.
std::string Package(const std::string& extra, const std::string& files, const std::string& head = "<id>abc</id>") {
  // head defaults to the id element: passing "" drops the id entirely, while "<id></id>" gives an
  // empty one, and the two are refused as separate cases below.
  return "<?xml version=\"1.0\"?><package>" + head +
         "<name>App</name><partnerId>p1</partnerId><versionId>42</versionId>" + extra + "<files>" + files +
         "</files></package>";
}

// Each value is spliced in verbatim, so tests can pass malformed numbers, paths or checksum text.
std::string File(const std::string& path, const std::string& chunkSize, const std::string& size,
                 const std::string& checksums) {
  return "<file><path>" + path + "</path><chunksize>" + chunkSize + "</chunksize><size>" + size + "</size><checksums>" +
         checksums + "</checksums></file>";
}

// A three-byte file in chunks of four is one chunk, so its checksum text is exactly eight hex
// digits.
const std::string kOneChunk = File("bin/app", "4", "3", "1c291ca3");

TEST(PackageManifestRead, ReadsIdentityFilesAndRunSplit) {
  // The run element names bin/app, so that file goes to the run list, and data/a and data/b go to
  // the other list in document order. data/a is 10 bytes in chunks of 4, which is three chunks, so
  // its 24 digits become three checksums. data/b is empty, so it has zero chunks and an empty
  // checksum text.
  const auto package = ReadPackage(Package("<run>bin/app</run>", File("data/a", "4", "10", "000000010000000200000003") +
                                                                     kOneChunk + File("data/b", "1048576", "0", "")));
  EXPECT_EQ(package->GetId(), "abc");
  EXPECT_EQ(package->GetName(), "App");
  EXPECT_EQ(package->GetPartnerId(), "p1");
  EXPECT_EQ(package->GetVersionId(), "42");
  // No isActive element is given, so the default is true.
  EXPECT_TRUE(package->IsActive());
  ASSERT_EQ(package->GetFiles().size(), 3u);
  ASSERT_EQ(package->GetRunFiles().size(), 1u);
  ASSERT_EQ(package->GetOtherFiles().size(), 2u);
  EXPECT_EQ(package->GetOtherFiles()[0]->GetPath(), "data/a");
  EXPECT_EQ(package->GetOtherFiles()[1]->GetPath(), "data/b");
  EXPECT_EQ(package->GetRunFile()->GetPath(), "bin/app");
  EXPECT_EQ(package->GetFiles()[0]->GetChecksums(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(package->GetRunFile()->GetChecksums(), (std::vector<std::uint32_t>{0x1c291ca3}));
  EXPECT_TRUE(package->GetFiles()[2]->GetChecksums().empty());
}

TEST(PackageManifestRead, AttributesReadLikeChildElements) {
  // Attributes on package and file are read under the same names as child elements, so either form
  // supplies the same fields.
  const auto package = ReadPackage(
      "<package id=\"abc\" name=\"App\"><partnerId>p1</partnerId><versionId>42</versionId>"
      "<files><file path=\"bin/app\" chunksize=\"4\" size=\"3\" checksums=\"1c291ca3\"/></files>"
      "</package>");
  EXPECT_EQ(package->GetId(), "abc");
  EXPECT_EQ(package->GetName(), "App");
  EXPECT_EQ(package->GetFiles().at(0)->GetPath(), "bin/app");
  EXPECT_EQ(package->GetFiles().at(0)->GetSize(), 3u);
}

TEST(PackageManifestRead, AttributeOnFilesElementIsAnUnknownChild) {
  // The same lookup makes count= on files appear as a child named count; it is not a file element,
  // so the read fails.
  EXPECT_THROW(ReadPackage("<package><id>abc</id><name>App</name><partnerId>p1</partnerId>"
                           "<versionId>42</versionId><files count=\"1\">" +
                           kOneChunk + "</files></package>"),
               ManifestParseException);
}

TEST(PackageManifestRead, TextIsKeptAsWritten) {
  // Element text is not trimmed: the id keeps its leading blank and its trailing newline.
  const auto package = ReadPackage(Package("", kOneChunk, "<id> abc\n</id>"));
  EXPECT_EQ(package->GetId(), " abc\n");
  // A run with a leading blank no longer names the file.
  EXPECT_THROW(ReadPackage(Package("<run> bin/app</run>", kOneChunk)), ManifestParseException);
}

TEST(PackageManifestRead, CommentsOnlyMatterInsideFiles) {
  // Outside files a comment is skipped, but inside files every child must be a file element, so a
  // comment node fails just like <other/>.
  EXPECT_NO_THROW(ReadPackage(Package("<!-- a note -->", kOneChunk)));
  EXPECT_THROW(ReadPackage(Package("", "<!-- a note -->" + kOneChunk)), ManifestParseException);
  EXPECT_THROW(ReadPackage(Package("", kOneChunk + "<other/>")), ManifestParseException);
}

TEST(PackageManifestRead, MissingOrEmptyIdentityIsInvalid) {
  // A root other than package fails.
  EXPECT_THROW(ReadPackage("<manifest/>"), ManifestParseException);
  EXPECT_THROW(ReadPackage(Package("", kOneChunk, "")), ManifestParseException);
  EXPECT_THROW(ReadPackage(Package("", kOneChunk, "<id></id>")), ManifestParseException);
  // A package without a files element fails.
  EXPECT_THROW(ReadPackage("<package><id>a</id><name>n</name><partnerId>p</partnerId>"
                           "<versionId>v</versionId></package>"),
               ManifestParseException);
  // XML that is never closed fails as a parse error too.
  EXPECT_THROW(ReadPackage("<package><id>a</id>"), ManifestParseException);
  // An empty files element is valid and yields no files.
  EXPECT_NO_THROW(ReadPackage(Package("", "")));
}

TEST(PackageManifestRead, IsActiveConversion) {
  // The text false and the number 0 with blanks around it read as false; 1 and even no read as
  // true.
  EXPECT_FALSE(ReadPackage(Package("<isActive>false</isActive>", ""))->IsActive());
  EXPECT_FALSE(ReadPackage(Package("<isActive> 0 </isActive>", ""))->IsActive());
  EXPECT_TRUE(ReadPackage(Package("<isActive>1</isActive>", ""))->IsActive());
  EXPECT_TRUE(ReadPackage(Package("<isActive>no</isActive>", ""))->IsActive());
}

TEST(PackageManifestRead, ChecksumTextMustHoldEightDigitsPerChunk) {
  // Ten bytes in chunks of 4 is three chunks, which need 3 × 8 = 24 hex digits, so 23 or 25 digits
  // fail.
  const std::string ok(24, 'a');
  EXPECT_NO_THROW(ReadPackage(Package("", File("f", "4", "10", ok))));
  EXPECT_THROW(ReadPackage(Package("", File("f", "4", "10", ok.substr(1)))), ManifestParseException);
  EXPECT_THROW(ReadPackage(Package("", File("f", "4", "10", ok + "a"))), ManifestParseException);
  // A zero-size file has zero chunks, so even eight digits is too many.
  EXPECT_THROW(ReadPackage(Package("", File("f", "4", "0", "00000000"))), ManifestParseException);
  // Leading hexadecimal digits of a group are taken.
  const auto package = ReadPackage(Package("", File("f", "4", "4", "12zz5678")));
  // 12zz5678 is one eight-character group, and its conversion stops at the first z, giving 0x12
  // instead of an error.
  EXPECT_EQ(package->GetFiles()[0]->GetChecksums(), (std::vector<std::uint32_t>{0x12}));
}

TEST(PackageManifestRead, NumbersConvertCompletelyOrNotAtAll) {
  // Blanks around chunksize and size are allowed, but the trimmed text must convert in full.
  EXPECT_NO_THROW(ReadPackage(Package("", File("f", " 4\n", "\t3 ", "00000000"))));
  // chunksize must be a positive unsigned 32-bit value; 4294967296 is one past that range.
  for (const char* bad : {"", "x", "4x", "-4", "4.0", "0", "4294967296"}) {
    EXPECT_THROW(ReadPackage(Package("", File("f", bad, "3", "00000000"))), ManifestParseException)
        << "chunksize " << bad;
  }
  // size is unsigned 64-bit: 18446744073709551616 is one past its maximum, and the inner blank in
  // 3 3 leaves the conversion incomplete.
  for (const char* bad : {"", "-1", "3 3", "18446744073709551616"}) {
    EXPECT_THROW(ReadPackage(Package("", File("f", "4", bad, "00000000"))), ManifestParseException) << "size " << bad;
  }
  // A file without chunksize fails; no default is used.
  EXPECT_THROW(ReadPackage(Package("",
                                   "<file><path>f</path><size>3</size><checksums>00000000"
                                   "</checksums></file>")),
               ManifestParseException);
}

// A file of 10 bytes in chunks of up to 4, with `extra` children ("lengths", "frames").
std::string CutFile(const std::string& extra, const std::string& checksums = std::string(24, '0')) {
  // The default is 24 zeros, one eight-digit group for each of the ceil(10/4) = 3 chunks.
  return "<file><path>f</path><chunksize>4</chunksize><size>10</size><checksums>" + checksums + "</checksums>" + extra +
         "</file>";
}

// With no format, format 1 or format 2, the split is the even 4 4 2. The lengths element is
// accepted only with format 2, and its positive numbers must be separated by single blanks, be no
// larger than chunksize, sum to size and each have a checksum. The frames element takes one token
// per chunk, either - or offset+length, with a positive length below that chunk's length.
TEST(PackageManifestRead, FormatsLengthsAndFrames) {
  struct Case {
    const char* format;  // "" for none
    std::string extra;
    std::string checksums;
    bool valid;
  };
  const std::string two(16, '0'), three(24, '0'), four(32, '0');
  const Case cases[] = {
      {"", "", three, true},
      {"1", "", three, true},
      {"2", "", three, true},
      {"2", "<lengths>4 3 3</lengths>", three, true},
      {"2", "<lengths>2 4 4</lengths>", three, true},
      {"", "<lengths>4 3 3</lengths>", three, false},  // lengths need format 2
      {"1", "<lengths>4 3 3</lengths>", three, false},
      {"2", "<lengths>4 3 2</lengths>", three, false},  // not the size
      {"2", "<lengths>4 3 4</lengths>", three, false},
      {"2", "<lengths>5 5</lengths>", two, false},       // longer than chunksize
      {"2", "<lengths>4 0 3 3</lengths>", four, false},  // an empty chunk
      {"2", "<lengths>4 3 3</lengths>", two, false},     // a checksum per length
      {"2", "<lengths>4  3 3</lengths>", three, false},
      {"2", "<lengths>4,3,3</lengths>", three, false},
      {"", "<frames>0+3 - 3+1</frames>", three, true},
      {"", "<frames>- - -</frames>", three, true},
      {"", "<frames>0+4 - -</frames>", three, false},  // a frame not smaller than its chunk
      {"", "<frames>0+0 - -</frames>", three, false},
      {"", "<frames>0+3 -</frames>", three, false},  // a frame per chunk
      {"", "<frames>0+3 - - -</frames>", three, false},
      {"", "<frames>18446744073709551615+1 - -</frames>", three, false},
      {"", "<frames>0+3 - 3 1</frames>", three, false},
      {"2", "<lengths>2 4 4</lengths><frames>- 9+3 -</frames>", three, true},
      {"2", "<lengths>2 4 4</lengths><frames>9+2 - -</frames>", three, false},
  };
  for (const Case& c : cases) {
    // An empty format here leaves the element out entirely, which is not the same as the empty
    // format element refused in the next test.
    const std::string format = *c.format ? std::string("<format>") + c.format + "</format>" : "";
    const std::string xml = Package(format, CutFile(c.extra, c.checksums));
    if (!c.valid) {
      EXPECT_THROW(ReadPackage(xml), ManifestParseException) << c.format << " " << c.extra;
      continue;
    }
    const auto file = ReadPackage(xml)->GetFiles().at(0);
    // Every valid case has three chunks, the last ending at byte 9 of the 10-byte file, so
    // GetChunkLast is inclusive.
    EXPECT_EQ(file->GetChunkCount(), 3u) << c.extra;
    EXPECT_EQ(file->GetChunkLast(2), 9u) << c.extra;
  }
  const auto cut =
      ReadPackage(Package("<format>2</format>", CutFile("<lengths>2 4 4</lengths><frames>- 9+3 -</frames>")));
  const auto& file = *cut->GetFiles().at(0);
  // With lengths 2 4 4, chunk 1 covers bytes 2 to 5.
  EXPECT_EQ(file.GetChunkFirst(1), 2u);
  EXPECT_EQ(file.GetChunkLast(1), 5u);
  EXPECT_EQ(file.GetChunkFirst(3), 11u) << "past the end";
  // Chunk 0's token is -, so it has no frame; chunk 1's 9+3 comes back as offset 9, length 3.
  EXPECT_FALSE(file.FrameOf(0));
  EXPECT_EQ(file.FrameOf(1), (ChunkFrame{9, 3}));
}

TEST(PackageManifestRead, AFormatNotKnownIsRefusedWithAMessage) {
  // Format text is compared as written: 02 and 2.0 are refused even though they equal 2 as
  // numbers, and each refusal carries the update message.
  for (const char* format : {"3", "", "02", "2.0"}) {
    try {
      ReadPackage(Package(std::string("<format>") + format + "</format>", kOneChunk));
      ADD_FAILURE() << "format " << format << " was read";
    } catch (const ManifestFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("update the client"), std::string::npos) << e.what();
    }
  }
  // The frame pack's own file name is refused as a package file path.
  EXPECT_THROW(ReadPackage(Package("", File(".ombrix-frames", "4", "3", "1c291ca3"))), ManifestParseException)
      << "the frame pack's name";
}

TEST(PackageManifestRead, ChunkCountOverflowIsAParseFailure) {
  // The chunk count is size over chunksize rounded up: 536870912 one-byte chunks, and
  // (2^64−1)/(2^32−1) = 4294967297 chunks, are both refused.
  EXPECT_THROW(ReadPackage(Package("", File("f", "1", "536870912", ""))), ManifestParseException);
  EXPECT_THROW(ReadPackage(Package("", File("f", "4294967295", "18446744073709551615", ""))), ManifestParseException);
}

TEST(PackageManifestRead, PathsThatLeaveTheDestinationAreInvalid) {
  // Absolute paths with either slash, drive-letter forms with or without a separator, and any
  // component that is exactly .. under either separator all fail.
  for (const char* bad :
       {"/etc/passwd", "\\windows\\x", "C:\\x", "c:x", "../x", "a/../../x", "a\\..\\x", "..", "a/.."}) {
    EXPECT_THROW(ReadPackage(Package("", File(bad, "4", "3", "00000000"))), ManifestParseException) << bad;
  }
  // Dots inside a name, a ... component and a leading ./ are accepted.
  for (const char* good : {"a..b", "..a/b", "a/.../b", "./a", "dir/file.exe"}) {
    EXPECT_NO_THROW(ReadPackage(Package("", File(good, "4", "3", "00000000")))) << good;
  }
  // The run element is checked as well as the file paths.
  EXPECT_THROW(ReadPackage(Package("<run>../app</run>", File("../app", "4", "3", "00000000"))), ManifestParseException);
}

// A NUL ends a name at the system call ("..&#0;/x" would open ".."; "a&#0;1" and
// "a&#0;2" the same file "a"), and no file of a package needs another control
// character: paths and the run file refuse 0x00-0x1F and 0x7F, raw or decoded.
TEST(PackageManifestRead, ControlCharactersInPathsAreInvalid) {
  // Each bad name is tried as a file path alone and again as the run file; numeric character
  // references decoded by the XML reader are covered alongside raw bytes.
  for (const std::string bad : {"..&#0;/x", "a&#0;1", "a&#1;", "a&#x1F;b", "a&#127;", "a\x01", "a\tb", "a\x7f"}) {
    EXPECT_THROW(ReadPackage(Package("", File(bad, "4", "3", "00000000"))), ManifestParseException) << bad;
    EXPECT_THROW(ReadPackage(Package("<run>" + bad + "</run>", File(bad, "4", "3", "00000000"))),
                 ManifestParseException)
        << bad;
  }
  // Blanks, tildes and multi-byte UTF-8 sequences above 0x7F pass.
  for (const std::string good : {"a b", "a~", "\xc3\xa5"}) {
    EXPECT_NO_THROW(ReadPackage(Package("<run>" + good + "</run>", File(good, "4", "3", "00000000")))) << good;
  }
}

TEST(PackageManifestRead, TwoRunFilesTheLaterWins) {
  const auto package =
      ReadPackage(Package("<run>app</run>", File("app", "4", "3", "00000001") + File("app", "4", "3", "00000002")));
  EXPECT_EQ(package->GetRunFiles().size(), 2u);
  EXPECT_TRUE(package->GetOtherFiles().empty());
  EXPECT_EQ(package->GetRunFile()->GetChecksums()[0], 2u);
  EXPECT_EQ(package->GetRunFile(), package->GetFiles()[1]);
}

TEST(PackageManifestRead, VersionRules) {
  // A version element must repeat the package's versionId and run path; leaving either out counts
  // as a mismatch.
  const std::string run = "<run>bin/app</run>";
  auto version = [&](const std::string& body) {
    return ReadPackage(Package(run + "<version>" + body + "</version>", kOneChunk));
  };
  EXPECT_NO_THROW(version("<id>42</id><run>bin/app</run>"));
  EXPECT_THROW(version("<id>43</id><run>bin/app</run>"), ManifestParseException);
  EXPECT_THROW(version("<id>42</id>"), ManifestParseException);  // run differs
  EXPECT_THROW(version("<run>bin/app</run>"), ManifestParseException);
  // Policy names are case-sensitive, so whitelist fails.
  EXPECT_THROW(version("<id>42</id><run>bin/app</run><policy>whitelist</policy>"), ManifestParseException);
  // Country codes without a policy fail.
  EXPECT_THROW(version("<id>42</id><run>bin/app</run><countryCodes><countryCode>SE</countryCode>"
                       "</countryCodes>"),
               ManifestParseException);
  // A three-letter code fails.
  EXPECT_THROW(version("<id>42</id><run>bin/app</run><policy>Whitelist</policy><countryCodes>"
                       "<countryCode>SWE</countryCode></countryCodes>"),
               ManifestParseException);
  // Any child of countryCodes other than countryCode fails.
  EXPECT_THROW(version("<id>42</id><run>bin/app</run><policy>Whitelist</policy><countryCodes>"
                       "<code>SE</code></countryCodes>"),
               ManifestParseException);
  // A Whitelist with no codes allows no country.
  const auto empty = version("<id>42</id><run>bin/app</run><policy>Whitelist</policy>");
  EXPECT_FALSE(empty->IsAllowed("SE"));
  // An empty policy element reads as None.
  const auto none = version("<id>42</id><run>bin/app</run><policy></policy>");
  EXPECT_EQ(none->GetVersion()->GetPolicy(), GeofencePolicy::None);
}

TEST(PackageManifestGeofence, PoliciesDecideByExactCode) {
  // Without a version element every country is allowed.
  EXPECT_TRUE(ReadPackage(Package("", ""))->IsAllowed("XX"));
  auto withPolicy = [](const std::string& policy) {
    return ReadPackage(Package("<version><id>42</id><policy>" + policy +
                                   "</policy><countryCodes><countryCode>SE</countryCode>"
                                   "<countryCode>NO</countryCode></countryCodes></version>",
                               ""));
  };
  const auto whitelist = withPolicy("Whitelist");
  EXPECT_TRUE(whitelist->IsAllowed("SE"));
  // Codes are compared exactly, so lowercase se is not on the list.
  EXPECT_FALSE(whitelist->IsAllowed("se"));
  EXPECT_FALSE(whitelist->IsAllowed("DK"));
  const auto blacklist = withPolicy("Blacklist");
  EXPECT_FALSE(blacklist->IsAllowed("NO"));
  EXPECT_TRUE(blacklist->IsAllowed("DK"));
  EXPECT_TRUE(withPolicy("None")->IsAllowed("SE"));
}

TEST(PackageManifestRead, FailedReadLeavesRecordUnchanged) {
  // The same record is read twice: a good document first, then one with an empty id.
  StandardPackageManifest package;
  std::istringstream good(Package("", kOneChunk));
  boost::property_tree::ptree tree;
  ReadXmlDocument(good, tree);
  package.Read(tree);
  std::istringstream bad(Package("", kOneChunk, "<id></id>"));
  ReadXmlDocument(bad, tree);
  EXPECT_THROW(package.Read(tree), ManifestParseException);
  // After the failed read, the record still holds the id and file list from the first read.
  EXPECT_EQ(package.GetId(), "abc");
  EXPECT_EQ(package.GetFiles().size(), 1u);
}

}  // namespace
}  // namespace ombrix
