// A transfer run to its end through the real service: loopback server, real
// files, the run's own threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "service/transfer_run.h"
#include "service/transfer_service.h"
#include "support/manifest_text.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(RetryPolicyTest, WaitsDoubleUpToTheirBound) {
  struct Case {
    milliseconds first, most;
    std::vector<milliseconds> waits;  // before retries 1, 2, ...
  };
  const Case cases[] = {
      {milliseconds(1000), milliseconds(5000), {milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                                milliseconds(5000), milliseconds(5000)}},
      {milliseconds(0), milliseconds(5000), {milliseconds(0), milliseconds(0), milliseconds(0)}},
      {milliseconds(3000), milliseconds(1000), {milliseconds(1000), milliseconds(1000)}},  // the bound wins
      {milliseconds(-5), milliseconds(10), {milliseconds(0), milliseconds(0)}},
  };
  for (const Case& c : cases) {
    RetryPolicy policy;
    policy.firstWait = c.first;
    policy.maxWait = c.most;
    for (unsigned retry = 1; retry <= c.waits.size(); ++retry) {
      EXPECT_EQ(policy.WaitBefore(retry), c.waits[retry - 1]) << c.first.count() << " retry " << retry;
    }
  }
  RetryPolicy huge;
  huge.maxWait = std::chrono::hours(1);
  EXPECT_EQ(huge.WaitBefore(4000000000u), std::chrono::hours(1));  // no overflow on the way
}

TEST(ProgressPercentTest, BytesCountAsTheyArriveBeforeTheirChunkIsVerified) {
  TransferStatus status;
  EXPECT_EQ(ProgressPercent(status), 0);  // nothing known yet
  status.totalBytes = 1000;
  status.transferredBytes = 250;  // first chunk still coming: nothing verified
  EXPECT_EQ(ProgressPercent(status), 25);
  status.verifiedBytes = 600;  // files found installed count verified at once
  EXPECT_EQ(ProgressPercent(status), 60);
  status.transferredBytes = 5000;  // never beyond the whole
  EXPECT_EQ(ProgressPercent(status), 100);
}

// Every observer call with the thread it came on.
class RecordingObserver : public TransferObserver {
 public:
  void OnProgress(const TransferStatus& status) override {
    Note("progress");
    if (onProgress) onProgress(status);
  }
  void OnRetry(const TransferStatus& status, unsigned retry, milliseconds wait) override {
    Note("retry " + std::to_string(retry) + " " + std::to_string(wait.count()));
    if (onRetry) onRetry(status, retry);
  }
  void OnEnd(const RunResult& result) override {
    Note("end");
    ended = result;
  }

  void Note(const std::string& call) {
    std::lock_guard<std::mutex> held(lock);
    calls.push_back(call);
    threads.push_back(std::this_thread::get_id());
  }
  // The calls other than progress, in order.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> held(lock);
    std::vector<std::string> events;
    for (const auto& call : calls) {
      if (call != "progress") events.push_back(call);
    }
    return events;
  }
  std::size_t Count(const std::string& call) {
    std::lock_guard<std::mutex> held(lock);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  std::function<void(const TransferStatus&)> onProgress;
  std::function<void(const TransferStatus&, unsigned)> onRetry;
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  std::optional<RunResult> ended;
};

class TransferRunTest : public ::testing::Test {
 public:
  TransferRunTest() {
    for (const auto& [path, content] : files) {
      xml += test::FileElement(path, content, 4096);
      server.SetContent("/c/P/K/V/" + path, content);
    }
    server.SetContent("/manifests/K/current.xml", xml + "</files></package>");
    server.SetContent("/nodes/P.xml", "<ArrayOfNodeInfo><NodeInfo><NodeId>n1</NodeId><Host>" + server.Authority() +
                                          "</Host><Path>/c/</Path></NodeInfo></ArrayOfNodeInfo>");
    server.SetContent("/geo", R"({"country_code":"NO"})", "application/json");
    settings.manifestHost = server.Authority();
    settings.geolocationUrl = server.Url("/geo");
    settings.chunkRequestRetries = 0;
    settings.chunkTransferRetries = 0;
    environment.environment = Environment({{"TMPDIR", dir.str()}, {"XDG_STATE_HOME", dir.str() + "/state"}});
    environment.analytics = false;
    request.partnerId = "P";
    request.packageId = "K";
    request.destPath = (dir.path() / "dest").string();
    request.progressInterval = milliseconds(5);
    request.retry.firstWait = milliseconds(1);
  }

  std::string Read(const std::string& path) const {
    std::ifstream in(dir.path() / "dest" / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t StoredRecords() const {
    const fs::path folder = dir.path() / settings.transfersFolder;
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  test::TempDir dir;
  test::TestHttpServer server;
  std::vector<std::pair<std::string, std::string>> files{{"a.txt", "alpha\n"}, {"big.bin", std::string(20000, 'b')}};
  std::string xml =
      "<package><id>K</id><name>App</name><partnerId>P</partnerId><versionId>V</versionId><run>a.txt</run><files>";
  TransferSettings settings;
  ServiceEnvironment environment;
  TransferRequest request;
  RecordingObserver observer;
};

TEST_F(TransferRunTest, RunsToTheEndOnTheCallersThreadAndErasesTheRecord) {
  TransferService service(settings, environment);
  observer.onProgress = [&](const TransferStatus& status) {
    // Started into the folder, and the record of the started run is kept meanwhile.
    if (status.state == TransferState::Transferring) {
      EXPECT_EQ(StoredRecords(), 1u);
    }
  };
  const RunResult result = RunTransfer(service, request, observer);
  EXPECT_TRUE(result.Complete()) << result.status.errorCause;
  EXPECT_EQ(result.status.run, "a.txt");
  EXPECT_EQ(result.status.destPath, request.destPath);
  EXPECT_FALSE(result.canceled || result.timedOut);
  EXPECT_EQ(result.retries, 0u);
  EXPECT_EQ(Read("big.bin"), files[1].second);
  EXPECT_EQ(observer.Events(), std::vector<std::string>{"end"});
  EXPECT_GE(observer.Count("progress"), 1u);
  for (const std::thread::id thread : observer.threads) EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_EQ(StoredRecords(), 0u);
  // The run is over: its transfer is no longer live in the service.
  EXPECT_EQ(service.GetStatus(result.status.transferId).state, TransferState::Complete);

  // A verification of the same folder, through the same run (it stores no record).
  observer.onProgress = nullptr;
  request.verify = true;
  EXPECT_TRUE(RunTransfer(service, request, observer).Complete());
  EXPECT_EQ(StoredRecords(), 0u);
}

// A dry run answers the files and sizes and what a download would fetch, by the
// installed state, and makes and writes nothing.
TEST_F(TransferRunTest, ADryRunPlansFromTheInstalledStateAndWritesNothing) {
  TransferService service(settings, environment);
  request.dryRun = true;
  const auto plan = [&] {
    const RunResult result = RunTransfer(service, request, observer);
    EXPECT_TRUE(result.plan.known) << result.status.errorCause;
    EXPECT_EQ(result.plan.versionId, "V");
    std::vector<std::string> rows;
    for (const PlannedFile& file : result.plan.files) {
      rows.push_back(file.path + " " + std::to_string(file.size) + " " + std::to_string(file.fetchBytes));
    }
    EXPECT_EQ(result.plan.totalBytes, 20006u);
    rows.push_back("fetch " + std::to_string(result.plan.fetchBytes));
    return rows;
  };
  EXPECT_EQ(plan(), (std::vector<std::string>{"a.txt 6 6", "big.bin 20000 20000", "fetch 20006"}));
  EXPECT_FALSE(fs::exists(request.destPath));
  EXPECT_EQ(StoredRecords(), 0u);

  request.dryRun = false;
  ASSERT_TRUE(RunTransfer(service, request, observer).Complete());
  request.dryRun = true;
  EXPECT_EQ(plan(), (std::vector<std::string>{"a.txt 6 0", "big.bin 20000 0", "fetch 0"}));
  // A file changed since: its chunks the installed files do not hold.
  std::ofstream(fs::path(request.destPath) / "a.txt") << "ALPHA\n";
  EXPECT_EQ(plan(), (std::vector<std::string>{"a.txt 6 6", "big.bin 20000 0", "fetch 6"}));
  EXPECT_EQ(Read("a.txt"), "ALPHA\n");
  // A destination that is not an absolute folder gets no plan.
  request.destPath = "rel";
  EXPECT_FALSE(RunTransfer(service, request, observer).plan.known);
}

TEST_F(TransferRunTest, RetriesWithGrowingWaitsUntilTheFaultClearsOrThePolicyIsSpent) {
  server.SetBehavior("/c/P/K/V/big.bin", {503});
  {
    // The node heals after the second retry: the run completes.
    TransferService service(settings, environment);
    observer.onRetry = [&](const TransferStatus& status, unsigned retry) {
      EXPECT_EQ(status.error, TransferError::Network);
      EXPECT_TRUE(status.retryable);
      if (retry == 2) server.SetBehavior("/c/P/K/V/big.bin", {});
    };
    const RunResult result = RunTransfer(service, request, observer);
    EXPECT_TRUE(result.Complete()) << result.status.errorCause;
    EXPECT_EQ(result.retries, 2u);
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"retry 1 1", "retry 2 2", "end"}));
    EXPECT_EQ(Read("big.bin"), files[1].second);
  }
  // A node that stays down: the policy's retries, then the error as it stands.
  server.SetBehavior("/c/P/K/V/big.bin", {503});
  fs::remove_all(request.destPath);
  RecordingObserver failing;
  request.retry.retries = 3;
  request.retry.maxWait = milliseconds(2);
  TransferService service(settings, environment);
  const RunResult result = RunTransfer(service, request, failing);
  EXPECT_FALSE(result.Complete());
  EXPECT_EQ(result.status.error, TransferError::Network);
  EXPECT_NE(result.status.errorCause.find("503"), std::string::npos) << result.status.errorCause;
  EXPECT_EQ(result.retries, 3u);
  EXPECT_EQ(failing.Events(), (std::vector<std::string>{"retry 1 1", "retry 2 2", "retry 3 2", "end"}));
  EXPECT_EQ(StoredRecords(), 0u);
  // No retry for what a retry cannot clear: a package that is not there.
  RecordingObserver missing;
  request.packageId = "nothing";
  const RunResult gone = RunTransfer(service, request, missing);
  EXPECT_EQ(gone.status.error, TransferError::ContentUnavailable);
  EXPECT_EQ(gone.retries, 0u);
  EXPECT_EQ(missing.Events(), std::vector<std::string>{"end"});
}

TEST_F(TransferRunTest, ACancelFromAnyThreadStopsTheRunAndKeepsTheFiles) {
  test::Behavior stall;
  stall.stallAfterBytes = 100;
  server.SetBehavior("/c/P/K/V/big.bin", stall);
  TransferService service(settings, environment);
  {
    // On a thread of its own: the observer is called there, Cancel comes from here.
    std::mutex seen;
    std::string id;
    observer.onProgress = [&](const TransferStatus& status) {
      std::lock_guard<std::mutex> held(seen);
      id = status.transferId;
    };
    TransferRun run(service, request, observer);
    ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() > 0 && Read("a.txt") == "alpha\n"; }));
    run.Cancel();
    {
      // Stopped when Cancel returns, whether or not the run noticed yet.
      std::lock_guard<std::mutex> held(seen);
      EXPECT_EQ(service.GetStatus(id).state, TransferState::Canceled);
    }
    const RunResult result = run.Wait();
    EXPECT_TRUE(result.canceled);
    EXPECT_EQ(result.status.state, TransferState::Canceled);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"end"});
    for (const std::thread::id thread : observer.threads) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(Read("a.txt"), "alpha\n");  // what arrived stays for the next run
    EXPECT_EQ(StoredRecords(), 0u);
  }
  // The observer itself may cancel; a cancel before the run makes no transfer.
  RunCancel cancel;
  RecordingObserver selfStopping;
  selfStopping.onProgress = [&](const TransferStatus&) { cancel.Cancel(); };
  EXPECT_TRUE(RunTransfer(service, request, selfStopping, cancel).canceled);
  RecordingObserver never;
  const RunResult result = RunTransfer(service, request, never, cancel);
  EXPECT_TRUE(result.canceled);
  EXPECT_EQ(result.status.transferId, kUnsetText);  // none was made
  EXPECT_EQ(never.Events(), std::vector<std::string>{"end"});
  server.ReleaseStalls();
}

// The service's rate limit paces its requests (the manifests' too) and changes
// while they run: at 2 kB/s the 20 kB of the package take 10 s; lifted, they
// arrive at once.
TEST_F(TransferRunTest, TheRateLimitPacesTheRunAndChangesWhileItRuns) {
  settings.maxBytesPerSecond = 2000;
  TransferService service(settings, environment);
  std::atomic<bool> lifted{false};
  observer.onProgress = [&](const TransferStatus& status) {
    if (lifted || server.RequestCount("/c/P/K/V/big.bin") == 0) return;
    // Its first chunk asked for: the other four are seconds away.
    EXPECT_LT(status.verifiedBytes, status.totalBytes);
    lifted = true;
    service.SetRateLimit(0);
  };
  const RunResult result = RunTransfer(service, request, observer);
  EXPECT_TRUE(lifted);
  EXPECT_TRUE(result.Complete()) << result.status.errorCause;
  EXPECT_EQ(result.retries, 0u);  // pacing failed no request
  EXPECT_EQ(Read("big.bin"), files[1].second);
}

TEST_F(TransferRunTest, MaxTimeEndsARunThatDoesNotEndAndABadFolderEndsItBeforeAnyTransfer) {
  test::Behavior stall;
  stall.stallAfterBytes = 100;
  server.SetBehavior("/c/P/K/V/big.bin", stall);
  TransferService service(settings, environment);
  request.maxTime = milliseconds(300);
  const RunResult result = RunTransfer(service, request, observer);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.canceled);
  EXPECT_EQ(result.status.state, TransferState::Canceled);
  EXPECT_GE(result.elapsed, request.maxTime);
  EXPECT_EQ(StoredRecords(), 0u);
  server.ReleaseStalls();

  for (const std::string bad : {"", "rel-dest"}) {
    request.destPath = bad;
    const RunResult refused = RunTransfer(service, request, observer);
    EXPECT_EQ(refused.status.error, TransferError::BadRequest);
    EXPECT_NE(refused.status.errorCause.find("\"" + bad + "\" is not an absolute folder"), std::string::npos);
    EXPECT_EQ(refused.status.transferId, "");  // none was made: no request went out
  }
}

}  // namespace
}  // namespace ombrix
