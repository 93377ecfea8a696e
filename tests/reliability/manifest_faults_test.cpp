// Manifest hosts and geolocation endpoints that send hostile or broken documents:
// the transfer ends with an error before a file is touched, or (for paths that only
// look strange) writes below its destination and nowhere else; never a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "manifest/manifest_document.h"
#include "service/transfer_service.h"
#include "support/manifest_text.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;

// Checksums are computed from the content unless a checksum text is forced, and size is the
// content's length, so short content is one chunk at the default 4096.
std::string File(const std::string& path, const std::string& content, std::uint32_t chunk = 4096,
                 std::string checksums = "") {
  if (checksums.empty()) checksums = test::ChunkChecksums(content, chunk);
  return "<file><path>" + path + "</path><chunksize>" + std::to_string(chunk) + "</chunksize><size>" +
         std::to_string(content.size()) + "</size><checksums>" + checksums + "</checksums></file>";
}

// Content is served under /c/P/K/V/, the node path followed by this partner, package id and
// version.
std::string Package(const std::string& files) {
  return "<package><id>K</id><name>K</name><partnerId>P</partnerId><versionId>V</versionId><files>" + files +
         "</files></package>";
}

struct Case {
  const char* name;
  std::function<void(TestHttpServer&)> arrange;
  // An empty writtenBelowDest goes with every error case, since nothing may be written then.
  TransferError error;           // None: the transfer completes
  const char* writtenBelowDest;  // the one file it writes, when it completes
};

class ManifestFaultTest : public ::testing::TestWithParam<Case> {
 public:
  ManifestFaultTest() {
    // Every document starts out good; a Case's arrange then replaces one of them before Download
    // runs.
    ServeGoodDocuments();
    settings.manifestHost = server.Authority();
    settings.geolocationUrl = server.Url("/geo");
    settings.manifestTimeout = 5;
    // TMPDIR sends the service's own folders to dir/user, so dir/box holds only what the transfer
    // writes.
    environment.environment =
        Environment(std::map<std::string, std::string>{{"TMPDIR", (dir.path() / "user").string()}});
    environment.analyticsEventsUrl = server.Url("/events");
    environment.analyticsTransfersUrl = server.Url("/transfers");
    fs::create_directories(dir.path() / "user");
  }
  void ServeGoodDocuments() {
    server.SetContent("/manifests/K/current.xml", Package(File("ok.bin", "hello")));
    // The one node points back at this server with the path /c/.
    server.SetContent("/nodes/P.xml", "<ArrayOfNodeInfo><NodeInfo><NodeId>n</NodeId><Host>" + server.Authority() +
                                          "</Host><Path>/c/</Path></NodeInfo></ArrayOfNodeInfo>");
    server.SetContent("/geo", R"({"ip":"192.0.2.1","country_code":"NO"})");
  }
  // Downloads P/K into `dest` with a service of its own, gone (its work log
  // complete) on return.
  TransferStatus Download(const fs::path& dest) {
    TransferService service(settings, environment);
    const std::string id = service.CreateTransfer("P", "K").transferId;
    TransferStatus status;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          status = service.GetStatus(id);
          // StartTransfer is called once the transfer reaches Initialized; polling stops on finish
          // or on any error.
          if (status.state == TransferState::Initialized) status = service.StartTransfer(id, dest.string());
          return IsTransferFinished(status) || status.error != TransferError::None;
        },
        std::chrono::seconds(60)));
    return status;
  }

  test::TempDir dir;
  TestHttpServer server;
  TransferSettings settings;
  ServiceEnvironment environment;
};

TEST_P(ManifestFaultTest, EndsWithItsErrorOrWritesOnlyBelowTheDestination) {
  GetParam().arrange(server);
  // dest sits two levels below dir, so a path that climbs one level lands in dir/box and is still
  // found by the walk below.
  const fs::path dest = dir.path() / "box" / "dest";
  const TransferStatus status = Download(dest);
  EXPECT_EQ(status.error, GetParam().error);
  std::vector<std::string> written;
  // box may not exist if the transfer failed early, and walking a missing directory throws.
  fs::create_directories(dir.path() / "box");
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "box")) {
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), dest).generic_string());
  }
  if (GetParam().error == TransferError::None) {
    EXPECT_EQ(status.state, TransferState::Complete);
    EXPECT_EQ(written, std::vector<std::string>{GetParam().writtenBelowDest});
  } else {
    // The streamed message is only evaluated when the check fails, that is when written is not
    // empty, so front() is valid there.
    EXPECT_TRUE(written.empty()) << written.front();
  }
}

const std::string kHello = "hello";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ManifestFaultTest,
    ::testing::Values(
        Case{"EndlessManifest",
             [](TestHttpServer& s) {
               // 65 MiB of '<' is a document that never closes; the transfer must end with
               // ContentUnavailable rather than keep reading.
               s.SetContent("/manifests/K/current.xml", std::make_shared<const std::string>((65u << 20), '<'));
             },
             TransferError::ContentUnavailable, ""},
        Case{"ParentPath",
             [](TestHttpServer& s) {
               s.SetContent("/manifests/K/current.xml", Package(File("../escape.bin", kHello)));
               // The escaping file is also served at the node, so the failure cannot come from a
               // missing download.
               s.SetContent("/c/P/K/V/../escape.bin", kHello);
             },
             TransferError::ContentUnavailable, ""},
        Case{"AbsolutePath",
             [](TestHttpServer& s) {
               s.SetContent("/manifests/K/current.xml", Package(File("/abs.bin", kHello)));
               s.SetContent("/c/P/K/V//abs.bin", kHello);
             },
             TransferError::ContentUnavailable, ""},
        Case{"DriveLetterPath",
             [](TestHttpServer& s) {
               s.SetContent("/manifests/K/current.xml", Package(File("C:\\escape.bin", kHello)));
             },
             TransferError::ContentUnavailable, ""},
        Case{"BackslashParentPath",
             [](TestHttpServer& s) {
               s.SetContent("/manifests/K/current.xml", Package(File("..\\escape.bin", kHello)));
             },
             TransferError::ContentUnavailable, ""},
        Case{"NulInPath",
             [](TestHttpServer& s) { s.SetContent("/manifests/K/current.xml", Package(File("a&#0;b", kHello))); },
             TransferError::ContentUnavailable, ""},
        Case{"ChunkCountAboveTheLimit",
             [](TestHttpServer& s) {
               // A 1099511627776-byte file in one-byte chunks gives that many chunks.
               s.SetContent("/manifests/K/current.xml",
                            Package("<file><path>big</path><chunksize>1</chunksize><size>1099511627776</size>"
                                    "<checksums></checksums></file>"));
             },
             TransferError::ContentUnavailable, ""},
        Case{"ChecksumOfTheWrongLength",
             [](TestHttpServer& s) {
               // Seven hex digits where one chunk needs eight.
               s.SetContent("/manifests/K/current.xml", Package(File("ok.bin", kHello, 4096, "0123456")));
             },
             TransferError::ContentUnavailable, ""},
        Case{"NodeListWithoutNodes", [](TestHttpServer& s) { s.SetContent("/nodes/P.xml", "<ArrayOfNodeInfo/>"); },
             TransferError::ContentUnavailable, ""},
        Case{"GeolocationOfTenMegabytes",
             [](TestHttpServer& s) {
               // A 10 MiB geolocation body does not stop the transfer: once the content is served,
               // it completes and writes ok.bin.
               s.SetContent("/geo", std::make_shared<const std::string>(10u << 20, ' '));
               s.SetContent("/c/P/K/V/ok.bin", kHello);
             },
             TransferError::None, "ok.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// A document over its cap would be over it again: it is fetched once, and the
// failure names the cap in the work log. The geolocation never stops a transfer:
// that one completes without a country (logged as none).
TEST_F(ManifestFaultTest, DocumentOverItsCapIsFetchedOnce) {
  const struct {
    const char* path;
    std::uint64_t cap;
    TransferError error;
  } documents[] = {
      {"/manifests/K/current.xml", kPackageManifestLimits.maxBytes, TransferError::ContentUnavailable},
      {"/nodes/P.xml", kNodeListLimits.maxBytes, TransferError::ContentUnavailable},
      {"/geo", kGeolocationLimits.maxBytes, TransferError::None},
  };
  server.SetContent("/c/P/K/V/ok.bin", kHello);
  for (const auto& document : documents) {
    SCOPED_TRACE(document.path);
    // Each document is one byte over its cap.
    server.SetContent(document.path, std::make_shared<const std::string>(document.cap + 1, ' '));
    const fs::path logs = dir.path() / "user" / settings.logsFolder;
    // The logs are cleared so that the search below sees only this round's work log.
    fs::remove_all(logs);
    const std::size_t before = server.RequestCount(document.path);
    EXPECT_EQ(Download(dir.path() / "dest").error, document.error);
    // Exactly one request per round: a body over the cap is not fetched again.
    EXPECT_EQ(server.RequestCount(document.path) - before, 1u);
    std::string log;
    for (const auto& file : fs::directory_iterator(logs)) {
      std::ostringstream text;
      text << std::ifstream(file.path()).rdbuf();
      log += text.str();
    }
    if (document.error != TransferError::None) {
      EXPECT_NE(log.find("body larger than " + std::to_string(document.cap) + " bytes"), std::string::npos);
    }
    // Restores the good documents before the next entry.
    ServeGoodDocuments();
  }
}

}  // namespace
}  // namespace ombrix
