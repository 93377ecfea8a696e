// A content node that stalls on some files of a package: the other files still
// get their share of the requests and arrive while the stall lasts; once it ends
// the package completes byte-exact. The real service, one loopback node that
// serves every file and stalls on the chosen ones until told to go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "service/transfer_service.h"
#include "support/manifest_text.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;

constexpr std::uint32_t kChunk = 4096;
constexpr std::size_t kSize = 48 * kChunk + 123;  // more chunks than requests in flight

std::string Content(int seed) {
  std::string text(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) text[i] = static_cast<char>((i * 131 + i / 7 + seed * 17) % 251);
  return text;
}

struct Case {
  const char* name;
  std::vector<std::string> files;  // in the package's order, which is the order of their paths
  std::set<std::string> stalled;   // the files the node stalls on
  std::uint32_t placesOnTheNode = 8;
};

class StalledFileTest : public ::testing::TestWithParam<Case> {
 public:
  StalledFileTest() {
    std::string elements;
    int seed = 0;
    for (const std::string& name : GetParam().files) {
      contents[name] = Content(++seed);
      node.SetContent(Path(name), contents[name]);
      elements += test::FileElement(name, contents[name], kChunk);
    }
    node.SetContent("/manifests/K/current.xml",
                    "<package><id>K</id><name>K</name><partnerId>P</partnerId><versionId>V</versionId><files>" +
                        elements + "</files></package>");
    node.SetContent("/nodes/P.xml", "<ArrayOfNodeInfo><NodeInfo><NodeId>n</NodeId><Host>" + node.Authority() +
                                        "</Host><Path>/n/</Path></NodeInfo></ArrayOfNodeInfo>");
    node.SetContent("/geo", R"({"ip":"192.0.2.1","country_code":"NO"})");
    settings.manifestHost = node.Authority();
    settings.geolocationUrl = node.Url("/geo");
    // A stalled request waits until the test lets it go: nothing is given up, so
    // only the sharing of the requests lets the other files through.
    settings.minLowSpeedTime = settings.maxLowSpeedTime = settings.explorationLowSpeedTime = 600;
    settings.minRequestTimeout = settings.explorationMinRequestTimeout = 600;
    settings.maxConnectionsPerNode = GetParam().placesOnTheNode;
    environment.environment = Environment(std::map<std::string, std::string>{{"TMPDIR", dir.str()}});
    environment.analytics = false;
  }

  static std::string Path(const std::string& name) { return "/n/P/K/V/" + name; }
  std::string Dest() const { return (dir.path() / "dest").string(); }

  test::TempDir dir;
  TestHttpServer node;
  std::map<std::string, std::string> contents;
  TransferSettings settings;
  ServiceEnvironment environment;
};

TEST_P(StalledFileTest, OtherFilesArriveWhileTheStallLasts) {
  std::uint64_t othersBytes = 0;
  for (const std::string& name : GetParam().files) {
    if (GetParam().stalled.count(name) == 0) {
      othersBytes += kSize;
      continue;
    }
    test::Behavior stall;
    stall.stallAfterBytes = 0;
    node.SetBehavior(Path(name), stall);
  }
  TransferService service(settings, environment);
  const std::string id = service.CreateTransfer("P", "K").transferId;
  TransferStatus status;
  ASSERT_TRUE(test::WaitUntil([&] { return (status = service.GetStatus(id)).state == TransferState::Initialized; }));
  service.StartTransfer(id, Dest());

  const bool othersArrived = test::WaitUntil([&] {
    status = service.GetStatus(id);
    return status.verifiedBytes >= othersBytes || IsTransferFinished(status);
  });
  EXPECT_TRUE(othersArrived) << "only " << status.verifiedBytes << " of the other files' " << othersBytes
                             << " bytes arrived while one file stalled";
  EXPECT_EQ(status.verifiedBytes, othersBytes) << "a stalled file's bytes arrived";
  EXPECT_GE(node.StalledCount(), 1u) << "no request stalled";

  for (const std::string& name : GetParam().stalled) node.SetBehavior(Path(name), {});
  node.ReleaseStalls();
  ASSERT_TRUE(test::WaitUntil([&] { return IsTransferFinished(status = service.GetStatus(id)); }));
  ASSERT_EQ(status.state, TransferState::Complete) << status.errorCause;
  for (const auto& [name, content] : contents) {
    std::ifstream in(fs::path(Dest()) / name, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content) << name << ": bytes differ";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, StalledFileTest,
    ::testing::Values(Case{"FirstOfThree", {"a.bin", "b.bin", "c.bin"}, {"a.bin"}},
                      Case{"TwoOfFour", {"a.bin", "b.bin", "c.bin", "d.bin"}, {"a.bin", "b.bin"}},
                      Case{"LastOfTwo", {"a.bin", "b.bin"}, {"b.bin"}},
                      // Fewer places on the node than requests in flight: the
                      // stalled file must not take all of the node's.
                      Case{"FirstOfTwoOnANodeOfTwoPlaces", {"a.bin", "b.bin"}, {"a.bin"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix
