// Runs again over an installed package: a failed re-run leaves it as runnable as
// it was, and what killed or failed runs stored is erased by the next run that
// holds the destination.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file/posix/filesystem_impl.h"
#include "service/transfer_service.h"
#include "support/manifest_text.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"
#include "transfer/state_file_installed_records.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

class RerunTest : public ::testing::Test {
 public:
  RerunTest() : data(300000, '\0') {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
    Publish();
    server.SetContent("/nodes/P.xml", "<ArrayOfNodeInfo><NodeInfo><NodeId>n</NodeId><Host>" + server.Authority() +
                                          "</Host><Path>/c/</Path></NodeInfo></ArrayOfNodeInfo>");
    server.SetContent("/c/P/K/V/bin/app.sh", kProgram);
    server.SetContent("/geo", R"({"ip":"192.0.2.1","country_code":"NO"})");
    settings.manifestHost = server.Authority();
    settings.geolocationUrl = server.Url("/geo");
    settings.manifestRetries = 0;
    settings.chunkTransferRetries = 1;
    settings.chunkRequestRetries = 1;
    fs::create_directories(user());
  }

  // The package with the current `data` (and `program`) as `version`.
  void Publish(const std::string& version = "V", const std::string& program = kProgram) {
    server.SetContent("/manifests/K/current.xml",
                      "<package><id>K</id><name>K</name><partnerId>P</partnerId><versionId>" + version +
                          "</versionId><run>bin/app.sh</run><files>" +
                          test::FileElement("bin/app.sh", program, kChunk) +
                          test::FileElement("data.bin", data, kChunk) + "</files></package>");
    server.SetContent("/c/P/K/" + version + "/data.bin", data);
    server.SetContent("/c/P/K/" + version + "/bin/app.sh", program);
  }

  std::string Read(const std::string& path) const {
    std::ifstream file(dest() / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path user() const { return dir.path() / "user"; }
  fs::path dest() const { return dir.path() / "dest"; }
  fs::path state() const { return dir.path() / "state"; }

  std::unique_ptr<TransferService> Service() {
    ServiceEnvironment environment;
    environment.environment = Environment(std::map<std::string, std::string>{{"TMPDIR", user().string()}});
    if (keepInstalledState) environment.environment.Set("XDG_STATE_HOME", state().string());
    environment.analyticsEventsUrl = server.Url("/events");
    environment.analyticsTransfersUrl = server.Url("/transfers");
    return std::make_unique<TransferService>(settings, environment);
  }

  // Starts a download into dest() and waits (bounded) for its end or first error.
  // A run that did not complete is then cancelled (its files kept), as ombrix-get
  // ends it, so that the folder takes the next run; unless `leaveRecord`, which
  // leaves it as a killed process does.
  TransferStatus Download(TransferContract& service, bool leaveRecord = false) {
    const std::string id = service.CreateTransfer("P", "K").transferId;
    TransferStatus status;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          status = service.GetStatus(id);
          if (status.state == TransferState::Initialized) status = service.StartTransfer(id, dest().string());
          return IsTransferFinished(status) || status.error != TransferError::None;
        },
        std::chrono::seconds(60)));
    if (status.state != TransferState::Complete && !leaveRecord) service.CancelTransfer(id, false);
    return status;
  }

  std::size_t Records() const {
    const fs::path folder = user() / settings.transfersFolder;
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  mode_t Mode(const std::string& path) const {
    struct stat info {};
    EXPECT_EQ(::stat((dest() / path).c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  static constexpr std::uint32_t kChunk = 65536;
  static constexpr const char* kProgram = "#!/bin/sh\necho installed\n";
  std::string data;
  test::TempDir dir;
  test::TestHttpServer server;
  TransferSettings settings;
  bool keepInstalledState = false;
};

TEST_F(RerunTest, AFailedRerunLeavesTheInstalledProgramRunnable) {
  auto service = Service();
  ASSERT_EQ(Download(*service).state, TransferState::Complete);
  ASSERT_NE(Mode("bin/app.sh") & 0100, 0u);

  // One damaged chunk of the data file, which the node no longer serves.
  {
    std::fstream file(dest() / "data.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100000);
    file.put('X');
  }
  test::Behavior gone;
  gone.status = 404;
  server.SetBehavior("/c/P/K/V/data.bin", gone);
  const TransferStatus failed = Download(*service);
  EXPECT_NE(failed.state, TransferState::Complete);
  EXPECT_NE(failed.error, TransferError::None);
  EXPECT_NE(Mode("bin/app.sh") & 0100, 0u) << "the installed program lost its execute rights";

  // The program itself damaged and served wrong: this run writes into it, so it
  // may not be run until it is whole again. The data file is served again, so the
  // run surely gets as far as writing into the program.
  server.SetBehavior("/c/P/K/V/data.bin", test::Behavior{});
  server.SetContent("/c/P/K/V/bin/app.sh", std::string(std::string(kProgram).size(), '?'));
  { std::ofstream(dest() / "bin/app.sh", std::ios::in | std::ios::binary) << "X"; }
  EXPECT_NE(Download(*service).state, TransferState::Complete);
  EXPECT_EQ(Mode("bin/app.sh") & 0111, 0u) << "a program this run changed can still be started half written";
}

TEST_F(RerunTest, RecordsOfEndedRunsAreErasedByTheNextRunOnTheDestination) {
  // Runs that end without erasing their records, as a killed process does.
  for (int run = 0; run < 3; ++run) {
    auto service = Service();
    test::Behavior stalled;
    stalled.status = 503;
    server.SetBehavior("/c/P/K/V/data.bin", stalled);
    Download(*service, true);
  }
  ASSERT_EQ(Records(), 3u);
  server.SetBehavior("/c/P/K/V/data.bin", test::Behavior{});

  auto service = Service();
  // A record into another folder is not this destination's to erase.
  const std::string other = service->CreateTransfer("P", "K").transferId;
  ASSERT_TRUE(test::WaitUntil([&] { return service->GetStatus(other).state == TransferState::Initialized; },
                              std::chrono::seconds(60)));
  service->StartTransfer(other, (dir.path() / "other").string());
  // The live transfer into dest() is this service's own and stays.
  const std::string live = service->CreateTransfer("P", "K").transferId;
  ASSERT_TRUE(test::WaitUntil([&] { return service->GetStatus(live).state == TransferState::Initialized; },
                              std::chrono::seconds(60)));
  service->StartTransfer(live, dest().string());
  EXPECT_EQ(service->EraseStoredTransfers(dest().string()), 3u);
  EXPECT_EQ(service->EraseStoredTransfers(dest().string()), 0u);
  EXPECT_EQ(service->GetStatus(live).destPath, dest().string());
  EXPECT_TRUE(test::WaitUntil([&] { return IsTransferFinished(service->GetStatus(live)); }, std::chrono::seconds(60)));
  EXPECT_TRUE(test::WaitUntil([&] { return IsTransferFinished(service->GetStatus(other)); }, std::chrono::seconds(60)));
  service->CancelTransfer(live, false);
  EXPECT_EQ(Records(), 1u);  // the other destination's
}

// The installed record decides what a run reads: a file whose stamp is the
// recorded one is trusted unread; a stamp taken within the clock's tick of the
// record (a change the record could have missed), or a repair, reads it again.
TEST_F(RerunTest, TheInstalledRecordDecidesWhichFilesAreRead) {
  keepInstalledState = true;
  StateFileInstalledRecords records(
      Environment(std::map<std::string, std::string>{{"XDG_STATE_HOME", state().string()}}), "Farrowgate/Ombrix");
  auto service = Service();
  ASSERT_EQ(Download(*service).state, TransferState::Complete);
  ASSERT_TRUE(records.Load(dest().string())) << "no record after a complete download";

  // Damages one byte of data.bin and then makes the record hold the damaged
  // file's stamp, as if the damage had been there when it was written.
  const auto damageUnseen = [&](bool settled) {
    {
      std::fstream file(dest() / "data.bin", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(100000);
      file.put('X');
    }
    auto record = records.Load(dest().string());
    ASSERT_TRUE(record);
    const auto stamp = file::posix::FilesystemImpl().StampBeneath(dest().string(), {"data.bin"}).at(0);
    ASSERT_TRUE(stamp);
    for (InstalledFile& installed : record->files) {
      if (installed.path == "data.bin") installed.stamp = *stamp;
    }
    record->stampedAtNs = settled ? stamp->ctimeNs + 1 : stamp->ctimeNs;
    ASSERT_TRUE(records.Save(*record));
  };
  const auto damaged = [&] {
    std::ifstream file(dest() / "data.bin", std::ios::binary);
    file.seekg(100000);
    return file.get() == 'X';
  };

  damageUnseen(true);
  TransferStatus status = Download(*service);
  EXPECT_EQ(status.state, TransferState::Complete);
  EXPECT_EQ(status.receivedBytes, 0u) << "an unchanged package fetched bytes";
  EXPECT_TRUE(damaged()) << "a file with its recorded stamp was read";

  // A new version changes another chunk of the file: only that chunk is fetched,
  // and the chunks the record vouches for are not read (the damage stays).
  data[250000] = static_cast<char>(data[250000] ^ 1);
  Publish();
  status = Download(*service);
  EXPECT_EQ(status.state, TransferState::Complete);
  EXPECT_EQ(status.receivedBytes, kChunk) << "not exactly the changed chunk was fetched";
  EXPECT_TRUE(damaged()) << "a chunk the record vouches for was read";

  struct Case {
    const char* what;
    bool settled;
    bool trustStamps;
  };
  for (const Case& c : {Case{"a stamp within the record's tick", false, true}, Case{"a repair", true, false}}) {
    damageUnseen(c.settled);
    settings.trustInstalledStamps = c.trustStamps;
    auto run = Service();
    status = Download(*run);
    EXPECT_EQ(status.state, TransferState::Complete) << c.what;
    EXPECT_EQ(status.receivedBytes, kChunk) << c.what << ": not exactly the damaged chunk was fetched";
    EXPECT_FALSE(damaged()) << c.what << " did not read the file";
  }
  settings.trustInstalledStamps = true;
}

// An update that fails or is cancelled leaves the installed version byte-exact and
// runnable, and the service still answers it as the complete installed version;
// one that completes replaces it whole.
TEST_F(RerunTest, AnUpdateThatDoesNotCompleteLeavesTheInstalledVersionWhole) {
  keepInstalledState = true;
  auto service = Service();
  ASSERT_EQ(Download(*service).state, TransferState::Complete);
  const std::string installedData = data;
  const auto intact = [&](const char* what) {
    EXPECT_EQ(Read("data.bin"), installedData) << what;
    EXPECT_EQ(Read("bin/app.sh"), kProgram) << what;
    EXPECT_NE(Mode("bin/app.sh") & 0100, 0u) << what << ": the installed program lost its execute right";
    const InstalledVersion installed = service->GetInstalledVersion("P", "K", dest().string());
    EXPECT_EQ(installed.state, InstalledVersion::State::Complete) << what << ": " << installed.detail;
    EXPECT_EQ(installed.versionId, "V") << what;
    EXPECT_EQ(installed.run, "bin/app.sh") << what;
  };

  // Version W changes one chunk of the data and the program.
  data[200000] = static_cast<char>(data[200000] ^ 1);
  const std::string program = "#!/bin/sh\necho updated\n";
  Publish("W", program);
  std::string forged = data;
  forged[200001] = static_cast<char>(forged[200001] ^ 1);
  test::Behavior gone;
  gone.status = 404;
  test::Behavior stalled;
  stalled.stallAfterBytes = 0;
  struct Case {
    const char* what;
    std::string served;  // what the node serves for data.bin
    test::Behavior behavior;
    bool cancel;
  };
  for (const Case& c : {Case{"cancelled with clean-up", data, stalled, true},
                        Case{"every node forges a chunk", forged, {}, false},
                        Case{"the node lost the file", data, gone, false}}) {
    server.SetContent("/c/P/K/W/data.bin", c.served);
    server.SetBehavior("/c/P/K/W/data.bin", c.behavior);
    if (!c.cancel) {
      EXPECT_NE(Download(*service).state, TransferState::Complete) << c.what;
    } else {
      const std::string id = service->CreateTransfer("P", "K").transferId;
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            TransferStatus status = service->GetStatus(id);
            if (status.state == TransferState::Initialized) status = service->StartTransfer(id, dest().string());
            return status.state == TransferState::Transferring && server.RequestsFor("/c/P/K/W/data.bin").size() > 0;
          },
          std::chrono::seconds(60)));
      EXPECT_EQ(service->CancelTransfer(id, true).state, TransferState::Canceled);
      server.ReleaseStalls();
    }
    intact(c.what);
  }

  // The update resumes: the program a failed run staged and verified is not
  // fetched again, and of the data only its changed chunk is.
  server.SetContent("/c/P/K/W/data.bin", data);
  server.SetBehavior("/c/P/K/W/data.bin", test::Behavior{});
  const std::size_t programFetches = server.RequestsFor("/c/P/K/W/bin/app.sh").size();
  const std::size_t dataFetches = server.RequestsFor("/c/P/K/W/data.bin").size();
  ASSERT_EQ(Download(*service).state, TransferState::Complete);
  EXPECT_EQ(server.RequestsFor("/c/P/K/W/bin/app.sh").size(), programFetches) << "a staged chunk was fetched again";
  EXPECT_EQ(server.RequestsFor("/c/P/K/W/data.bin").size(), dataFetches + 1);
  EXPECT_EQ(Read("data.bin"), data);
  EXPECT_EQ(Read("bin/app.sh"), program);
  EXPECT_NE(Mode("bin/app.sh") & 0100, 0u);
  EXPECT_FALSE(fs::exists(dest() / ".ombrix-update")) << "the staging folder outlived the update";
  EXPECT_EQ(service->GetInstalledVersion("P", "K", dest().string()).versionId, "W");
}

}  // namespace
}  // namespace ombrix
