// Signed package manifests: what a trust key accepts and refuses, through the
// package factory, with the publisher's own signing code, real serial files and a
// pinned clock.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <map>

#include "common/ed25519.h"
#include "common/utc_time.h"
#include "http/curl_request_factory.h"
#include "http/posix/proxy_factory_impl.h"
#include "manifest/http_manifest_exceptions.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/manifest_signature.h"
#include "manifest/manifest_source.h"
#include "manifest/manifest_trust.h"
#include "manifest/manifest_writer.h"
#include "manifest/package_manifest_factory.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "transfer/state_file_publication_serials.h"

namespace ombrix {
namespace {

// A manifest and, when `signature` is set, its signature document, from memory.
class SignedTextSource : public ManifestSource {
 public:
  SignedTextSource(std::string text, std::optional<std::string> signature)
      : text(std::move(text)), signature(std::move(signature)) {}
  void Fetch(const std::string&, std::ostream& stream) override { stream << text; }
  void FetchSignature(const std::string& locator, std::uint64_t maxBytes, std::ostream& stream) override {
    if (!signature) return ManifestSource::FetchSignature(locator, maxBytes, stream);
    stream << *signature;
  }
  void FetchBySha256(const std::string& locator, const std::string& sha256Hex, std::ostream& stream) override {
    const auto found = addressed.find(sha256Hex);
    if (found == addressed.end()) return ManifestSource::FetchBySha256(locator, sha256Hex, stream);
    stream << found->second;
  }
  void Parse(std::istream& stream, boost::property_tree::ptree& tree) override { ReadXmlDocument(stream, tree); }

  std::map<std::string, std::string> addressed;  // documents by the SHA-256 they are kept under

 private:
  std::string text;
  std::optional<std::string> signature;
};

// Version 42 of "abc": "a.bin" in two chunks of 4 and "b.bin" in one.
const std::string kManifest =
    "<package><id>abc</id><name>n</name><partnerId>p</partnerId><versionId>42</versionId><files>"
    "<file><path>a.bin</path><chunksize>4</chunksize><size>6</size><checksums>0000000000000000</checksums></file>"
    "<file><path>b.bin</path><chunksize>4</chunksize><size>3</size><checksums>00000000</checksums></file>"
    "</files></package>";

Sha256Digest Digest(char c) { return Sha256Of(std::string(1, c)); }

Publication Vouching(const std::string& manifest, std::uint64_t serial) {
  return Publication{
      "abc",       "42", serial, Sha256Of(manifest), {{"a.bin", {Digest('1'), Digest('2')}}, {"b.bin", {Digest('3')}}},
      std::nullopt};
}

class ManifestTrustTest : public ::testing::Test {
 protected:
  std::shared_ptr<const ManifestTrust> Trust(const std::string& keyText = "", ManifestTrust::Clock clock = {}) {
    return ManifestTrust::Configure(
        std::nullopt, keyText.empty() ? key.PublicKey().Base64() : keyText,
        std::make_shared<StateFilePublicationSerials>(Environment({{"XDG_STATE_HOME", user.str()}}), "O/publications"),
        std::move(clock));
  }

  // Loads `manifest` at `locator` with `signature` (none: no signature document).
  std::shared_ptr<PackageManifest> Load(const std::string& manifest, std::optional<std::string> signature,
                                        const std::string& locator = "abc",
                                        std::shared_ptr<const ManifestTrust> trust = nullptr) {
    factory.SetTrust(trust ? trust : Trust());
    SignedTextSource source(manifest, std::move(signature));
    return factory.Load(source, locator);
  }

  // The signature document of `payload`, signed as it stands.
  std::string SignedPayload(const std::string& payload) const {
    const Ed25519Signature signature = key.Sign(payload);
    return Base64Encode(signature.data(), signature.size()) + "\n" + payload;
  }

  // The reason a load is refused, or "" when it is not.
  std::string Refusal(const std::string& manifest, std::optional<std::string> signature,
                      const std::string& locator = "abc", std::shared_ptr<const ManifestTrust> trust = nullptr) {
    try {
      Load(manifest, std::move(signature), locator, std::move(trust));
      return "";
    } catch (const ManifestSignatureException& e) {
      return e.what();
    }
  }

  test::TempDir user;
  http::posix::ProxyFactoryImpl proxies{Environment{}};
  http::CurlRequestFactory requests{proxies};
  XmlHttpPackageManifestFactory factory{"h", requests, 10, 30};
  Ed25519PrivateKey key = Ed25519PrivateKey::Generate();
  Ed25519PrivateKey otherKey = Ed25519PrivateKey::Generate();
};

TEST_F(ManifestTrustTest, AVouchedManifestCarriesEveryChunkHash) {
  const auto package = Load(kManifest, WriteSignatureDocument(Vouching(kManifest, 1), key));
  ASSERT_EQ(package->GetFiles().size(), 2u);
  EXPECT_EQ(package->GetFiles()[0]->GetChunkSha256(), (std::vector<Sha256Digest>{Digest('1'), Digest('2')}));
  EXPECT_EQ(package->GetFiles()[1]->ChunkSha256(0), Digest('3'));
  EXPECT_EQ(package->GetFiles()[1]->ChunkSha256(1), std::nullopt);

  // The key as a PEM document is the same key.
  EXPECT_NE(Load(kManifest, WriteSignatureDocument(Vouching(kManifest, 1), key), "abc", Trust(key.PublicKey().Pem())),
            nullptr);
  // Without a trust the same factory takes an unsigned manifest as before.
  factory.SetTrust(nullptr);
  SignedTextSource unsigned_(kManifest, std::nullopt);
  EXPECT_TRUE(factory.Load(unsigned_, "abc")->GetFiles()[0]->GetChunkSha256().empty());
}

// A publisher's own writers round-trip every name: paths in any script (two-,
// three- and four-byte UTF-8), with XML's and JSON's special characters, come back
// covered by the signature with their own chunk hashes.
TEST_F(ManifestTrustTest, NamesInAnyLanguageAreCoveredAsWritten) {
  const std::vector<std::string> paths = {"\xC3\xBCn\xC3\xAF/\xC3\x9F.txt",             // ünï/ß.txt
                                          "\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x86.bin",  // 日本/テ.bin
                                          "\xCE\x95\xCE\xBB/\xF0\x9F\x98\x80 a&b<c>'\"d\".x", "plain/a.bin"};
  PackageDocument document{"abc", "N\xC3\xA4me", "p", "42", paths[0], true, {}, {}};
  Publication publication{"abc", "42", 1, {}, {}, std::nullopt};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    document.files.push_back(std::make_shared<StandardFileManifest>(paths[i], 4, 3, std::vector<std::uint32_t>{0}));
    publication.files.push_back({paths[i], {Digest(static_cast<char>('a' + i))}});
  }
  const std::string manifest = WritePackageDocument(document);
  publication.manifestSha256 = Sha256Of(manifest);
  const auto package = Load(manifest, WriteSignatureDocument(publication, key), "abc/42");
  ASSERT_EQ(package->GetFiles().size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(package->GetFiles()[i]->GetPath(), paths[i]);
    EXPECT_EQ(package->GetFiles()[i]->ChunkSha256(0), Digest(static_cast<char>('a' + i))) << paths[i];
  }
}

// The execute right a signature carries reaches every file record; a document
// that does not say keeps it unknown, and one that says something else than true
// or false is malformed.
TEST_F(ManifestTrustTest, ExecuteRightsTravelWithTheSignature) {
  Publication rights = Vouching(kManifest, 1);
  rights.files[0].executable = true;
  rights.files[1].executable = false;
  const auto package = Load(kManifest, WriteSignatureDocument(rights, key));
  EXPECT_EQ(package->GetFiles()[0]->GetExecutable(), true);
  EXPECT_EQ(package->GetFiles()[1]->GetExecutable(), false);
  EXPECT_EQ(Load(kManifest, WriteSignatureDocument(Vouching(kManifest, 1), key))->GetFiles()[0]->GetExecutable(),
            std::nullopt);
  std::string payload = WriteSignatureDocument(rights, key);
  payload = payload.substr(payload.find('\n') + 1);
  payload.replace(payload.find("\"true\""), 6, "\"yes\"");
  EXPECT_NE(Refusal(kManifest, SignedPayload(payload)).find("\"executable\" of \"a.bin\" is neither"),
            std::string::npos);
}

// A manifest from another release than its signature is replaced by the one the
// signature names, fetched under its SHA-256; a copy there that is not what its
// name says, or none, leaves the mismatch refused.
TEST_F(ManifestTrustTest, TheManifestASignatureNamesIsFetchedByItsSha256) {
  std::string stale = kManifest;
  stale.replace(stale.find("<name>n"), 7, "<name>o");
  const std::string signature = WriteSignatureDocument(Vouching(kManifest, 1), key);
  factory.SetTrust(Trust());
  SignedTextSource source(stale, signature);
  EXPECT_THROW(factory.Load(source, "abc"), ManifestSignatureException);
  source.addressed[HexText(Sha256Of(kManifest))] = stale;
  EXPECT_THROW(factory.Load(source, "abc"), ManifestSignatureException);
  source.addressed[HexText(Sha256Of(kManifest))] = kManifest;
  const auto package = factory.Load(source, "abc");
  EXPECT_EQ(package->GetName(), "n");
  EXPECT_EQ(package->GetFiles()[1]->ChunkSha256(0), Digest('3'));
}

TEST_F(ManifestTrustTest, EveryFlawIsRefusedWithItsReason) {
  const auto sign = [this](Publication p) { return WriteSignatureDocument(p, key); };
  Publication otherPackage = Vouching(kManifest, 1);
  otherPackage.package = "abd";
  Publication otherVersion = Vouching(kManifest, 1);
  otherVersion.version = "41";
  Publication missingFile = Vouching(kManifest, 1);
  missingFile.files.pop_back();
  Publication extraFile = Vouching(kManifest, 1);
  extraFile.files.push_back({"c.bin", {}});
  Publication shortFile = Vouching(kManifest, 1);
  shortFile.files[0].chunks.pop_back();
  std::string changed = kManifest;
  changed[changed.find("<name>n") + 6] = 'm';
  const std::string good = sign(Vouching(kManifest, 1));
  std::string badBase64 = good;
  badBase64[3] = '*';
  const std::string unreadable = (user.path() / "absent.pub").string();

  struct Case {
    const char* what;
    std::string manifest;
    std::optional<std::string> signature;
    std::string locator;
    std::shared_ptr<const ManifestTrust> trust;
    const char* reason;
  } cases[] = {
      {"one byte changed", changed, good, "abc", nullptr, "do not match the SHA-256"},
      {"another key", kManifest, WriteSignatureDocument(Vouching(kManifest, 1), otherKey), "abc", nullptr,
       "does not verify"},
      {"signed text changed", kManifest, good.substr(0, good.size() - 3) + "}]}", "abc", nullptr, "does not verify"},
      {"no signature document", kManifest, std::nullopt, "abc", nullptr, "no signature document"},
      {"no signature line", kManifest, "{}", "abc", nullptr, "malformed"},
      {"bad base64", kManifest, badBase64, "abc", nullptr, "malformed"},
      {"another package", kManifest, sign(otherPackage), "abc", nullptr, "for package \"abd\""},
      {"another version", kManifest, sign(otherVersion), "abc", nullptr, "for version \"41\""},
      {"another version asked for", kManifest, good, "abc/41", nullptr, "version \"41\" was asked for"},
      {"a file not covered", kManifest, sign(missingFile), "abc", nullptr, "does not cover \"b.bin\""},
      {"a file not in the manifest", kManifest, sign(extraFile), "abc", nullptr, "\"c.bin\", the manifest does not"},
      {"a chunk hash missing", kManifest, sign(shortFile), "abc", nullptr, "1 chunk hashes for \"a.bin\""},
      {"an unreadable key file", kManifest, good, "abc", ManifestTrust::Configure(unreadable, "", nullptr),
       "cannot be read"},
      {"a key that is no key", kManifest, good, "abc", ManifestTrust::Configure(std::nullopt, "AAAA", nullptr),
       "no usable trust key"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Refusal(c.manifest, c.signature, c.locator, c.trust).find(c.reason), std::string::npos)
        << c.what << ": " << Refusal(c.manifest, c.signature, c.locator, c.trust);
  }
}

// The current version never goes back, across restarts; an explicitly asked
// version may be older, and the same publication may be fetched again.
TEST_F(ManifestTrustTest, AnOlderCurrentPublicationIsRefused) {
  const auto signedAt = [this](std::uint64_t serial) {
    return WriteSignatureDocument(Vouching(kManifest, serial), key);
  };
  EXPECT_EQ(Refusal(kManifest, signedAt(20)), "");
  EXPECT_NE(Refusal(kManifest, signedAt(10)).find("older than publication 20"), std::string::npos);
  EXPECT_EQ(Refusal(kManifest, signedAt(10), "abc/42"), "");
  EXPECT_EQ(Refusal(kManifest, signedAt(20)), "");
  EXPECT_EQ(Refusal(kManifest, signedAt(30)), "");
  EXPECT_NE(Refusal(kManifest, signedAt(20), "abc", Trust()).find("older than publication 30"), std::string::npos);
  // A refused signature does not move the serial.
  Publication otherVersion = Vouching(kManifest, 99);
  otherVersion.version = "41";
  EXPECT_NE(Refusal(kManifest, WriteSignatureDocument(otherVersion, key)), "");
  EXPECT_EQ(Refusal(kManifest, signedAt(30)), "");
}

// A signature vouches until it expires, give or take five minutes of clock skew,
// for the current version and an explicitly asked one alike; one without an
// expiry never expires, and an expiry that is not a UTC time is a malformed
// signature.
TEST_F(ManifestTrustTest, AnExpiredSignatureIsRefused) {
  const auto expiring = [this](std::optional<const char*> expires) {
    Publication publication = Vouching(kManifest, 1);
    if (expires) publication.expires = ParseUtcTime(*expires);
    return WriteSignatureDocument(publication, key);
  };
  // The payload with "expires": `json` in front, signed as it stands.
  const auto handWritten = [this, &expiring](const std::string& json) {
    const std::string document = expiring(std::nullopt);
    std::string payload = document.substr(document.find('\n') + 1);
    return SignedPayload(payload.insert(1, "\"expires\":" + json + ","));
  };
  const std::string noon = expiring("2027-01-10T12:00:00Z");
  const char* malformed = "malformed (the expiry is not a UTC time";
  struct Case {
    const char* what;
    std::string signature;
    const char* now;
    const char* locator;
    const char* reason;  // "": accepted
  } cases[] = {
      {"no expiry", expiring(std::nullopt), "9999-12-31T23:59:59Z", "abc", ""},
      {"an hour before", noon, "2027-01-10T11:00:00Z", "abc", ""},
      {"five minutes after", noon, "2027-01-10T12:05:00Z", "abc", ""},
      {"five minutes and a second after", noon, "2027-01-10T12:05:01Z", "abc",
       "the signature expired at 2027-01-10T12:00:00Z (the clock says 2027-01-10T12:05:01Z)"},
      {"an explicitly asked version, expired", noon, "2027-02-01T00:00:00Z", "abc/42", "expired at"},
      {"an explicitly asked version, not expired", noon, "2027-01-01T00:00:00Z", "abc/42", ""},
      {"written by hand", handWritten("\"2027-01-10T12:00:00Z\""), "2027-01-10T11:00:00Z", "abc", ""},
      {"a date without a time", handWritten("\"2027-01-10\""), "2000-01-01T00:00:00Z", "abc", malformed},
      {"an offset", handWritten("\"2027-01-10T12:00:00+01:00\""), "2000-01-01T00:00:00Z", "abc", malformed},
      {"no such day", handWritten("\"2027-02-30T12:00:00Z\""), "2000-01-01T00:00:00Z", "abc", malformed},
      {"empty", handWritten("\"\""), "2000-01-01T00:00:00Z", "abc", malformed},
      {"seconds since 1970", handWritten("1799582400"), "2000-01-01T00:00:00Z", "abc", malformed},
      {"an object", handWritten("{\"at\":\"2027-01-10T12:00:00Z\"}"), "2000-01-01T00:00:00Z", "abc", malformed},
  };
  for (const Case& c : cases) {
    const auto now = *ParseUtcTime(c.now);
    const std::string refusal = Refusal(kManifest, c.signature, c.locator, Trust("", [now] { return now; }));
    if (*c.reason == '\0') {
      EXPECT_EQ(refusal, "") << c.what;
    } else {
      EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.what << ": " << refusal;
    }
  }
}

// A build's policy: a signature that never expires is refused when the build
// asks for expiry, and a current version older than the build's minimum serial
// is refused on first contact, before any serial was seen. An explicitly asked
// version is older by nature, and what is installed is read again as it was
// vouched for.
TEST_F(ManifestTrustTest, TheBuildsPolicyRefusesEndlessSignaturesAndPublicationsBelowItsFloor) {
  const auto signedWith = [this](std::uint64_t serial, std::optional<const char*> expires) {
    Publication publication = Vouching(kManifest, serial);
    if (expires) publication.expires = ParseUtcTime(*expires);
    return WriteSignatureDocument(publication, key);
  };
  const auto now = *ParseUtcTime("2027-01-01T00:00:00Z");
  struct Case {
    const char* what;
    TrustPolicy policy;
    std::string signature;
    const char* locator;
    const char* reason;  // "": accepted
  } cases[] = {
      {"no policy, no expiry", {}, signedWith(5, std::nullopt), "abc", ""},
      {"expiry asked, none given", {true, 0}, signedWith(5, std::nullopt), "abc", "the signature never expires"},
      {"expiry asked, none given, explicit version",
       {true, 0},
       signedWith(5, std::nullopt),
       "abc/42",
       "the signature never expires"},
      {"expiry asked and given", {true, 0}, signedWith(5, "2027-01-31T00:00:00Z"), "abc", ""},
      {"below the floor",
       {false, 100},
       signedWith(99, std::nullopt),
       "abc",
       "publication 99 of \"abc\" is older than publication 100, the oldest this build takes as current"},
      {"at the floor", {false, 100}, signedWith(100, std::nullopt), "abc", ""},
      {"below the floor, explicit version", {false, 100}, signedWith(1, std::nullopt), "abc/42", ""},
  };
  for (const Case& c : cases) {
    test::TempDir state;  // first contact: no serial seen yet
    const auto trust = ManifestTrust::Configure(
        std::nullopt, key.PublicKey().Base64(),
        std::make_shared<StateFilePublicationSerials>(Environment({{"XDG_STATE_HOME", state.str()}}), "O/p"),
        [now] { return now; }, c.policy);
    const std::string refusal = Refusal(kManifest, c.signature, c.locator, trust);
    if (*c.reason == '\0') {
      EXPECT_EQ(refusal, "") << c.what;
    } else {
      EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.what << ": " << refusal;
    }
    // What is installed counts as it was vouched for, whatever the policy.
    factory.SetTrust(trust);
    SignedTextSource source("", std::nullopt);
    EXPECT_NO_THROW(factory.ReadInstalled(source, kManifest, c.signature)) << c.what;
  }
}

// Each chunk's 8-digit CRC-32 in the manifest is a 64-digit SHA-256 in the
// signature, so a signature document needs at most eight times its manifest's
// bytes plus a margin for the fixed fields: 64 KiB. A larger one is not even
// downloaded whole.
// What an installation kept is read again without the network: its signature must
// still verify over its exact bytes, for its own version, but an expiry passed
// since, or a newer serial seen since, does not stop what is installed.
TEST_F(ManifestTrustTest, AnInstalledPackageIsReadAgainRegardlessOfExpiryAndSerial) {
  Publication expired = Vouching(kManifest, 1);
  expired.expires = ParseUtcTime("2020-01-01T00:00:00Z");
  Publication otherVersion = Vouching(kManifest, 1);
  otherVersion.version = "41";
  std::string edited = kManifest;
  edited.replace(edited.find("<name>n</name>"), 14, "<name>m</name>");
  Load(kManifest, WriteSignatureDocument(Vouching(kManifest, 5), key));  // serial 5 seen
  struct Case {
    const char* what;
    std::string manifest;
    std::string signature;
    const char* reason;  // "": read
  } cases[] = {
      {"expired since", kManifest, WriteSignatureDocument(expired, key), ""},
      {"an older serial than one seen", kManifest, WriteSignatureDocument(Vouching(kManifest, 1), key), ""},
      {"signed by another key", kManifest, WriteSignatureDocument(Vouching(kManifest, 1), otherKey), "does not verify"},
      {"the manifest edited", edited, WriteSignatureDocument(Vouching(kManifest, 1), key), "do not match the SHA-256"},
      {"the signature of another version", kManifest, WriteSignatureDocument(otherVersion, key), "version \"41\""},
      {"no signature", kManifest, "", "malformed"},
  };
  factory.SetTrust(Trust());
  for (const Case& c : cases) {
    SignedTextSource source("", std::nullopt);
    std::string reason;
    try {
      const auto package = factory.ReadInstalled(source, c.manifest, c.signature);
      EXPECT_EQ(package->GetFiles()[0]->ChunkSha256(1), Digest('2')) << c.what;
      EXPECT_EQ(package->GetDocument(), c.manifest) << c.what;
    } catch (const ManifestSignatureException& e) {
      reason = e.what();
    }
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(reason, "") << c.what;
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
  }
}

TEST_F(ManifestTrustTest, ASignatureLargerThanItsManifestCanNeedIsRefused) {
  test::TestHttpServer server;
  XmlHttpPackageManifestFactory http(server.Authority(), requests, 5, 30);
  http.SetTrust(Trust());
  server.SetContent("/manifests/abc/current.xml", kManifest, "text/xml");
  const std::string document = WriteSignatureDocument(Vouching(kManifest, 1), key);
  const std::string payload = document.substr(document.find('\n') + 1);
  const std::size_t limit = 8 * kManifest.size() + (64 << 10);
  // White space after the JSON object keeps the payload valid and signed.
  const auto padded = [&](std::size_t size) {
    return SignedPayload(payload + std::string(size - document.size(), ' '));
  };
  server.SetContent("/manifests/abc/current.xml.sig", padded(limit));
  ASSERT_EQ(http.Load("abc")->GetFiles().size(), 2u);
  server.SetContent("/manifests/abc/current.xml.sig", padded(limit + 1));
  EXPECT_THROW(http.Load("abc"), HttpManifestStreamException);
}

TEST(Base64Test, OnlyCanonicalTextDecodes) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},     {"QQ==", "A"}, {"QUI=", "AB"},   {"QUJD", "ABC"}, {"QR==", {}},   {"QUJ=", {}}, {"QQ=", {}},
      {"Q===", {}}, {"QU=D", {}},  {"QQ==QUJD", {}}, {" QUJD", {}},   {"QUJD\n", {}}, {"QU-D", {}},
  };
  for (const Case& c : cases) {
    const auto decoded = Base64Decode(c.text);
    EXPECT_EQ(decoded ? std::optional<std::string>(std::string(decoded->begin(), decoded->end())) : std::nullopt,
              c.bytes)
        << c.text;
    if (c.bytes) {
      EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>(c.bytes->data()), c.bytes->size()), c.text);
    }
  }
}

}  // namespace
}  // namespace ombrix
