// A manifest host that hangs or trickles: the transfer ends for good once the
// manifests have had their time, however often it is retried (as ombrix-get's
// --retry does); never a wait as long as the requests' own limits. The real
// service against a loopback manifest host.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service/transfer_service.h"
#include "support/manifest_text.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::Behavior;
using test::TestHttpServer;

const char* const kPackagePath = "/manifests/K/current.xml";
const char* const kNodesPath = "/nodes/P.xml";

struct Case {
  const char* name;
  const char* path;  // the document the host is slow with
  Behavior behavior;
};

Behavior Trickle() {  // 5 bytes a second
  Behavior behavior;
  behavior.slowChunkBytes = 1;
  behavior.slowChunkDelay = 200ms;
  return behavior;
}

Behavior Stall() {
  Behavior behavior;
  behavior.stallAfterBytes = 0;
  return behavior;
}

class ManifestWaitTest : public ::testing::TestWithParam<Case> {
 public:
  ManifestWaitTest() {
    server.SetContent(kPackagePath, "<package><id>K</id><name>K</name><partnerId>P</partnerId><versionId>V</versionId>"
                                    "<files>" +
                                        test::FileElement("a.bin", "hello", 4096) + "</files></package>");
    server.SetContent(kNodesPath, "<ArrayOfNodeInfo><NodeInfo><NodeId>n</NodeId><Host>" + server.Authority() +
                                      "</Host><Path>/n/</Path></NodeInfo></ArrayOfNodeInfo>");
    server.SetContent("/n/P/K/V/a.bin", "hello");
    server.SetContent("/geo", R"({"ip":"192.0.2.1","country_code":"NO"})");
    settings.manifestHost = server.Authority();
    settings.geolocationUrl = server.Url("/geo");
    // Each try ends after a second at the low speed; the requests' own limit
    // (ten minutes) never comes into it. No tries in the work: each round of
    // the transfer is one try, and the rounds share the manifests' time.
    settings.manifestTimeout = 600;
    settings.manifestRetries = 0;
    settings.documentLowSpeedLimit = 100;
    settings.documentLowSpeedTime = 1;
    settings.manifestStageTimeout = 3;
    environment.environment = Environment(std::map<std::string, std::string>{{"TMPDIR", dir.str()}});
    environment.analytics = false;
  }

  test::TempDir dir;
  TestHttpServer server;
  TransferSettings settings;
  ServiceEnvironment environment;
};

TEST_P(ManifestWaitTest, RetriesShareTheManifestsTimeUntilTheTransferEnds) {
  server.SetBehavior(GetParam().path, GetParam().behavior);
  TransferService service(settings, environment);
  const std::string id = service.CreateTransfer("P", "K").transferId;
  TransferStatus status;
  unsigned rounds = 1;
  // As ombrix-get with an endless --retry: every retryable error is retried.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        status = service.GetStatus(id);
        if (status.error != TransferError::None && status.retryable && rounds < 100) {
          ++rounds;
          status = service.RetryTransfer(id);
        }
        return IsTransferFinished(status) || status.state == TransferState::Initialized;
      },
      60s))
      << "still retrying after " << rounds << " rounds";
  EXPECT_EQ(status.error, TransferError::Network);
  EXPECT_FALSE(status.retryable) << "the transfer could be retried for ever";
  EXPECT_NE(status.errorCause.find(GetParam().path), std::string::npos) << status.errorCause;
  EXPECT_NE(status.errorCause.find("given up: the manifests may take 3 s in all"), std::string::npos)
      << status.errorCause;
  // A second a try, three seconds in all: a few rounds, not a hundred.
  EXPECT_LE(rounds, 6u);
  server.ReleaseStalls();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ManifestWaitTest,
                         ::testing::Values(Case{"PackageTrickles", kPackagePath, Trickle()},
                                           Case{"PackageStalls", kPackagePath, Stall()},
                                           Case{"NodeListStalls", kNodesPath, Stall()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix
