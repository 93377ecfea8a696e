/*
 * Stands in for the window on a terminal. On an interactive terminal, the title, language list or
 * progress bar are redrawn in place as a few lines. Otherwise each new title, status and tenth of
 * progress is printed as a plain line. RunModal runs a poll loop on the calling thread. That loop
 * is woken through a non-blocking pipe by the SIGINT and SIGTERM handlers and by Send, which
 * queues calls from other threads and waits until the loop has run them. Once the marquee is on,
 * the first call run hands the terminal to the application: the mode is restored and drawing
 * stops.
 */
#include "updater/posix/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace ombrix::updater::posix {

namespace {

// The loop's wake-up pipe, for the signal handlers.
std::atomic<int> signalFd{-1};

// Runs as a signal handler. It only writes one byte to the pipe and restores errno: 'i' for SIGINT
// and 't' for anything else.
void OnSignal(int number) {
  const int saved = errno;
  const char note = number == SIGINT ? 'i' : 't';
  const int fd = signalFd.load();
  if (fd >= 0 && ::write(fd, &note, 1) < 0) {
    // Nothing to do in a signal handler; the pipe is only full when wake-ups are pending.
  }
  errno = saved;
}

// Characters in these ranges take two columns.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Characters in these ranges take no column of their own.
bool IsCombining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F);
}

// Decodes one UTF-8 character at `at`; a malformed byte counts as one character.
char32_t Decode(const std::string& text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length. 0xC3 has top three bits 110 (6), so it has length 2. A stray
  // continuation byte or a truncated sequence counts as one character.
  const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
  if (length == 1 || at + length > text.size()) {
    ++at;
    return byte;
  }
  // For length 2, the mask is 0x7F >> 2 = 0x1F. With 0xC3 0xA9 that gives 0x03, then (0x03 << 6) |
  // 0x29 = 0xE9.
  char32_t c = byte & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return c;
}

std::size_t Width(char32_t c) { return IsCombining(c) ? 0 : IsWide(c) ? 2 : 1; }

}  // namespace

std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) width += Width(Decode(text, at));
  return width;
}

// Cuts before the first character that would pass `columns`, never inside a multi-byte character.
// With 3 columns and two wide characters, only the first is kept.
std::string FitToWidth(const std::string& text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const std::size_t w = Width(Decode(text, next));
    if (width + w > columns) break;
    width += w;
    at = next;
  }
  return text.substr(0, at);
}

TerminalHost::TerminalHost(const Environment& environment, int outFd, int inFd, int interactiveMode)
    : out(outFd),
      in(inFd),
      interactive(interactiveMode >= 0 ? interactiveMode != 0 : ::isatty(outFd) && ::isatty(inFd)),
      colour(interactive && !environment.Get("NO_COLOR") && environment.Get("TERM").value_or("") != "dumb") {
  // Without a pipe the fds stay -1. The signal handler then writes nothing and Send's wake-up
  // fails.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
}

TerminalHost::~TerminalHost() {
  RestoreMode();
  for (int fd : wake) {
    if (fd >= 0) ::close(fd);
  }
}

bool TerminalHost::OnLoopThread() const { return running && loopThread == std::this_thread::get_id(); }

// Keeps writing after partial writes and EINTR. Any other failure drops the rest of the text.
void TerminalHost::Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(out, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // a closed stderr must not stop the download
    done += static_cast<std::size_t>(wrote);
  }
}

void TerminalHost::EnterRawMode() {
  // Only an interactive terminal whose settings could be read. ISIG is left on, so Ctrl+C still
  // raises SIGINT for the handler.
  if (rawMode || !interactive || ::tcgetattr(in, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // keys one at a time; Ctrl+C stays a signal
  // VMIN and VTIME of 0 make read return at once with whatever keys are there.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in, TCSANOW, &raw) == 0) {
    rawMode = true;
    // Hides the cursor while lines are redrawn. RestoreMode shows it again.
    Write("\033[?25l");
  }
}

void TerminalHost::RestoreMode() {
  if (!rawMode) return;
  ::tcsetattr(in, TCSANOW, &saved);
  rawMode = false;
  Write("\033[?25h");
}

void TerminalHost::RunModal(WindowEvents& events) {
  {
    MutexLock held(lock);
    // A host runs its loop only once. After it ends, `ended` refuses a second run, and Send fails.
    if (running || ended) return;
    running = true;
    loopThread = std::this_thread::get_id();
  }
  struct sigaction action {
  }, oldInt{}, oldTerm{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Set before the handlers are installed, so a signal that arrives right away already has a pipe
  // to write to.
  signalFd = wake[1];
  ::sigaction(SIGINT, &action, &oldInt);
  ::sigaction(SIGTERM, &action, &oldTerm);
  // Whatever way the loop ends, the terminal and the signals are given back.
  struct Restore {
    TerminalHost& host;
    struct sigaction oldInt, oldTerm;
    ~Restore() {
      host.RestoreMode();
      if (host.drawnLines > 0) host.Write("\n");
      host.drawnLines = 0;
      // Closing while downloading keeps what arrived; the user learns how to go on.
      // Before any download (the language choice) there is nothing to keep.
      if (host.closedByUser && host.downloadShown && !host.handedOver) {
        host.Write("pellor-update: " +
                   host.Translate("stopped; the downloads are kept, and running it again continues them.") + "\n");
      }
      ::sigaction(SIGINT, &oldInt, nullptr);
      ::sigaction(SIGTERM, &oldTerm, nullptr);
      signalFd = -1;
      MutexLock held(host.lock);
      host.running = false;
      host.ended = true;
      // Queued calls are dropped and their waiting threads woken. Those threads see running false
      // and return false from Send.
      host.calls.clear();
      host.called.notify_all();
    }
  } restore{*this, oldInt, oldTerm};

  EnterRawMode();
  events.OnInit();
  Draw();
  while (!endRequested) {
    // Set by Show on a non-interactive terminal, so the language step is confirmed without asking.
    if (okPending) {
      okPending = false;
      events.OnOk();
      continue;
    }
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {in, POLLIN, 0}};
    // The keyboard is polled only in raw mode. Otherwise only the pipe can wake the loop.
    const int count = ::poll(fds, rawMode ? 2 : 1, -1);
    // Any poll failure other than EINTR ends the loop.
    if (count < 0 && errno != EINTR) break;
    char notes[64];
    ssize_t got;
    // Drains every pending wake-up. The pipe is non-blocking, so read stops when it is empty.
    while ((got = ::read(wake[0], notes, sizeof notes)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        // Ctrl+C belongs to the application while it runs.
        if (notes[i] == 't' || (notes[i] == 'i' && !marquee)) endRequested = closedByUser = true;
      }
    }
    RunCalls();
    if (rawMode && (fds[1].revents & POLLIN)) {
      char keys[64];
      const ssize_t n = ::read(in, keys, sizeof keys);
      // An escape sequence (arrow keys) arrives whole; only a lone Esc cancels.
      for (ssize_t i = 0; i < n;) {
        // A read of just ESC is the Esc key. An ESC inside a longer read starts a sequence.
        if (keys[i] != '\033' || n == 1) {
          HandleKey(keys[i++], events);
          continue;
        }
        // CSI or SS3 up to its final byte: ESC [ A is up, ESC [ B down.
        ssize_t last = i + 1;
        if (last < n && (keys[last] == '[' || keys[last] == 'O')) ++last;
        while (last < n && (keys[last] < 0x40 || keys[last] > 0x7E)) ++last;
        // ESC [ A moves up one item, ESC [ B down. Other sequences are skipped whole, up to their
        // final byte.
        if (last < n && (keys[last] == 'A' || keys[last] == 'B')) MoveSelection(keys[last] == 'A' ? -1 : 1);
        i = last + 1;
      }
    }
  }
}

// Takes one call at a time under the lock and runs it without the lock, so the call may use the
// host and Send.
void TerminalHost::RunCalls() {
  for (;;) {
    Call* next;
    {
      MutexLock held(lock);
      if (calls.empty()) return;
      next = calls.front();
      calls.pop_front();
    }
    (*next->call)();
    if (marquee && !handedOver) {
      // The launching text is up: the application may use the terminal from now on,
      // so leave it a sane one and stop drawing.
      RestoreMode();
      if (drawnLines > 0) Write("\n");
      drawnLines = 0;
      handedOver = true;
    }
    // Marked done only after the hand-over, so the caller's next step finds the terminal restored.
    MutexLock held(lock);
    next->done = true;
    called.notify_all();
  }
}

bool TerminalHost::Send(const std::function<void()>& call) {
  MutexLock held(lock);
  if (running && loopThread == std::this_thread::get_id()) {
    held.Unlock();
    call();
    return true;
  }
  if (!running) return false;
  // The entry lives on this thread's stack. The wait below lasts until it is done or the loop has
  // ended and cleared the queue.
  Call entry{&call};
  calls.push_back(&entry);
  // The loop ignores the 'c' note itself. The note only wakes poll so the loop runs RunCalls.
  const char note = 'c';
  if (::write(wake[1], &note, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  while (!entry.done && running) held.Wait(called);
  return entry.done;
}

void TerminalHost::MoveSelection(int step) {
  if (!choosing || items.empty()) return;
  typed.clear();
  selection = std::clamp(selection + step, 0, static_cast<int>(items.size()) - 1);
  Draw();
}

void TerminalHost::HandleKey(char key, WindowEvents& events) {
  if (choosing) {
    if (key >= '0' && key <= '9') {
      // Digits add up to a number while it names an item ("1", "2" is 12 of 12 or
      // more); one that does not starts a new number.
      const auto item = [this](const std::string& digits) {
        // More than three digits never names an item, and the limit keeps stoul small.
        const std::size_t number = digits.size() <= 3 ? std::stoul(digits) : 0;
        return number >= 1 && number <= items.size() ? static_cast<int>(number) - 1 : -1;
      };
      typed += key;
      // With 12 items, "1" selects item 1 and "12" item 12. A further "3" makes "123", which is
      // too big, so the number restarts as "3".
      if (item(typed) < 0) typed = std::string(1, key);
      if (const int chosen = item(typed); chosen >= 0) {
        selection = chosen;
        Draw();
      } else {
        typed.clear();
      }
    } else if (key == '\r' || key == '\n') {
      choosing = false;
      typed.clear();
      events.OnOk();
    }
  }
  // Applies while choosing too. While the application runs, q and Esc are left alone.
  if ((key == 'q' || key == '\033') && !marquee) endRequested = closedByUser = true;
}

void TerminalHost::MessageBox(const std::string& boxTitle, const std::string& text) {
  const bool onLoop = [&] {
    MutexLock held(lock);
    return OnLoopThread();
  }();
  // From another thread the box is shown by the loop. If no loop is running, Send fails and the
  // box is shown here.
  if (!onLoop && Send([&] { MessageBox(boxTitle, text); })) return;
  Clear();
  if (interactive) {
    Write((colour ? "\033[1;31m" : "") + boxTitle + (colour ? "\033[0m" : "") + "\n" + text + "\n" +
          Translate("Press Enter to continue.") + "\n");
    WaitForAcknowledge();
  } else {
    Write(boxTitle + ": " + text + "\n");
  }
}

void TerminalHost::WaitForAcknowledge() {
  for (;;) {
    pollfd fd{in, POLLIN, 0};
    // Returns on Enter, q, Esc, end of input or a read error. Other keys are ignored.
    if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
    char key;
    const ssize_t n = ::read(in, &key, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || key == '\n' || key == '\r' || key == 'q' || key == '\033') return;
  }
}

void TerminalHost::SetTitle(const std::string& text) {
  // An unchanged title neither redraws nor prints again.
  if (text == title) return;
  title = text;
  if (!interactive) Write(title + "\n");
  Draw();
}

void TerminalHost::Show(Control control, bool shown) {
  switch (control) {
    case Control::OkButton:
      choosing = shown;
      if (shown && !interactive) okPending = true;  // no one to ask: the default language stays
      break;
    case Control::Progress:
      progressShown = shown;
      // Stays true once the progress bar has been shown, for the stop note when the user closes.
      downloadShown = downloadShown || shown;
      break;
    case Control::Marquee:
      // Never turned off once on, so drawing and key handling stay in the application's mode.
      marquee = marquee || shown;
      break;
    default:
      break;
  }
  Draw();
}

void TerminalHost::SetText(Control control, const std::string& text) {
  if (control != Control::StatusText || text == status) return;
  status = text;
  if (!interactive) Write(status + "\n");
  Draw();
}

void TerminalHost::SetProgress(int value) {
  percent = std::clamp(value, 0, 100);
  // Prints only on entering a higher tenth. Going from 29 to 37 prints "30%", and falling back
  // prints nothing.
  if (!interactive && percent / 10 > lastPrintedDecile) {
    lastPrintedDecile = percent / 10;
    Write(std::to_string(lastPrintedDecile * 10) + "%\n");
  }
  Draw();
}

void TerminalHost::StartMarquee() {
  marquee = true;
  Draw();
}

void TerminalHost::FillList(const std::vector<std::string>& list, int selected) {
  items = list;
  selection = selected;
  Draw();
}

// -1 when no one could choose.
int TerminalHost::GetSelection() { return interactive ? selection : -1; }

void TerminalHost::EndModal() { endRequested = true; }

void TerminalHost::Clear() {
  if (drawnLines == 0) return;
  std::string text = "\r";
  // With 3 lines drawn, "\r\033[2A\033[J" returns to the first line and erases from there down.
  if (drawnLines > 1) text += "\033[" + std::to_string(drawnLines - 1) + "A";
  Write(text + "\033[J");
  drawnLines = 0;
}

void TerminalHost::Draw() {
  if (!interactive || handedOver) return;
  winsize size{};
  // One column less than the terminal, so a full line never wraps. 79 is used when the width
  // cannot be read.
  const std::size_t columns = ::ioctl(out, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  std::vector<std::string> lines;
  lines.push_back(title);
  if (choosing) {
    lines.push_back(Translate("Please select the language for your download:"));
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool chosen = static_cast<int>(i) == selection;
      lines.push_back(std::string(chosen ? " > " : "   ") + std::to_string(i + 1) + ") " + items[i]);
    }
    lines.push_back(Translate("Press a number or the arrow keys to choose, Enter to confirm."));
  } else if (marquee) {
    lines.push_back(status);
  } else if (progressShown) {
    // At 79 columns the bar is 26 wide. At 50% it has 13 '#' and 13 '-'.
    const int barWidth = static_cast<int>(std::min<std::size_t>(30, columns / 3));
    const int filled = percent * barWidth / 100;
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(barWidth - filled), '-') + "]";
    if (colour) bar = "\033[32m" + bar + "\033[0m";
    // The 8 columns cover the brackets, the space, the percent and its two spaces. A narrow
    // terminal leaves no status.
    lines.push_back(bar + " " + std::to_string(percent) + "%  " +
                    FitToWidth(status, columns > static_cast<std::size_t>(barWidth) + 8 ? columns - barWidth - 8 : 0));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += (i ? "\n" : "") +
            (i == 0 || lines[i].find('\033') == std::string::npos ? FitToWidth(lines[i], columns) : lines[i]);
  }
  Clear();
  Write(text);
  drawnLines = lines.size();
}

}  // namespace ombrix::updater::posix
