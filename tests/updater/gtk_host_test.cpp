// The desktop window under a virtual X server (Xvfb), driven by a whole updater run.
#include "updater/posix/gtk_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "deployment.h"
#include "fake_transfer_contract.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "updater/pellor/pellor_updater.h"

extern char** environ;

namespace ombrix::updater::posix {
namespace {

// One X server for the whole test program: GTK connects once per process.
class VirtualDisplay {
 public:
  static bool Start() {
    static VirtualDisplay display;
    return display.ready;
  }

 private:
  VirtualDisplay() {
    int ready_pipe[2];
    if (::pipe(ready_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready_pipe[1], 3);
    char* argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        const_cast<char*>("-screen"),
                    const_cast<char*>("0"),         const_cast<char*>("640x480x24"), nullptr};
    const bool spawned = posix_spawnp(&server, "Xvfb", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready_pipe[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd fd{ready_pipe[0], POLLIN, 0};
    char c;
    while (spawned && ::poll(&fd, 1, 30000) == 1 && ::read(ready_pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready_pipe[0]);
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ready = true;
  }
  ~VirtualDisplay() {
    if (server > 0) ::kill(server, SIGTERM);
  }
  pid_t server = -1;
  bool ready = false;
};

// The blue of the progress bar's fill in the window's theme, seen by screenshot: its
// first and last column, or {-1, -1} when there is none.
std::pair<int, int> FilledColumns(const std::string& png) {
  const auto pixels = Gdk::Pixbuf::create_from_file(png);
  const guint8* data = pixels->get_pixels();
  std::pair<int, int> columns{-1, -1};
  for (int y = 0; y < pixels->get_height(); ++y) {
    for (int x = 0; x < pixels->get_width(); ++x) {
      const guint8* p = data + y * pixels->get_rowstride() + x * pixels->get_n_channels();
      if (p[2] < 180 || p[0] > 100 || p[2] < p[1] + 60) continue;
      if (columns.first < 0 || x < columns.first) columns.first = x;
      columns.second = std::max(columns.second, x);
    }
  }
  return columns;
}

class GtkHostTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!VirtualDisplay::Start()) GTEST_SKIP() << "no Xvfb to show the window on";
    options.temporaryFolder = dir.str();
    options.stagingFolder = (dir.path() / "staging").string();
    options.skinBaseFolder = options.stagingFolder;
    options.packageId = "main";
    options.skinPackageIds = "skin";
    options.displayName = "Vesk";
    contract.SetScript("main", test::FakeTransferContract::Completes("app"));
  }

  int Run(const std::function<bool()>& whileLaunched) {
    UpdaterPlatform platform;
    platform.environment = Environment(variables);
    platform.makeService = [this](const TransferSettings&) {
      return std::make_unique<test::ForwardingContract>(contract);
    };
    platform.makeHost = [this] {
      auto made = std::make_unique<GtkHost>();
      host = made.get();
      shownHost = host;
      host->AnswerMessageBoxes([this](const std::string& text) { boxes.push_back(text); });
      return made;
    };
    platform.launcher.run = [&](const std::string&, const std::string&, const std::string&,
                                bool) -> std::optional<int> {
      if (whileLaunched()) return 0;
      return std::nullopt;
    };
    return pellor::PellorUpdater().Run(options, platform);
  }

  // Runs an updater whose main download stays at 42 %, draws the window into `png`
  // once the bar shows it, and presses Cancel; answers the run's exit status.
  int RunMidDownloadAndCancel(const std::string& png, bool escape = false) {
    test::FakeTransferContract::Script endless = test::FakeTransferContract::Completes("app");
    endless.progress.assign(100000, 420);  // 42 % for hours
    contract.SetScript("main", endless);
    shownHost = nullptr;
    std::thread user([&] {
      if (!test::WaitUntil([&] { return shownHost.load() && shownHost.load()->Send([] {}); })) return;
      // A window is drawn some frames after it appears: wait for the bar in the picture.
      test::WaitUntil([&] { return shownHost.load()->SaveScreenshot(png) && FilledColumns(png).first >= 0; });
      // Pressed even when the bar never showed, so that the run ends and the test reports.
      if (escape) {
        shownHost.load()->PressEscape();
      } else {
        shownHost.load()->Click(Control::CancelButton);
      }
    });
    const int code = Run([] { return true; });
    user.join();
    return code;
  }

  test::TempDir dir;
  std::map<std::string, std::string> variables{{"LANG", "C"}};
  LaunchOptions options;
  test::FakeTransferContract contract;
  GtkHost* host = nullptr;
  std::atomic<GtkHost*> shownHost{nullptr};  // for a thread of the test
  std::vector<std::string> boxes;
};

// While the application runs, the window shows its title and a drawn bar and text.
TEST_F(GtkHostTest, TheWindowAppearsWithItsTitleAndBar) {
  const std::string shot = (dir.path() / "window.png").string();
  std::string title;
  EXPECT_EQ(Run([&] {
              title = host->Title();
              return host->SaveScreenshot(shot);
            }),
            kExitLaunched);
  EXPECT_EQ(title, "Pellor Update (Vesk)");
  const auto pixels = Gdk::Pixbuf::create_from_file(shot);
  ASSERT_GE(pixels->get_width(), 300);
  // Count the pixels that differ from the window's background (top-left corner).
  const guint8* data = pixels->get_pixels();
  const int stride = pixels->get_rowstride();
  const int channels = pixels->get_n_channels();
  std::size_t drawn = 0;
  for (int y = 0; y < pixels->get_height(); ++y) {
    for (int x = 0; x < pixels->get_width(); ++x) {
      const guint8* p = data + y * stride + x * channels;
      drawn += p[0] != data[0] || p[1] != data[1] || p[2] != data[2];
    }
  }
  EXPECT_GT(drawn, 500u) << "an empty window";
  EXPECT_TRUE(boxes.empty());
}

TEST_F(GtkHostTest, AnErrorShowsOneMessageBoxAndEndsTheRun) {
  contract.SetScript("skin", test::FakeTransferContract::FailsWith(TransferError::Network));
  EXPECT_EQ(Run([] { return true; }), kExitErrorShown);
  EXPECT_EQ(boxes, std::vector<std::string>{
                       "Internet connection not established. Check the Internet connection and please try again."});
}

// In the middle of a download the bar fills from the side the language reads from,
// and Cancel (or Esc) ends the run the way closing does: no box, the files kept
// for the next run (no transfer is cancelled with clean-up).
TEST_F(GtkHostTest, MidDownloadTheBarFollowsTheReadingDirectionAndCancelKeepsTheTransfers) {
  const struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    bool rightToLeft;
    bool escape;  // Esc in place of Cancel
  } cases[] = {{"English", {{"LANG", "C"}}, false, false},
               {"German, Esc", {{"LANG", "de_DE.UTF-8"}}, false, true},
               {"Hebrew by LANGUAGE", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "he"}}, true, false}};
  const std::string shot = (dir.path() / "mid.png").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    variables = c.variables;
    EXPECT_EQ(RunMidDownloadAndCancel(shot, c.escape), kExitClosed);
    EXPECT_TRUE(boxes.empty());
    for (const std::string& call : contract.Calls()) EXPECT_EQ(call.find(" clean"), std::string::npos) << call;
    // 42 % of the bar, which spans the window but for its borders.
    const std::pair<int, int> filled = FilledColumns(shot);
    const int width = Gdk::Pixbuf::create_from_file(shot)->get_width();
    const double share = static_cast<double>(filled.second - filled.first + 1) / (width - 24);
    EXPECT_NEAR(share, 0.42, 0.05) << filled.first << ".." << filled.second << " of " << width;
    EXPECT_EQ(filled.first > width / 2, c.rightToLeft) << filled.first << ".." << filled.second << " of " << width;
  }
  // Every window of the process carries the program's icon, in several sizes.
  const auto icons = Gtk::Window::get_default_icon_list();
  ASSERT_FALSE(icons.empty());
  EXPECT_EQ(icons.back()->get_width(), 256);
}

// Not a check: with OMBRIX_SCREENSHOT=<png> set (scripts/screenshot: at 1x, with
// GDK_SCALE=2, and right to left), draws the window in the middle of a download for
// the README, in the locale OMBRIX_SCREENSHOT_LANG names (default C).
using GtkHostScreenshot = GtkHostTest;
TEST_F(GtkHostScreenshot, ForTheReadme) {
  const char* path = std::getenv("OMBRIX_SCREENSHOT");
  if (!path) GTEST_SKIP() << "OMBRIX_SCREENSHOT not set";
  options.displayName = "Pellor";
  if (const char* language = std::getenv("OMBRIX_SCREENSHOT_LANG")) variables = {{"LANG", language}};
  EXPECT_EQ(RunMidDownloadAndCancel(path), kExitClosed);
}

}  // namespace
}  // namespace ombrix::updater::posix
