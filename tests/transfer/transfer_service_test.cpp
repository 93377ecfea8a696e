// The transfer service end to end: manifests, node list, geolocation and content
// from the loopback server, real files below a per-test folder, real threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "service/service_context.h"
#include "service/transfer_service.h"
#include "support/manifest_text.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;

// Chunk size written into every manifest entry; ranged requests fall on multiples of it, such as
// 8192-12287 for the third chunk.
constexpr std::uint32_t kChunk = 4096;

struct PackageFile {
  std::string path;
  std::string content;
};

// i * 7 % 251 binds as (i * 7) % 251 before it is added to the seed. For seed 'a' (97) and i = 1
// that gives 104, and the char wraps for larger sums. Content differs from chunk to chunk, so a
// chunk written at the wrong offset changes the bytes read back.
std::string Pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 % 251);
  return text;
}

class TransferServiceTest : public ::testing::Test {
 public:
  // The four files need 1, 0, 6 and 1 chunks: 5 * 4096 + 123 bytes spill into a sixth chunk, 4095
  // bytes fit in one, and the empty file needs none. That makes the 8 chunk requests of a full
  // download.
  TransferServiceTest() {
    files = {{"bin/app.sh", "#!/bin/sh\necho hello\n"},
             {"empty.dat", ""},
             {"data/sub/big.bin", Pattern(5 * kChunk + 123, 'a')},
             {"data/small.bin", Pattern(kChunk - 1, 'k')}};
    Publish("");
    // The single node points back at the loopback server under /c/, so content URLs are
    // /c/P/K/V/<path>.
    server.SetContent("/nodes/P.xml", "<ArrayOfNodeInfo><NodeInfo><NodeId>n1</NodeId><Host>" + server.Authority() +
                                          "</Host><Path>/c/</Path></NodeInfo></ArrayOfNodeInfo>");
    SetCountry("NO");
    settings.manifestHost = server.Authority();
    settings.geolocationUrl = server.Url("/geo");
    settings.periodicEventInterval = 0;  // every status read raises the periodic report
    // Only TMPDIR is set, so the transfer records land below dir, where the tests look for them
    // under settings.transfersFolder.
    environment.environment = Environment({{"TMPDIR", dir.str()}});
    environment.analyticsEventsUrl = server.Url("/events");
    environment.analyticsTransfersUrl = server.Url("/transfers");
  }

  // The package record (with `version` inside <package>) and its content.
  void Publish(const std::string& version) {
    // The version text goes between <run> and <files>. An empty string gives the plain package,
    // and a <version> block or <isActive> changes what initialization accepts.
    std::string xml =
        "<package><id>K</id><name>App</name><partnerId>P</partnerId><versionId>V</versionId>"
        "<run>bin/app.sh</run>" +
        version + "<files>";
    for (const auto& file : files) {
      xml += test::FileElement(file.path, file.content, kChunk);
      server.SetContent("/c/P/K/V/" + file.path, file.content);
    }
    server.SetContent("/manifests/K/current.xml", xml + "</files></package>");
    // The same manifest is served under current.xml and under the version's own name V.xml.
    server.SetContent("/manifests/K/V.xml", xml + "</files></package>");
  }

  void SetCountry(const std::string& country) {
    // The geofence decides on country_code; the ip field is fixed.
    server.SetContent("/geo", R"({"ip":"192.0.2.1","country_code":")" + country + R"("})", "application/json");
  }

  // Each call makes a new service, and destroying one stands for a restart: only what it stored on
  // disk carries over to the next.
  std::unique_ptr<TransferService> Service() { return std::make_unique<TransferService>(settings, environment); }

  // Waits until `predicate` holds for the status, or the transfer is finished.
  TransferStatus WaitFor(TransferContract& service, const std::string& id,
                         const std::function<bool(const TransferStatus&)>& predicate) {
    TransferStatus status;
    // The WaitUntil result is ignored, so on timeout the last status read is returned and the
    // caller's state check fails instead.
    test::WaitUntil([&] {
      status = service.GetStatus(id);
      // A finished transfer also ends the wait, so a failure shows at once as the wrong state
      // rather than as a timeout.
      return predicate(status) || IsTransferFinished(status);
    });
    return status;
  }

  TransferStatus WaitForState(TransferContract& service, const std::string& id, TransferState state) {
    return WaitFor(service, id, [state](const TransferStatus& s) { return s.state == state; });
  }

  // Creates, initializes and starts a download into dest; answers its identifier.
  std::string Begin(TransferContract& service) {
    const TransferStatus created = service.CreateTransfer("P", "K");
    EXPECT_EQ(created.state, TransferState::Initializing);
    EXPECT_EQ(WaitForState(service, created.transferId, TransferState::Initialized).state, TransferState::Initialized);
    // The check runs while the transfer is Initialized and before anything has been written to
    // Dest().
    EXPECT_TRUE(service.CanTransferTo(created.transferId, Dest()));
    // A destination that is not an absolute folder is refused, saying why; the
    // transfer waits for a good one.
    for (const std::string bad : {"", "rel-dest"}) {
      // A refused start does not end the transfer: it stays Initialized with BadRequest, and the
      // good start below still applies.
      const TransferStatus refused = service.StartTransfer(created.transferId, bad);
      EXPECT_EQ(refused.state, TransferState::Initialized) << bad;
      EXPECT_EQ(refused.error, TransferError::BadRequest) << bad;
      EXPECT_NE(refused.errorCause.find("\"" + bad + "\" is not an absolute folder"), std::string::npos)
          << refused.errorCause;
    }
    EXPECT_EQ(service.StartTransfer(created.transferId, Dest()).state, TransferState::Transferring);
    return created.transferId;
  }

  std::string Dest() const { return (dir.path() / "dest").string(); }

  std::string Read(const std::string& path) const {
    std::ifstream in(dir.path() / "dest" / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool Executable(const std::string& path) const {
    struct stat info {};
    // 0100 is the owner-execute bit, which the run file is expected to carry after installation.
    return ::stat((dir.path() / "dest" / path).c_str(), &info) == 0 && (info.st_mode & 0100) != 0;
  }

  std::size_t ChunkRequests() const {
    std::size_t count = 0;
    // rfind(prefix, 0) == 0 is a prefix test, so only content requests under /c/ are counted, not
    // manifests, the node list, geolocation or analytics.
    for (const auto& request : server.Requests()) count += request.path.rfind("/c/", 0) == 0 ? 1 : 0;
    return count;
  }

  test::TempDir dir;
  TestHttpServer server;
  std::vector<PackageFile> files;
  TransferSettings settings;
  ServiceEnvironment environment;
};

TEST_F(TransferServiceTest, DownloadsAPackageByteExactAndARerunFetchesNothing) {
  std::string id;
  {
    auto service = Service();
    id = Begin(*service);
    const TransferStatus done = WaitForState(*service, id, TransferState::Complete);
    ASSERT_EQ(done.state, TransferState::Complete);
    EXPECT_EQ(done.error, TransferError::None);
    EXPECT_EQ(done.run, "bin/app.sh");
    EXPECT_EQ(done.transferredBytes, done.totalBytes);
    EXPECT_EQ(done.verifiedBytes, done.totalBytes);
    for (const auto& file : files) EXPECT_EQ(Read(file.path), file.content) << file.path;
    EXPECT_TRUE(Executable("bin/app.sh"));
    EXPECT_FALSE(Executable("data/small.bin"));

    // The record is read while the first service still exists; its text is the compact one-line
    // JSON, with versionId resolved to V, followed by a newline.
    std::ifstream record(dir.path() / settings.transfersFolder / (id + ".json"));
    const std::string text((std::istreambuf_iterator<char>(record)), {});
    EXPECT_EQ(text, "{\"transferId\":\"" + id +
                        "\",\"partnerId\":\"P\",\"packageId\":\"K\",\"versionId\":\"V\","
                        "\"destPath\":\"" +
                        Dest() + "\"}\n");
  }
  // The counter covers only the first service's run, since no other service has made requests yet.
  EXPECT_EQ(ChunkRequests(), 8u);  // 1 + 6 + 1 chunks, the empty file none

  // The analytics and the log saw the run.
  EXPECT_GE(server.RequestCount("/events"), 1u);
  EXPECT_GE(server.RequestCount("/transfers"), 1u);

  // A new service downloading into the same folder finds every chunk already in place, so the
  // count does not move.
  auto service = Service();
  const std::string again = Begin(*service);
  EXPECT_EQ(WaitForState(*service, again, TransferState::Complete).state, TransferState::Complete);
  EXPECT_EQ(ChunkRequests(), 8u);
}

// Two transfers into one folder would mix two versions: while one writes, a
// start into the same folder is refused whatever path names it; other folders,
// and the same folder once the first is done, are not.
TEST_F(TransferServiceTest, OneFolderTakesOneTransferAtATimeWhateverPathNamesIt) {
  test::Behavior stall;
  // A stall after 0 bytes holds the first big.bin request open, keeping the first transfer writing
  // for as long as the loop below runs.
  stall.stallAfterBytes = 0;
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", stall);
  auto service = Service();
  const std::string first = Begin(*service);
  ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() > 0; }));
  // The symlink is one more name for the same folder; the refusals show that the busy check
  // compares resolved folders, not path text.
  fs::create_directory_symlink(Dest(), dir.path() / "link");
  const auto initialized = [&] {
    const std::string id = service->CreateTransfer("P", "K").transferId;
    EXPECT_EQ(WaitForState(*service, id, TransferState::Initialized).state, TransferState::Initialized);
    return id;
  };
  for (const std::string& spelling :
       {Dest(), Dest() + "/", Dest() + "//", Dest() + "/./", (dir.path() / "link").string()}) {
    const TransferStatus refused = service->StartTransfer(initialized(), spelling);
    EXPECT_EQ(refused.error, TransferError::StorageAccess) << spelling;
    EXPECT_TRUE(IsTransferFinished(refused)) << spelling;
    EXPECT_THAT(refused.errorCause, ::testing::HasSubstr("is being written by another transfer (" + first + ")"))
        << spelling;
  }
  // A different folder is not blocked by the busy one.
  EXPECT_EQ(service->StartTransfer(initialized(), (dir.path() / "other").string()).state, TransferState::Transferring);
  server.ReleaseStalls();
  // The behavior is cleared after the stalls are released so that a repeated request for big.bin
  // is served in full.
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", test::Behavior{});
  ASSERT_EQ(WaitForState(*service, first, TransferState::Complete).state, TransferState::Complete);
  const std::string after = initialized();
  // Once the first transfer is Complete, the same folder, spelled here with a trailing slash, is
  // accepted again.
  EXPECT_EQ(service->StartTransfer(after, Dest() + "/").state, TransferState::Transferring);
  EXPECT_EQ(WaitForState(*service, after, TransferState::Complete).state, TransferState::Complete);
}

// Analytics documents go out unless the caller or DO_NOT_TRACK turns them off; the
// country is asked for either way, since the geofence needs it.
TEST_F(TransferServiceTest, AnalyticsGoOutOnlyWithConsentAndTheCountryIsAskedAlways) {
  struct Case {
    bool analytics;
    std::optional<std::string> doNotTrack;
    bool posted;
  };
  // DO_NOT_TRACK set to "0" or to an empty string still allows posting; "1" and "true" stop it, as
  // does analytics switched off whatever the variable holds.
  const Case cases[] = {{true, std::nullopt, true}, {true, "0", true},     {true, "", true},
                        {true, "1", false},         {true, "true", false}, {false, std::nullopt, false}};
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.analytics ? "on" : "off") + ", DO_NOT_TRACK=" + c.doNotTrack.value_or("unset");
    environment.analytics = c.analytics;
    environment.environment = c.doNotTrack ? Environment({{"TMPDIR", dir.str()}, {"DO_NOT_TRACK", *c.doNotTrack}})
                                           : Environment({{"TMPDIR", dir.str()}});
    // Clearing the destination makes each case a full download, so every case has a run for
    // analytics to report.
    fs::remove_all(Dest());
    // Counts taken before the case so that only this service's requests are compared.
    const std::size_t posted = server.RequestCount("/events") + server.RequestCount("/transfers");
    const std::size_t asked = server.RequestCount("/geo");
    {
      auto service = Service();
      ASSERT_EQ(WaitForState(*service, Begin(*service), TransferState::Complete).state, TransferState::Complete)
          << name;
    }  // the service posts what it holds before it goes
    EXPECT_EQ(server.RequestCount("/events") + server.RequestCount("/transfers") > posted, c.posted) << name;
    // Geolocation is requested in every case, including those that post nothing.
    EXPECT_GT(server.RequestCount("/geo"), asked) << name;
  }
}

// Errors carry their cause: what failed and where.
TEST_F(TransferServiceTest, ErrorsNameWhatFailedAndWhere) {
  // Port 1 refuses the connection at once, and with manifestRetries 0 the Network error appears
  // without retry delays.
  settings.manifestHost = "127.0.0.1:1";  // nothing listens on port 1
  settings.manifestRetries = 0;
  auto service = Service();
  const std::string id = service->CreateTransfer("P", "K").transferId;
  // Waiting for retryable rather than for a finished state, since a Network failure leaves the
  // transfer waiting for RetryTransfer.
  const TransferStatus status = WaitFor(*service, id, [](const TransferStatus& s) { return s.retryable; });
  EXPECT_EQ(status.error, TransferError::Network);
  // The package and the node list are fetched at once: whichever fails first is named.
  EXPECT_THAT(status.errorCause, ::testing::AnyOf("http://127.0.0.1:1/manifests/K/current.xml: connection refused",
                                                  "http://127.0.0.1:1/nodes/P.xml: connection refused"));
  // A retry clears the cause with the error.
  EXPECT_EQ(service->RetryTransfer(id).errorCause, "");
}

// An analytics host that accepts and never answers holds neither the download nor
// the teardown for longer than the reporter's drain deadline.
TEST_F(TransferServiceTest, ADeadAnalyticsHostDoesNotHoldTheTeardown) {
  test::Behavior blackHole;
  // Both analytics endpoints accept the request and never send a byte.
  blackHole.stallAfterBytes = 0;
  server.SetBehavior("/events", blackHole);
  server.SetBehavior("/transfers", blackHole);
  auto service = Service();
  const std::string id = Begin(*service);
  ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  std::atomic<bool> ended{false};
  // The teardown runs on its own thread so that the ten-second WaitUntil can time the service's
  // destruction.
  std::thread teardown([&] {
    service.reset();
    ended = true;
  });
  EXPECT_TRUE(test::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(10)));
  teardown.join();
}

TEST_F(TransferServiceTest, AnInterruptedDownloadResumesAfterARestartWithoutRefetching) {
  test::Behavior stall;
  // Stalling 100 bytes into big.bin leaves that file partly written while the other files can
  // finish.
  stall.stallAfterBytes = 100;
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", stall);
  // One chunk at a time keeps the run file's single chunk complete before the restart.
  settings.chunkConcurrency = 1;
  std::string id;
  {
    auto service = Service();
    id = Begin(*service);
    ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() > 0; }));
  }  // the service goes while a chunk is stalled: the transfer is suspended
  // Counted after the first service is gone, so the comparison below covers only the resumed run.
  const std::size_t before = ChunkRequests();
  // The behavior is cleared before the stall is released so that requests made after the restart
  // get the whole file.
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", test::Behavior());
  server.ReleaseStalls();

  auto service = Service();
  // The new service knows the transfer only from its stored record and answers Suspended until it
  // is restored.
  EXPECT_EQ(service->GetStatus(id).state, TransferState::Suspended);
  EXPECT_EQ(service->RestoreTransfer(id).state, TransferState::Initializing);
  ASSERT_EQ(WaitForState(*service, id, TransferState::Initialized).state, TransferState::Initialized);
  EXPECT_EQ(service->StartTransfer(id).state, TransferState::Transferring);  // keeps the stored destination
  ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  for (const auto& file : files) EXPECT_EQ(Read(file.path), file.content) << file.path;
  // The run file was complete before the restart and is not asked for again.
  std::size_t runRequests = 0;
  // Only GET requests count, across both services: exactly one for the run file means the resumed
  // run took its finished chunk as it was.
  for (const auto& request : server.RequestsFor("/c/P/K/V/bin/app.sh")) runRequests += request.method == "GET";
  EXPECT_EQ(runRequests, 1u);
  // Fewer than the 8 chunks of a full download were requested after the restart.
  EXPECT_LT(ChunkRequests() - before, 8u);
}

TEST_F(TransferServiceTest, ARetryableErrorWaitsForRetry) {
  test::Behavior down;
  down.status = 503;
  server.SetBehavior("/c/P/K/V/data/small.bin", down);
  // With no chunk retries, the first 503 from small.bin ends the run with a retryable error.
  settings.chunkRequestRetries = 0;
  settings.chunkTransferRetries = 0;
  auto service = Service();
  const std::string id = Begin(*service);
  const TransferStatus failed = WaitFor(*service, id, [](const TransferStatus& s) { return s.retryable; });
  EXPECT_EQ(failed.error, TransferError::Network);
  EXPECT_TRUE(failed.retryable);

  server.SetBehavior("/c/P/K/V/data/small.bin", test::Behavior());
  // RetryTransfer answers with the error cleared; the run continues and fetches small.bin from the
  // healed server.
  EXPECT_EQ(service->RetryTransfer(id).error, TransferError::None);
  EXPECT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  EXPECT_EQ(Read("data/small.bin"), files[3].content);
}

TEST_F(TransferServiceTest, CancelWithCleanUpRemovesTheFilesOfTheRunInProgress) {
  test::Behavior stall;
  stall.stallAfterBytes = 10;
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", stall);
  auto service = Service();
  const std::string id = Begin(*service);
  ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() > 0; }));
  // CancelTransfer answers Canceled at once, but the files go only after the stalled request is
  // released, hence the wait below.
  EXPECT_EQ(service->CancelTransfer(id, true).state, TransferState::Canceled);
  server.ReleaseStalls();
  EXPECT_TRUE(test::WaitUntil([&] {
    for (const auto& file : files) {
      if (fs::exists(dir.path() / "dest" / file.path)) return false;
    }
    return true;
  }));
  // Cleaning up also removes the transfer's record.
  EXPECT_FALSE(fs::exists(dir.path() / settings.transfersFolder / (id + ".json")));
}

TEST_F(TransferServiceTest, InitializationFailuresEndTheTransfer) {
  struct Case {
    const char* name;
    std::function<void(TransferServiceTest&)> arrange;
    TransferError error;
    const char* cause;  // the end of the error's cause
  };
  const Case cases[] = {
      {"missing package", [](TransferServiceTest& t) { t.server.SetBehavior("/manifests/K/current.xml", {404}); },
       TransferError::ContentUnavailable, "/manifests/K/current.xml: HTTP 404 (not found)"},
      {"inactive package", [](TransferServiceTest& t) { t.Publish("<isActive>false</isActive>"); },
       TransferError::ContentUnavailable, "the version is switched off (inactive)"},
      {"blacklisted country",
       [](TransferServiceTest& t) {
         // A blacklist naming SE while geolocation answers SE.
         t.Publish(
             "<version><id>V</id><run>bin/app.sh</run><policy>Blacklist</policy><countryCodes><countryCode>SE</"
             "countryCode>"
             "</countryCodes></version>");
         t.SetCountry("SE");
       },
       TransferError::Geofence, "not offered in the country SE"},
      {"one path listed twice with other contents",
       [](TransferServiceTest& t) {
         // "data/./small.bin" names the same file as data/small.bin but with other content; the
         // empty cause suffix matches any cause.
         t.files.push_back({"data/./small.bin", "other"});
         t.Publish("");
       },
       TransferError::ContentUnavailable, ""},
      {"whitelist without geolocation",
       [](TransferServiceTest& t) {
         // A whitelist cannot be checked without a country, so a failed geolocation refuses the
         // transfer and the cause says the country is unknown.
         t.Publish(
             "<version><id>V</id><run>bin/app.sh</run><policy>Whitelist</policy><countryCodes><countryCode>NO</"
             "countryCode>"
             "</countryCodes></version>");
         t.server.SetBehavior("/geo", {503});
       },
       TransferError::Geofence, "not offered in the country (unknown)"},
  };
  for (const Case& c : cases) {
    // resize(4) drops the duplicate entry that one case appends.
    files.resize(4);
    Publish("");
    SetCountry("NO");
    server.SetBehavior("/manifests/K/current.xml", {});
    server.SetBehavior("/geo", {});
    c.arrange(*this);
    auto service = Service();
    const std::string id = service->CreateTransfer("P", "K").transferId;
    // A predicate that never holds waits until the transfer is finished.
    const TransferStatus status = WaitFor(*service, id, [](const TransferStatus&) { return false; });
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_FALSE(status.errorCause.empty()) << c.name;
    EXPECT_TRUE(std::string_view(status.errorCause).ends_with(c.cause)) << c.name << ": " << status.errorCause;
    // None of these initialization failures is retryable.
    EXPECT_FALSE(status.retryable) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "dest")) << c.name;
  }
  // One current.xml request per case, five in all: the 404 case made only one request, where a
  // retried outage makes five (see the manifest-outage test).
  EXPECT_EQ(server.RequestCount("/manifests/K/current.xml"), 5u);  // a 404 is not retried
}

TEST_F(TransferServiceTest, AFileListedTwiceAlikeIsFetchedOnce) {
  // A backslash spelling of the same path with the same content is accepted and downloaded only
  // once.
  files.push_back({"data\\small.bin", files[3].content});
  Publish("");
  auto service = Service();
  const std::string id = Begin(*service);
  ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  EXPECT_EQ(server.RequestCount("/c/P/K/V/data/small.bin"), 1u);
  EXPECT_EQ(Read("data/small.bin"), files[3].content);
}

TEST_F(TransferServiceTest, ACorruptedChunkIsFetchedAgainAlone) {
  {
    auto service = Service();
    const std::string id = Begin(*service);
    ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  }
  {
    std::fstream file(dir.path() / "dest/data/sub/big.bin", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 2 * 4096 + 5 = 8197 lies in the third chunk, bytes 8192 to 12287.
    file.seekp(2 * kChunk + 5);
    file.put('\x7f');
  }
  const std::size_t before = ChunkRequests();
  auto service = Service();
  const std::string id = Begin(*service);
  ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  // Verifying in place finds only that chunk bad, so exactly one chunk request is added, and its
  // Range covers that chunk alone.
  EXPECT_EQ(ChunkRequests(), before + 1);
  const auto requests = server.RequestsFor("/c/P/K/V/data/sub/big.bin");
  EXPECT_EQ(requests.back().Header("Range"), "bytes=8192-12287");
  EXPECT_EQ(Read("data/sub/big.bin"), files[2].content);
}

TEST_F(TransferServiceTest, ALinkPlantedInTheDestinationIsNotWrittenThrough) {
  fs::create_directories(dir.path() / "dest");
  fs::create_directories(dir.path() / "outside");
  // dest/data is a link that leads outside the destination, and two package files live below it.
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "dest/data");
  auto service = Service();
  const std::string id = Begin(*service);
  // Waits for the first error or for the end, since the transfer may stop in an error state that
  // is not finished.
  const TransferStatus status =
      WaitFor(*service, id, [](const TransferStatus& s) { return s.error != TransferError::None; });
  EXPECT_NE(status.state, TransferState::Complete);
  EXPECT_NE(status.error, TransferError::None);
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
}

TEST_F(TransferServiceTest, ManifestOutagesAreRetryableAndAMissingGeolocationLetsABlacklistThrough) {
  server.SetBehavior("/manifests/K/current.xml", {503});
  {
    auto service = Service();
    const std::string id = service->CreateTransfer("P", "K").transferId;
    const TransferStatus status = WaitFor(*service, id, [](const TransferStatus& s) { return s.retryable; });
    EXPECT_EQ(status.error, TransferError::Network);
    EXPECT_TRUE(status.retryable);
    // One request plus four retries, since manifestRetries is 4 here.
    EXPECT_EQ(server.RequestCount("/manifests/K/current.xml"), 5u);  // manifestRetries 4
  }
  server.SetBehavior("/manifests/K/current.xml", {});
  // A blacklist naming NO while geolocation fails: with no country known the blacklist does not
  // apply and the download completes, unlike the whitelist case above.
  Publish(
      "<version><id>V</id><run>bin/app.sh</run><policy>Blacklist</policy><countryCodes>"
      "<countryCode>NO</countryCode></countryCodes></version>");
  server.SetBehavior("/geo", {503});
  auto service = Service();
  const std::string id = Begin(*service);
  EXPECT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
}

TEST_F(TransferServiceTest, VerificationChecksAnInstalledPackageWithoutWriting) {
  auto service = Service();
  ASSERT_EQ(WaitForState(*service, Begin(*service), TransferState::Complete).state, TransferState::Complete);
  fs::remove(dir.path() / "dest/data/small.bin");
  // A second ServiceContext with the same settings, so a verify transfer can be built directly
  // from its factory and behavior.
  ServiceContext context(settings, environment);
  TransferParams params;
  params.partnerId = "P";
  params.packageId = "K";
  const std::size_t before = ChunkRequests();
  // The verify behavior only checks files against the manifest: the removed file gives
  // ChecksumMismatch, no chunk is requested and the file is not recreated.
  auto transfer = context.standardTransferFactory.Create(params, context.verifyBehavior);
  transfer->Initialize();
  ASSERT_TRUE(test::WaitUntil([&] { return transfer->GetStatus().state == TransferState::Initialized; }));
  transfer->Start(Dest());
  TransferStatus status;
  ASSERT_TRUE(test::WaitUntil([&] { return IsTransferFinished(status = transfer->GetStatus()); }));
  EXPECT_EQ(status.error, TransferError::ChecksumMismatch);
  EXPECT_EQ(ChunkRequests(), before);
  EXPECT_FALSE(fs::exists(dir.path() / "dest/data/small.bin"));
}

// Operations from several threads at once, in a random but repeatable order, never
// break the transfer: it ends in a consistent state, and a completed one is exact.
TEST_F(TransferServiceTest, ConcurrentOperationsKeepTheTransferConsistent) {
  test::Behavior slow;  // keeps the download running while the threads work
  // 1024 bytes every 2 ms keeps big.bin arriving for the whole of the threads' work.
  slow.slowChunkBytes = 1024;
  slow.slowChunkDelay = std::chrono::milliseconds(2);
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", slow);
  auto service = Service();
  const std::string id = Begin(*service);
  std::vector<std::thread> threads;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    threads.emplace_back([&, seed] {
      // Each thread's sequence of operations is fixed by its seed; how the four threads interleave
      // is not.
      std::mt19937 random(seed);
      for (int i = 0; i < 40; ++i) {
        // Seven cases: six operations, with status reads in the default branch.
        switch (random() % 7) {
          case 0:
            service->PauseTransfer(id);
            break;
          case 1:
            service->ResumeTransfer(id);
            break;
          case 2:
            service->SuspendTransfer(id);
            break;
          case 3:
            service->RestoreTransfer(id);
            break;
          case 4:
            service->StartTransfer(id);
            break;
          case 5:
            service->RetryTransfer(id);
            break;
          default:
            service->GetStatus(id);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Bring it to an end: resume whatever state the schedule left.
  TransferStatus status;
  ASSERT_TRUE(test::WaitUntil([&] {
    status = service->GetStatus(id);
    switch (status.state) {
      case TransferState::Suspended:
        service->RestoreTransfer(id);
        break;
      case TransferState::Initialized:
        service->StartTransfer(id);
        break;
      case TransferState::InitializingPaused:
      case TransferState::TransferringPaused:
        service->ResumeTransfer(id);
        break;
      default:
        break;
    }
    // Suspended is not accepted as an end, even if IsTransferFinished reports it; the loop
    // restores the transfer and keeps driving it.
    return IsTransferFinished(status) && status.state != TransferState::Suspended;
  }));
  EXPECT_EQ(status.error, TransferError::None);
  // Only a Complete transfer is compared byte for byte; any other end passes on its error being
  // None.
  if (status.state == TransferState::Complete) {
    for (const auto& file : files) EXPECT_EQ(Read(file.path), file.content) << file.path;
  }
}

// One transfer driven operation by operation through every state it passes; each
// step names the operation, the state it answers and whether chunks were asked for.
TEST_F(TransferServiceTest, EveryOperationAppliesOnlyInItsStates) {
  test::Behavior stall;
  stall.stallAfterBytes = 10;
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", stall);
  // The node list held back keeps the transfer initializing.
  test::Behavior nodeListStall;
  nodeListStall.stallAfterBytes = 0;
  server.SetBehavior("/nodes/P.xml", nodeListStall);
  auto service = Service();
  const std::string id = service->CreateTransfer("P", "K").transferId;
  ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() > 0; }));
  EXPECT_EQ(service->StartTransfer(id, Dest()).state, TransferState::Initializing);  // too early: refused
  // The behavior is cleared before the release so that a second request for the node list does not
  // stall.
  server.SetBehavior("/nodes/P.xml", test::Behavior());
  server.ReleaseStalls();
  ASSERT_EQ(WaitForState(*service, id, TransferState::Initialized).state, TransferState::Initialized);
  // Whether this file exists tells, after each step, whether the transfer has really started.
  const fs::path record = dir.path() / settings.transfersFolder / (id + ".json");
  struct Step {
    const char* operation;
    std::function<TransferStatus()> run;
    TransferState answer;
    TransferError error = TransferError::None;  // answered, not kept
  };
  // In Initialized, Pause, Resume and Retry change nothing. Start with no destination has none
  // stored and stays Initialized. After the real start, a start elsewhere is ignored (dest2 is
  // never made), a second Pause is idempotent, and a start while paused stays paused.
  const std::vector<Step> initialized = {
      {"Pause", [&] { return service->PauseTransfer(id); }, TransferState::Initialized},
      {"Resume", [&] { return service->ResumeTransfer(id); }, TransferState::Initialized},
      {"Retry", [&] { return service->RetryTransfer(id); }, TransferState::Initialized},
      {"Start relative", [&] { return service->StartTransfer(id, "dest"); }, TransferState::Initialized,
       TransferError::BadRequest},
      {"Start empty", [&] { return service->StartTransfer(id, ""); }, TransferState::Initialized,
       TransferError::BadRequest},
      {"Start ?", [&] { return service->StartTransfer(id); }, TransferState::Initialized},
      {"Start", [&] { return service->StartTransfer(id, Dest()); }, TransferState::Transferring},
      {"Start elsewhere", [&] { return service->StartTransfer(id, Dest() + "2"); }, TransferState::Transferring},
      {"Resume", [&] { return service->ResumeTransfer(id); }, TransferState::Transferring},
      {"Pause", [&] { return service->PauseTransfer(id); }, TransferState::TransferringPaused},
      {"Pause", [&] { return service->PauseTransfer(id); }, TransferState::TransferringPaused},
      {"Start", [&] { return service->StartTransfer(id, Dest()); }, TransferState::TransferringPaused},
      {"Resume", [&] { return service->ResumeTransfer(id); }, TransferState::Transferring},
  };
  for (const Step& step : initialized) {
    const TransferStatus status = step.run();
    EXPECT_EQ(status.state, step.answer) << step.operation;
    EXPECT_EQ(status.error, step.error) << step.operation;
    // No record for a refused destination: only the real start stores one.
    EXPECT_EQ(fs::exists(record), step.answer != TransferState::Initialized) << step.operation;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "dest2"));
  // Cleared before the release so that the held chunk is refetched in full.
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", test::Behavior());
  server.ReleaseStalls();
  ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);

  // A complete package stays installed whatever is asked of it.
  const std::size_t requests = ChunkRequests();
  // Pause, Resume and Cancel with clean-up answer Complete and leave the files; Suspend and
  // Restore still apply and send the transfer back through initialization.
  for (const Step& step : std::vector<Step>{
           {"Pause", [&] { return service->PauseTransfer(id); }, TransferState::Complete},
           {"Resume", [&] { return service->ResumeTransfer(id); }, TransferState::Complete},
           {"Cancel with clean-up", [&] { return service->CancelTransfer(id, true); }, TransferState::Complete},
           {"Suspend", [&] { return service->SuspendTransfer(id); }, TransferState::Suspended},
           {"Restore", [&] { return service->RestoreTransfer(id); }, TransferState::Initializing},
       }) {
    EXPECT_EQ(step.run().state, step.answer) << step.operation;
  }
  for (const auto& file : files) EXPECT_EQ(Read(file.path), file.content) << file.path;
  ASSERT_EQ(WaitForState(*service, id, TransferState::Initialized).state, TransferState::Initialized);
  EXPECT_EQ(service->StartTransfer(id).state, TransferState::Transferring);
  ASSERT_EQ(WaitForState(*service, id, TransferState::Complete).state, TransferState::Complete);
  // The second run into the same folder verifies every chunk where it is, and the run file keeps
  // its execute bit.
  EXPECT_EQ(ChunkRequests(), requests);  // every chunk was verified in place
  EXPECT_TRUE(Executable("bin/app.sh"));
}

TEST_F(TransferServiceTest, SuspendOfATransferNeverStoredCancelsIt) {
  auto service = Service();
  const std::string id = service->CreateTransfer("P", "K").transferId;
  // The transfer was never started, so no record exists to suspend it into; it is canceled
  // instead, and Restore cannot bring it back.
  EXPECT_EQ(service->SuspendTransfer(id).state, TransferState::Canceled);
  EXPECT_EQ(service->RestoreTransfer(id).state, TransferState::Canceled);
}

// A transfer brought back from its record after a restart can be ended: its record
// goes, the files it wrote stay for the next run into that folder.
TEST_F(TransferServiceTest, CancelOfATransferRestoredFromItsRecordEndsIt) {
  test::Behavior stall;
  stall.stallAfterBytes = 100;
  server.SetBehavior("/c/P/K/V/data/sub/big.bin", stall);
  std::string id;
  {
    auto service = Service();
    id = Begin(*service);
    ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() > 0; }));
  }
  server.ReleaseStalls();
  const fs::path record = dir.path() / settings.transfersFolder / (id + ".json");
  // The record left by the first service is what the second service restores the transfer from.
  ASSERT_TRUE(fs::exists(record));
  auto service = Service();
  EXPECT_EQ(service->GetStatus(id).state, TransferState::Suspended);
  // Unlike a cancel during a running download, this cancel removes the record but keeps the files
  // already written.
  const TransferStatus canceled = service->CancelTransfer(id, true);
  EXPECT_EQ(canceled.state, TransferState::Canceled);
  EXPECT_EQ(canceled.error, TransferError::None);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(dir.path() / "dest/bin/app.sh"));
  // Once canceled, the transfer cannot be restored from its record.
  EXPECT_EQ(service->RestoreTransfer(id).state, TransferState::Canceled);
}

// A second Initialize, or one after Restore, never disturbs the run; a chunk
// concurrency of 0 means one chunk at a time, also when verifying.
TEST_F(TransferServiceTest, RepeatedInitializeAndZeroChunkConcurrencyChangeNothing) {
  // A chunk concurrency of 0 is expected to run one chunk at a time in both passes.
  settings.chunkConcurrency = 0;
  ServiceContext context(settings, environment);
  TransferParams params;
  params.partnerId = "P";
  params.packageId = "K";
  // The download pass runs first, so the verify pass finds a complete installation in Dest().
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verifying" : "downloading");
    auto transfer = verify ? context.standardTransferFactory.Create(params, context.verifyBehavior)
                           : context.storedTransferFactory.Create(params, context.downloadBehavior);
    // A second Initialize while the first is still running reports no error and does not restart
    // the work.
    EXPECT_EQ(transfer->Initialize().error, TransferError::None);
    EXPECT_EQ(transfer->Initialize().error, TransferError::None);
    ASSERT_TRUE(test::WaitUntil([&] { return transfer->GetStatus().state == TransferState::Initialized; }));
    // Initialize on an Initialized transfer answers that state unchanged.
    EXPECT_EQ(transfer->Initialize().state, TransferState::Initialized);
    transfer->Start(Dest());
    TransferStatus status;
    ASSERT_TRUE(test::WaitUntil([&] { return IsTransferFinished(status = transfer->GetStatus()); }));
    EXPECT_EQ(status.state, TransferState::Complete);
    EXPECT_EQ(status.error, TransferError::None);
    EXPECT_EQ(transfer->Suspend().state, TransferState::Suspended);
    EXPECT_EQ(transfer->Restore().state, TransferState::Initializing);
    // After Suspend and Restore the transfer is already Initializing, and Initialize again reports
    // no error.
    EXPECT_EQ(transfer->Initialize().error, TransferError::None);
    ASSERT_TRUE(test::WaitUntil([&] { return transfer->GetStatus().state == TransferState::Initialized; }));
    transfer->Cancel(false);
  }
  for (const auto& file : files) EXPECT_EQ(Read(file.path), file.content) << file.path;
}

// A long-lived service keeps its live transfers and the newest ended ones only.
TEST_F(TransferServiceTest, EndedTransfersAreForgottenBeyondABound) {
  auto service = Service();
  const std::string live = service->CreateTransfer("P", "K").transferId;
  std::vector<std::string> ended;
  // kKeptEndedTransfers + 3 canceled transfers, so three more than the bound allows.
  for (std::size_t i = 0; i < TransferContract::kKeptEndedTransfers + 3; ++i) {
    ended.push_back(service->CreateTransfer("P", "K").transferId);
    ASSERT_EQ(service->CancelTransfer(ended.back(), false).state, TransferState::Canceled);
  }
  service->CreateTransfer("P", "K");  // the bound is applied as transfers are made
  for (std::size_t i = 0; i < ended.size(); ++i) {
    // The three oldest ended transfers are forgotten and answer Unknown; the newest
    // kKeptEndedTransfers remain Canceled.
    const TransferState expected = i < 3 ? TransferState::Unknown : TransferState::Canceled;
    EXPECT_EQ(service->GetStatus(ended[i]).state, expected) << i;
  }
  // The live transfer, created first, is kept even though it is the oldest.
  EXPECT_NE(service->GetStatus(live).state, TransferState::Unknown);
}

TEST_F(TransferServiceTest, UnknownAndHostileIdentifiersAnswerUnknownAndTouchNothing) {
  const fs::path victim = dir.path() / "x.json";
  std::ofstream(victim) << "{}";
  auto service = Service();
  // A well-formed but unknown identifier and malformed ones alike answer Unknown, with the asked
  // identifier echoed back.
  for (const std::string id : {"0123456789abcdef0123456789abcdef", "../../x", "../x", ""}) {
    const TransferStatus status = service->CancelTransfer(id, true);
    EXPECT_EQ(status.state, TransferState::Unknown) << id;
    EXPECT_EQ(status.transferId, id);
    EXPECT_FALSE(service->CanTransferTo(id, Dest()));
  }
  // Cancel with clean-up on these identifiers removed nothing outside the service's folders.
  EXPECT_TRUE(fs::exists(victim));

  ServiceContext context(settings, environment);
  // After Shutdown, the manager makes no new transfers and Create returns nullptr.
  context.transferManager.Shutdown();
  TransferParams params;
  EXPECT_EQ(context.transferManager.Create(params, context.downloadBehavior), nullptr);
}

}  // namespace
}  // namespace ombrix
