// The terminal front end on a real pseudo-terminal.
#include "updater/posix/terminal_host.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "updater/locale/boost_locale.h"
#include "updater/pellor/pellor_updater.h"

namespace ombrix::updater::posix {
namespace {

// Forwards each WindowEvents callback to a std::function the test assigns. Both must be set before
// RunModal, since calling an empty std::function throws std::bad_function_call.
class Events : public WindowEvents {
 public:
  std::function<void()> onInit, onOk;
  void OnInit() override { onInit(); }
  void OnOk() override { onOk(); }
};

// Each test gets a fresh pseudo-terminal pair. The host under test reads and writes the slave end,
// and the test types keys into the master and reads the screen back from it.
class TerminalHostTest : public ::testing::Test {
 public:
  TerminalHostTest() {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    // The 100x30 size is what the host sees as the terminal's width and height. The slave's
    // attributes are saved straight after, before any host changes them.
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ::tcgetattr(slave, &before);
  }
  ~TerminalHostTest() override {
    ::close(master);
    ::close(slave);
  }
  // The master is made non-blocking, so read fails with EAGAIN once everything written so far has
  // been taken, and that ends the loop instead of waiting forever.
  std::string Screen() {
    std::string text;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  int master = -1;
  int slave = -1;
  termios before{};
};

TEST_F(TerminalHostTest, LanguageByKeyThenProgressAndTheTerminalComesBackAsItWas) {
  // NO_COLOR is set, so the screen must hold no "\033[3…" foreground colour sequences (checked
  // below).
  TerminalHost host(Environment(std::map<std::string, std::string>{{"TERM", "xterm"}, {"NO_COLOR", "1"}}), slave,
                    slave);
  Events events;
  int chosen = -2;
  events.onInit = [&] {
    host.SetTitle("Pellor Update (Vesk)");
    host.FillList({"English", "日本語"}, 0);
    host.Show(Control::OkButton, true);
    ASSERT_EQ(::write(master, "2\r", 2), 2);  // typed ahead; read once the loop runs
  };
  events.onOk = [&] {
    chosen = host.GetSelection();
    host.Show(Control::OkButton, false);
    host.Show(Control::Progress, true);
    host.SetProgress(40);
    host.SetText(Control::StatusText, "2 minutes remaining");
    host.EndModal();
  };
  host.RunModal(events);

  // Selections are zero-based: the key "2" picked the second item, index 1.
  EXPECT_EQ(chosen, 1);
  const std::string screen = Screen();
  EXPECT_NE(screen.find(" > 2) 日本語"), std::string::npos) << screen;
  // 40% of the 30-cell bar is 12 '#' followed by 18 '-'.
  EXPECT_NE(screen.find("[############------------------] 40%  2 minutes remaining"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\033[3"), std::string::npos) << "colour despite NO_COLOR";
  // "\033[?25h" shows the cursor again, so the host hid it while running.
  EXPECT_NE(screen.rfind("\033[?25h"), std::string::npos) << "cursor not shown again";
  termios after{};
  ::tcgetattr(slave, &after);
  // Only the local modes are compared, which covers the echo and line editing the host switches
  // off while reading single keys.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(TerminalHostTest, LanguageByNumbersAboveNineAndArrowKeys) {
  const struct Case {
    std::string keys;
    int chosen;
  } cases[] = {
      {"12\r", 11},
      {"13\r", 2},  // no item 13: the 3 starts again
      {"1\r", 0},
      {"\033[B\033[B\r", 2},        // down twice
      {"\033[B\033[A\033[A\r", 0},  // up stops at the top
      {"12\033[B\r", 11},           // down stops at the bottom
      {"\033OB\r", 1},              // the application-mode arrow
      {"9\033[A1\r", 0},            // an arrow ends a number
  };
  // Twelve items make 10 to 12 valid two-digit choices and leave 13 invalid.
  std::vector<std::string> languages;
  for (int i = 1; i <= 12; ++i) languages.push_back("Language " + std::to_string(i));
  // A fresh host runs on the same terminal for each case, and Screen drains the master each time,
  // so one case's output is never checked in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TerminalHost host(Environment(std::map<std::string, std::string>{{"TERM", "xterm"}}), slave, slave);
    Events events;
    int chosen = -2;
    events.onInit = [&] {
      host.FillList(languages, 0);
      host.Show(Control::OkButton, true);
      ASSERT_EQ(::write(master, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    };
    events.onOk = [&] {
      chosen = host.GetSelection();
      host.EndModal();
    };
    host.RunModal(events);
    EXPECT_EQ(chosen, c.chosen);
    const std::string screen = Screen();
    // Ending the dialog with EndModal must not print the message shown when the dialog is closed.
    EXPECT_EQ(screen.find("downloads are kept"), std::string::npos) << "an ended dialog is no close";
  }
}

// Closed while downloading, it says the downloads are kept; closed during the
// language choice, before any download, it says nothing of them.
TEST_F(TerminalHostTest, ClosingBeforeTheLaunchSaysTheDownloadsAreKeptAndGivesTheSignalBack) {
  // Four ways to close: SIGINT and SIGTERM raised in this process, whose default action would kill
  // the test unless the host handles them, and the 'q' and Escape keys typed on the terminal.
  const std::function<void()> closes[] = {[] { ::raise(SIGINT); }, [] { ::raise(SIGTERM); },
                                          [this] { ASSERT_EQ(::write(master, "q", 1), 1); },
                                          [this] { ASSERT_EQ(::write(master, "\033", 1), 1); }};
  // Swapping the OK button for the progress bar is what puts the host in the download phase.
  for (const bool downloading : {true, false}) {
    for (const auto& close : closes) {
      TerminalHost host(Environment(), slave, slave);
      Events events;
      events.onInit = [&] {
        host.FillList({"English", "Deutsch"}, 0);
        host.Show(Control::OkButton, true);
        if (downloading) {
          host.Show(Control::OkButton, false);
          host.Show(Control::Progress, true);
        }
        close();
      };
      events.onOk = [] {};
      host.RunModal(events);  // returns: the interrupt is the cancel command
      struct sigaction now {};
      ::sigaction(SIGINT, nullptr, &now);
      // Once RunModal returns, the host has put the default SIGINT disposition back.
      EXPECT_EQ(now.sa_handler, SIG_DFL);
      EXPECT_FALSE(host.Send([] {}));  // the loop has ended
      const std::string screen = Screen();
      EXPECT_EQ(screen.find("the downloads are kept, and running it again continues them") != std::string::npos,
                downloading)
          << screen;
    }
  }
}

// The host's own texts (the language prompt and hint, the error box's Enter, the stop
// message) come from the catalog of the dialog's language.
TEST_F(TerminalHostTest, ItsOwnTextsAreTranslated) {
  updater::pellor::PellorUpdater product;
  // The catalog is built from the product's own message domain and catalogs, so the German texts
  // are the ones the product ships.
  locale::posix::EmbeddedMessageCatalog catalog(product.GetMessages().GetDomain());
  product.RegisterCatalogs(catalog);
  const locale::CustomBoostLocale german(catalog, "de_DE.UTF-8");
  TerminalHost host(Environment(std::map<std::string, std::string>{{"TERM", "xterm"}}), slave, slave);
  host.SetTranslator([&german](const std::string& text) { return german.Translate(text); });
  Events events;
  events.onInit = [&] {
    host.FillList({"Deutsch"}, 0);
    host.Show(Control::OkButton, true);
    ASSERT_EQ(::write(master, "\r", 1), 1);  // acknowledges the box
    host.MessageBox("Pellor Update (Vesk) – Fehler", "Text");
    // With the progress showing, the 'q' below counts as a close during download, so the stop
    // message is printed.
    host.Show(Control::Progress, true);
    ASSERT_EQ(::write(master, "q", 1), 1);
  };
  events.onOk = [] {};
  host.RunModal(events);
  const std::string screen = Screen();
  for (const char* id : {"Please select the language for your download:",
                         "Press a number or the arrow keys to choose, Enter to confirm.", "Press Enter to continue.",
                         "stopped; the downloads are kept, and running it again continues them."}) {
    // The German text must differ from the English id, otherwise finding it on the screen would
    // prove nothing.
    EXPECT_NE(german.Translate(id), id);
    EXPECT_NE(screen.find(german.Translate(id)), std::string::npos) << id << "\n" << screen;
  }
  EXPECT_NE(screen.find("pellor-update: angehalten"), std::string::npos) << screen;
}

TEST(DisplayWidth, WideAndCombiningCharactersAndCutsOnWholeCharacters) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  // Each of these CJK characters takes two columns.
  EXPECT_EQ(DisplayWidth("日本語"), 6u);
  EXPECT_EQ(DisplayWidth("ที่"), 1u);  // a consonant with two marks above
  // Five columns hold two two-column characters (4); a third would need 6.
  EXPECT_EQ(FitToWidth("日本語", 5), "日本");
  // a and é take one column each and 日 takes two, so a total of 4 exceeds 3 and the cut falls
  // before 日.
  EXPECT_EQ(FitToWidth("aé日", 3), "aé");
}

}  // namespace
}  // namespace ombrix::updater::posix
