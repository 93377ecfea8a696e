// ombrix-get: the transfer service as a command.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/environment.h"
#include "common/paths.h"
#include "common/terminal_text.h"
#include "common/url_scheme.h"
#include "common/version.h"
#include "deployment.h"
#include "file/posix/destination_folder.h"
#include "file/posix/lock_file.h"
#include "file/posix/user_folders.h"
#include "http/transport_environment.h"
#include "manifest/manifest_url.h"
#include "service/endpoint_variables.h"
#include "service/transfer_run.h"
#include "service/transfer_service.h"
#include "transfer/transfer_manifest.h"

namespace {

// The --help text, printed whole. The exit statuses it lists must agree with kInterrupted,
// kDestinationBusy, kTimedOut and kUsageError below, and with the numbers of
// ombrix::TransferError, which Run returns unchanged.
constexpr const char* kUsage =
    "Usage: ombrix-get [OPTIONS] PARTNER PACKAGE [VERSION] DESTINATION\n"
    "       ombrix-get --list [OPTIONS] PARTNER PACKAGE [VERSION]\n"
    "\n"
    "Downloads version VERSION (default: the current one) of package PACKAGE of\n"
    "partner PARTNER into the folder DESTINATION: every chunk of every file is\n"
    "fetched from the package's content nodes and checked against its CRC-32, and\n"
    "the files are on disk for good before the command reports success. Chunks\n"
    "already in place are checked and kept, so an interrupted download (Ctrl-C)\n"
    "continues where it stopped when the same command runs again.\n"
    "\n"
    "Installed state: once a download completes, what it installed is kept below\n"
    "$XDG_STATE_HOME (else ~/.local/state) in Farrowgate/Ombrix/installed: the\n"
    "manifest, its signature and a stamp (device, inode, size, modification and\n"
    "change times) of every file. The next download into the same DESTINATION\n"
    "reads no file whose stamp is unchanged and whose entry in the manifest is the\n"
    "same: a run that finds nothing new costs a stat per file. Changed files are\n"
    "checked chunk by chunk; a chunk of the new version that an installed file\n"
    "already holds is copied from it instead of fetched; files the new version no\n"
    "longer has are removed (only files the record lists: what you added stays).\n"
    "--verify and --repair read every byte.\n"
    "\n"
    "Updates are atomic: a download into a DESTINATION that holds an installed\n"
    "version writes the new version's files below DESTINATION/.ombrix-update and\n"
    "moves them into place only once every byte is verified and on disk. Until\n"
    "then the installed version stays exactly as it was, whatever stops the run\n"
    "(a forged chunk, the network, Ctrl-C, a crash); a run stopped while it moves\n"
    "the files is finished by the next one, even without the network. A run that\n"
    "fails says which installed version still stands.\n"
    "\n"
    "DESTINATION is yours alone: a missing one is made, and what a download makes is\n"
    "writable by you alone whatever the umask. A DESTINATION, or a folder below it,\n"
    "that is another user's or that others may write is refused (storage access, 5),\n"
    "and so is one below a folder of another user or a folder others may write that\n"
    "is not sticky as /tmp is: another user could change what you later run. The\n"
    "refusal names the folder and the command that fixes it, where one does.\n"
    "One run at a time per folder: a download holds a lock on DESTINATION (named by\n"
    "its device and inode, below $XDG_STATE_HOME/Farrowgate/Ombrix/locks, so every\n"
    "path to the folder takes the same one); --verify shares it with other\n"
    "verifications, and verifies without it when none can be taken (a read-only\n"
    "state folder).\n"
    "\n"
    "Signed packages: with a trust key (the build's OMBRIX_TRUST_KEY, or the public\n"
    "key file OMBRIX_TRUST_KEY_FILE names) a manifest is taken only with a valid\n"
    "signature by that key that has not expired, every chunk must also match its\n"
    "SHA-256, and a current version older than one already seen is refused (content\n"
    "unavailable, 1; the reason is in the work log). The newest serial seen of each\n"
    "package is kept below $XDG_STATE_HOME (else ~/.local/state) in\n"
    "Farrowgate/Ombrix/publications; when it cannot be read or kept, the update is\n"
    "refused too; the build's OMBRIX_MIN_SERIAL is the floor before any was seen. A\n"
    "build may also refuse signatures that never expire (OMBRIX_GET_REQUIRE_EXPIRY).\n"
    "Without a key, packages are taken unsigned; the final line and --json\n"
    "(\"signed\") say whether a key checked the package.\n"
    "\n"
    "Addresses: --host, --geolocation and --analytics-* take no user information\n"
    "(\"user:password@\"), nor do the nodes of a node list (host[:port] only); chunk\n"
    "requests follow no redirect. Text from the network (a country code, a cause)\n"
    "reaches the terminal with its control characters escaped.\n"
    "\n"
    "Options (--opt=VALUE or --opt VALUE):\n"
    "  --verify           check the installed package in DESTINATION against its\n"
    "                     manifest; download and write nothing. Every bad file\n"
    "                     (missing, unreadable, of another size, a chunk that does\n"
    "                     not match) gets a line \"PATH: FAILED (why)\", as with\n"
    "                     sha256sum -c; the same command without --verify repairs\n"
    "                     them, fetching only the chunks that are bad or missing;\n"
    "                     files the installed version had and this one dropped are\n"
    "                     named too (\"not in the package\")\n"
    "  --list             print the package's files and sizes (\"SIZE<tab>PATH\"),\n"
    "                     fetching only its manifests; takes no DESTINATION\n"
    "  --dry-run          print what a download into DESTINATION would fetch, by\n"
    "                     the installed state kept for it (\"FETCH<tab>SIZE<tab>PATH\";\n"
    "                     FETCH is at most what it fetches: chunks found in place\n"
    "                     are kept too); makes and writes nothing. With --json, one\n"
    "                     {\"type\":\"plan\",\"versionId\",\"totalBytes\",\"files\":[...]}\n"
    "  --repair           download, but check every byte of every file, also of\n"
    "                     files whose stamp says they are unchanged\n"
    "  --host HOST[:PORT][/PATH]\n"
    "                     the manifest host (default: the build's, see README),\n"
    "                     also as http://... or https://...; the manifests and node\n"
    "                     lists are below PATH\n"
    "  --geolocation URL  the geolocation endpoint (default: OMBRIX_GEOLOCATION_URL,\n"
    "                     else the build's)\n"
    "  --retry N          retry a network or disk-full error N times (default 5,\n"
    "                     0: never), continuing where the download stopped; the\n"
    "                     30 s the manifests may take (see Waits) are not renewed\n"
    "  --max-connections N\n"
    "                     at most N requests at once to one content node (default\n"
    "                     8, 1-64); a node that answers 503 or 429 gets fewer, down\n"
    "                     to what it last served, and rests for its Retry-After\n"
    "  --retry-wait S     seconds before the first retry (default 1), doubled\n"
    "                     before each next one, up to an hour\n"
    "  --limit-rate RATE  receive at most RATE bytes per second, all requests\n"
    "                     together (500k, 2M: k, M and G are 1024, 1024² and 1024³)\n"
    "  --connect-timeout S\n"
    "                     at most S seconds (1-3600) to connect to any host: the\n"
    "                     manifest host, the content nodes, the geolocation and\n"
    "                     analytics endpoints (default: 10 s for the manifests, 3\n"
    "                     to 15 s for a content node as it has served)\n"
    "  --max-time S       stop the whole run after S seconds, retries and their\n"
    "                     waits included (exit status 22); the next run continues\n"
    "                     where it stopped\n"
    "  --json             print the final status as one JSON object on stdout\n"
    "  --json-progress    print one JSON object per progress step on stdout\n"
    "  --no-analytics     post no analytics document (as DO_NOT_TRACK=1 does)\n"
    "  --analytics-events URL, --analytics-transfers URL\n"
    "                     where analytics documents go (default:\n"
    "                     OMBRIX_ANALYTICS_EVENTS_URL and ..._TRANSFERS_URL, else\n"
    "                     the build's)\n"
    "  --quiet, -q        no progress and no success line; errors are still shown\n"
    "  --help, -h         this text\n"
    "  --version, -V      the version\n"
    "\n"
    "Analytics: a download posts analytics documents (partner, package, version,\n"
    "versions of ombrix and the system, event and error counts, per-node statistics,\n"
    "bytes and duration; no file names) to the build's analytics endpoints, and\n"
    "every run asks the geolocation endpoint for the country of the caller's\n"
    "address. --no-analytics, or DO_NOT_TRACK set to anything but \"\" or \"0\", turns\n"
    "the documents off; the geolocation is still asked for, since the\n"
    "geofence of a package needs the country. --verify posts nothing.\n"
    "\n"
    "https: a build made with OMBRIX_USE_HTTPS, or OMBRIX_HTTPS=1 (true, yes, on; 0,\n"
    "false, no, off keep the build's choice), reaches every host over https and\n"
    "follows no redirect to plain http. OMBRIX_CA_BUNDLE=<PEM file> adds CAs to the\n"
    "system's store.\n"
    "\n"
    "Waits: a request for a manifest, signature, node list or the geolocation that\n"
    "gets less than 1 kB/s for 10 s is given up and tried again, and the manifests,\n"
    "their signatures and the node list may take 30 s in all, over every try and\n"
    "every --retry: a manifest host that hangs or trickles ends the run within\n"
    "about half a minute (network, 2). A content node that sends too slowly for a\n"
    "few seconds loses the chunk to another node, and a node that stalls on one\n"
    "file holds at most that file's share of the requests: the other files go on.\n"
    "\n"
    "Progress goes to stderr: a redrawn line that fits the terminal's width (colour\n"
    "unless NO_COLOR is set), a line per 10 % otherwise and with TERM=dumb. Bytes\n"
    "count as they arrive; while some are not yet checked the line says how many\n"
    "are (\"1.2 MB of 9.0 MB (0 kB verified)\"). After\n"
    "5 s without progress it says what it waits for (\"waiting for the manifests\n"
    "from HOST (12 s)\", or for the content nodes); not with --quiet, --json or\n"
    "--json-progress. Errors name what failed and where, and what to do next.\n"
    "\n"
    "Exit status: 0 complete (or verified), 1-10 the transfer's error: 1 content\n"
    "unavailable, 2 network, 3 out of memory, 4 insufficient space, 5 storage access,\n"
    "6 checksum mismatch (also: a file that fails --verify), 7 storage write, 8 bad\n"
    "request, 9 internal, 10 not offered in this country; 20 interrupted;\n"
    "21 DESTINATION is in use by another run (it holds the folder's lock); 22\n"
    "--max-time passed; 64 bad\n"
    "arguments, a bad OMBRIX_HTTPS, OMBRIX_CA_BUNDLE or endpoint variable, or a\n"
    "set-user-ID start (ombrix-get refuses to run so).\n"
    "\n"
    "--json prints {\"type\":\"result\", ...} with the status: numbers as numbers, null\n"
    "for what is not known, \"fetchedBytes\" received in this run beside\n"
    "\"totalBytes\", \"errorCause\" the cause of an error, \"failedFiles\" the files\n"
    "--verify found bad ([{\"path\",\"problem\": missing|unreadable|size|mismatch|extra,\n"
    "\"detail\"}]). --json-progress prints\n"
    "{\"type\":\"progress\",\"state\":..,\"transferredBytes\":..,\"verifiedBytes\":..,\n"
    "\"totalBytes\":..,\"bytesPerSecond\":..,\"secondsRemaining\":..} at most ten\n"
    "times a second: transferredBytes counts bytes as they arrive, verifiedBytes\n"
    "those whose chunk checked out.\n";

// Exit statuses above the transfer errors' 1 to 10, so a script can tell an interruption, a busy
// folder or a usage error from a failed transfer.
constexpr int kInterrupted = 20;
constexpr int kDestinationBusy = 21;
constexpr int kUsageError = 64;

// Returned by both Run and Plan when --max-time stops an unfinished run.
constexpr int kTimedOut = 22;

// Blocks SIGINT and SIGTERM in this thread and every thread made after, and
// cancels `cancel` when one comes; a thread of its own waits for them.
class SignalCancel {
 public:
  // The mask is set before the waiter thread starts, so the waiter and every later thread inherit
  // it; sigwait only receives signals that are blocked this way.
  SignalCancel() {
    sigemptyset(&signals);
    // SIGUSR1 is blocked too: it is only the destructor's way to wake the waiter, and if it were
    // unblocked its default action would end the process.
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Captures this; the object must outlive the thread, which the join in the destructor ensures.
    waiter = std::thread([this] {
      int signal = 0;
      // Each further Ctrl-C or SIGTERM cancels again, which the loop allows; the loop ends once
      // `ending` is set or sigwait fails.
      while (::sigwait(&signals, &signal) == 0 && !ending) {
        // SIGUSR1 never cancels, whether the destructor or another process sent it.
        if (signal != SIGUSR1) cancel.Cancel();
      }
    });
  }
  // `ending` is set before the wake-up, so the waiter, woken by SIGUSR1, sees it and leaves the
  // loop, and join then returns.
  ~SignalCancel() {
    ending = true;
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
  }
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

  // Handed to RunTransfer; only the waiter thread cancels it.
  ombrix::RunCancel cancel;

 private:
  // SIGINT, SIGTERM and SIGUSR1; read by the waiter thread for as long as it runs.
  sigset_t signals;
  std::atomic<bool> ending{false};
  std::thread waiter;
};

// Indexed by the state's numeric value, so the array must list the states in their enum order; a
// value past its end reads "Unknown".
const char* StateName(ombrix::TransferState state) {
  static const char* const names[] = {"Unknown",     "Initializing", "InitializingPaused",
                                      "Initialized", "Transferring", "TransferringPaused",
                                      "Suspended",   "Complete",     "Canceled"};
  const auto index = static_cast<std::size_t>(state);
  return index < std::size(names) ? names[index] : "Unknown";
}

// Indexed by the error's numeric value, which is also the exit status Run returns: "Network" at
// index 2 matches exit status 2. A value past the end reads "Internal".
const char* ErrorName(ombrix::TransferError error) {
  static const char* const names[] = {
      "None",          "ContentUnavailable", "Network",      "OutOfMemory", "InsufficientSpace",
      "StorageAccess", "ChecksumMismatch",   "StorageWrite", "BadRequest",  "Internal",
      "Geofence"};
  const auto index = static_cast<std::size_t>(error);
  return index < std::size(names) ? names[index] : "Internal";
}

// One JSON object on one line, members in the order added: strings as the transfer
// records write them (UTF-8 kept), numbers as numbers, the placeholder "?" of an
// unknown text as null.
class JsonLine {
 public:
  // A value equal to kUnsetText becomes JSON null; any other text, even an empty one, becomes a
  // string.
  JsonLine& Text(const char* key, const std::string& value) {
    Key(key);
    if (value == ombrix::kUnsetText) {
      out += "null";
    } else {
      ombrix::AppendRecordJsonString(value, out);
    }
    return *this;
  }
  JsonLine& Number(const char* key, std::uint64_t value) { return Raw(key, std::to_string(value)); }
  // Three decimals, so 1.23456 gives 1.235; it is written bare, so the value is a JSON number.
  JsonLine& Seconds(const char* key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return Raw(key, text);
  }
  // A count that is negative while unknown.
  JsonLine& Estimate(const char* key, std::int64_t value) {
    // -1 gives null and 42 gives 42.
    return Raw(key, value < 0 ? "null" : std::to_string(value));
  }
  JsonLine& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  // An array of the objects `lines` hold, each as End made it.
  JsonLine& Objects(const char* key, const std::vector<std::string>& lines) {
    std::string array = "[";
    // Each line ends in "}\n" from End, and dropping its last character keeps the object but loses
    // the newline. A comma goes before every object after the first, since "[" alone has size 1;
    // two lines give [{...},{...}].
    for (const std::string& line : lines) array += (array.size() > 1 ? "," : "") + line.substr(0, line.size() - 1);
    return Raw(key, array + "]");
  }
  // Returns the object and a newline, the form Objects expects of each element; out itself is left
  // unchanged.
  std::string End() { return out + "}\n"; }

 private:
  JsonLine& Raw(const char* key, const std::string& value) {
    Key(key);
    out += value;
    return *this;
  }
  void Key(const char* key) {
    // Puts a comma before every member except the first, which is added while out is still "{".
    out += out.size() == 1 ? "" : ",";
    ombrix::AppendRecordJsonString(key, out);
    out += ':';
  }
  // Starts open, so Key can tell the first member by out's size of 1.
  std::string out = "{";
};

// NotInPackage is written "extra", the word --json documents. Mismatch breaks out of the switch to
// the return after it, which also covers any value the switch does not name.
const char* ProblemName(ombrix::FailedFile::Problem problem) {
  switch (problem) {
    case ombrix::FailedFile::Problem::Missing:
      return "missing";
    case ombrix::FailedFile::Problem::Unreadable:
      return "unreadable";
    case ombrix::FailedFile::Problem::Size:
      return "size";
    case ombrix::FailedFile::Problem::NotInPackage:
      return "extra";
    case ombrix::FailedFile::Problem::Mismatch:
      break;
  }
  return "mismatch";
}

// Builds the --json result object. Each failed file becomes its own JsonLine and is embedded by
// Objects. Causes and details pass through RedactUserInfo first, and an empty transfer id, cause
// or run becomes null through kUnsetText. errorCode stays the error's number even when the exit
// status is 20 or 22.
std::string JsonStatus(const ombrix::TransferStatus& status, double seconds, bool checkedByKey) {
  std::vector<std::string> failedFiles;
  for (const ombrix::FailedFile& file : status.failedFiles) {
    failedFiles.push_back(JsonLine()
                              .Text("path", file.path)
                              .Text("problem", ProblemName(file.problem))
                              .Text("detail", ombrix::RedactUserInfo(file.detail))
                              .End());
  }
  JsonLine line;
  line.Text("type", "result")
      .Text("transferId", status.transferId.empty() ? ombrix::kUnsetText : status.transferId)
      .Text("partnerId", status.partnerId)
      .Text("packageId", status.packageId)
      .Text("versionId", status.versionId)
      .Text("destPath", status.destPath)
      .Text("state", StateName(status.state))
      .Text("error", ErrorName(status.error))
      .Number("errorCode", static_cast<std::uint64_t>(status.error))
      .Text("errorCause", status.errorCause.empty() ? ombrix::kUnsetText : ombrix::RedactUserInfo(status.errorCause))
      .Objects("failedFiles", failedFiles)
      .Text("run", status.run.empty() ? ombrix::kUnsetText : status.run)
      .Number("totalBytes", status.totalBytes)
      .Number("verifiedBytes", status.verifiedBytes)
      .Number("fetchedBytes", status.receivedBytes)
      .Seconds("seconds", seconds)
      .Bool("signed", checkedByKey);
  return line.End();
}

// Builds the --json-progress object, one for each Show that passes its 100 ms limit;
// transferredBytes is never below verifiedBytes because the larger of the two is written.
std::string JsonProgress(const ombrix::TransferStatus& status) {
  JsonLine line;
  line.Text("type", "progress")
      .Text("state", StateName(status.state))
      .Number("transferredBytes", std::max(status.transferredBytes, status.verifiedBytes))
      .Number("verifiedBytes", status.verifiedBytes)
      .Number("totalBytes", status.totalBytes)
      .Number("fetchedBytes", status.receivedBytes)
      .Number("bytesPerSecond", status.bytesPerSecond)
      .Estimate("secondsRemaining", status.secondsRemaining);
  return line.End();
}

// Decimal units as the progress line shows them: 12 gives "0 kB", 1500000 gives "1.5 MB" and
// 2500000000 gives "2.50 GB".
std::string Size(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  } else if (bytes < 1000ull * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

// 3725 gives "1h02m left", 125 gives "2m05s left" and 42 gives "42s left"; a negative count, an
// unknown estimate, gives "", which FitProgressLine skips.
std::string Remaining(std::int32_t seconds) {
  if (seconds < 0) return "";
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%dh%02dm left", seconds / 3600, seconds % 3600 / 60);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%dm%02ds left", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%ds left", seconds);
  }
  return text;
}

// The columns of the terminal on stderr: its window size, else COLUMNS, else 80.
int TerminalColumns(const ombrix::Environment& environment) {
  // Asks descriptor 2, stderr, where the progress is drawn; a window size of 0 columns falls
  // through to COLUMNS.
  struct winsize size {};
  if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const auto columns = environment.Get("COLUMNS");
  // A COLUMNS value that is not a positive number, such as "abc" giving 0, leaves 80.
  const int value = columns ? std::atoi(columns->c_str()) : 0;
  return value > 0 ? value : 80;
}

// The progress line in at most `columns` - 1 characters, so that the terminal
// never wraps it (a wrapped line leaves a stale copy at every redraw): the bar
// shrinks first, then the figures go from the right.
std::string FitProgressLine(int percent, const std::vector<std::string>& figures, int columns, bool colour) {
  // The room is columns - 1 and at least 1: 80 columns leave 79 characters.
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
  std::string text = std::to_string(percent) + "%";
  for (const std::string& figure : figures) {
    if (figure.empty()) continue;
    // The first figure that does not fit ends the loop, so later figures are dropped even when
    // they are shorter: the order of the figures is their priority.
    if (text.size() + 2 + figure.size() > room) break;
    text += "  " + figure;
  }
  constexpr std::size_t kMinBar = 10, kMaxBar = 30;
  // The bar needs its two brackets, the space after it and at least 10 cells; without room for all
  // of those, the text alone is shown, cut to the room.
  if (text.size() + 3 + kMinBar > room) return text.substr(0, room);
  // For example, a room of 79 and a 40-character text leave 36, so the bar is 30 cells wide; at 42
  // % it fills 42 × 30 / 100 = 12 of them.
  const std::size_t width = std::min(kMaxBar, room - text.size() - 3);
  const std::size_t filled = static_cast<std::size_t>(percent) * width / 100;
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
  // The colour codes take no columns on screen, so they are left out of the width sums above.
  if (colour) bar = "\033[32m" + bar + "\033[0m";
  return bar + " " + text;
}

// What a transfer in `status` waits for, for a person: the manifest host while it
// initializes, the content nodes while bytes are missing; empty otherwise.
std::string AwaitedBy(const ombrix::TransferStatus& status, const std::string& manifestHost) {
  // Any error hides the wait, so a failing transfer is never shown as still waiting.
  if (status.error != ombrix::TransferError::None) return "";
  if (status.state == ombrix::TransferState::Initializing) return "the manifests from " + manifestHost;
  if (status.state == ombrix::TransferState::Transferring && status.verifiedBytes < status.totalBytes) {
    return "the content nodes";
  }
  return "";
}

// Redrawn at most ten times a second on a terminal; a line per 10 % otherwise
// and on a dumb terminal; a JSON object at most ten times a second on stdout
// with --json-progress. In text, a transfer that has made no progress for
// kQuietSeconds says what it waits for and since when: redrawn on a terminal,
// otherwise a line after 5 s, 10 s, 20 s, ... of waiting.
class Progress {
 public:
  // None shows nothing, Text draws on stderr, and Json prints objects on stdout.
  enum class Mode { None, Text, Json };
  static constexpr int kQuietSeconds = 5;

  // terminal needs stderr to be a terminal and TERM to be other than "dumb"; colour also needs
  // NO_COLOR to be absent from the environment.
  Progress(Mode mode, const ombrix::Environment& environment, std::string manifestHost)
      : mode(mode),
        environment(environment),
        manifestHost(std::move(manifestHost)),
        terminal(::isatty(2) != 0 && environment.Get("TERM").value_or("") != "dumb"),
        colour(terminal && !environment.Get("NO_COLOR")) {}

  void Show(const ombrix::TransferStatus& status, bool last = false) {
    if (mode == Mode::None) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one draw per 100 ms, but the final call (last) always draws, so the end state is
    // shown whatever the timing. drawnAt starts at the clock's epoch, so the first call draws too.
    if (!last && now - drawnAt < std::chrono::milliseconds(100)) return;
    drawnAt = now;
    if (mode == Mode::Json) {
      std::cout << JsonProgress(status) << std::flush;
      return;
    }
    // Waited must see every text-mode call that gets this far, since it detects movement by
    // comparing each status with the one before.
    const int waited = Waited(status, now);
    // The final draw shows no wait, and no wait is named before kQuietSeconds of standing still.
    const std::string awaited = last || waited < kQuietSeconds ? "" : AwaitedBy(status, manifestHost);
    const std::string waiting = awaited.empty() ? "" : "waiting for " + awaited + " (" + std::to_string(waited) + " s)";
    // Off a terminal, a wait line is printed when the wait reaches nextWaitLine, and the limit
    // then doubles from the wait shown. With frequent calls this prints lines at 5 s, 10 s, 20 s
    // and 40 s.
    if (!terminal && !waiting.empty() && waited >= nextWaitLine) {
      nextWaitLine = 2 * waited;
      std::cerr << "ombrix-get: " << waiting << "\n";
    }
    // With no total yet, as while the manifests load, no percent can be drawn: only the wait is
    // shown, only on a terminal, and cut to the width so it never wraps.
    if (status.totalBytes == 0) {
      if (terminal && !waiting.empty()) Draw(waiting.substr(0, static_cast<std::size_t>(Columns() - 1)));
      return;
    }
    // Bytes count as they arrive; until their chunks are checked the line says how
    // much of it is verified.
    const int percent = ombrix::ProgressPercent(status);
    // Bytes found in place may be verified without arriving, so the larger count is taken as what
    // is there.
    const std::uint64_t arrived = std::max(status.transferredBytes, status.verifiedBytes);
    const std::string verified =
        status.verifiedBytes < arrived ? " (" + Size(status.verifiedBytes) + " verified)" : "";
    if (!terminal) {
      // printedDecile starts at -1, so the first call prints even at 0 %; after that there is one
      // line per 10 %. For example, 37 % after 29 % prints one line, "37% of ...".
      if (percent / 10 > printedDecile) {
        printedDecile = percent / 10;
        std::cerr << percent << "% of " << Size(status.totalBytes) << verified << "\n";
      }
      return;
    }
    // Order is priority for FitProgressLine: the sizes come first, then the speed and time left,
    // or the wait in their place while waiting.
    std::vector<std::string> figures = {Size(arrived) + " of " + Size(status.totalBytes) + verified};
    if (waiting.empty()) {
      figures.push_back(Size(status.bytesPerSecond) + "/s");
      figures.push_back(Remaining(status.secondsRemaining));
    } else {
      figures.push_back(waiting);
    }
    Draw(FitProgressLine(percent, figures, Columns(), colour));
  }

  // Ends a redrawn line, so that the next message starts on its own line; the
  // wait shown next counts from here (a retry starts afresh).
  void End() {
    // A newline is written only after a redrawn line; a run that drew nothing leaves stderr as it
    // was.
    if (drawn) std::cerr << "\n";
    drawn = false;
    // Forgetting the last mark makes the next Waited start at zero.
    seen.reset();
  }

 private:
  // Whole seconds since the transfer last moved (its state or a byte count).
  int Waited(const ombrix::TransferStatus& status, std::chrono::steady_clock::time_point now) {
    // Any change of state, received bytes or verified bytes counts as movement and resets both the
    // clock and the wait-line limit.
    const Mark mark{status.state, status.receivedBytes, status.verifiedBytes};
    if (!seen || *seen != mark) {
      seen = mark;
      movedAt = now;
      nextWaitLine = kQuietSeconds;
    }
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - movedAt).count());
  }
  int Columns() const { return TerminalColumns(environment); }
  // Carriage return, then erase to end of line: the cursor goes back to column 0, and a shorter
  // line leaves no tail of the longer one before it.
  void Draw(const std::string& line) {
    std::cerr << "\r\033[K" << line << std::flush;
    drawn = true;
  }

  struct Mark {
    ombrix::TransferState state;
    std::uint64_t receivedBytes, verifiedBytes;
    bool operator==(const Mark&) const = default;
  };

  const Mode mode;
  const ombrix::Environment& environment;
  const std::string manifestHost;
  const bool terminal;
  const bool colour;
  // Starts at -1 so that 0 % already prints a line.
  int printedDecile = -1;
  bool drawn = false;
  // The epoch value, far enough in the past that the first Show draws.
  std::chrono::steady_clock::time_point drawnAt{};
  std::optional<Mark> seen;
  std::chrono::steady_clock::time_point movedAt{};
  // The wait, in seconds, at which the next wait line is printed off a terminal.
  int nextWaitLine = kQuietSeconds;
};

// Holds everything the arguments say. words holds the positional arguments in order: partner,
// package, an optional version, then the destination unless --list is given.
struct Options {
  bool verify = false, repair = false, json = false, jsonProgress = false, quiet = false, noAnalytics = false;
  bool list = false, dryRun = false;
  // The defaults that the usage text states: 5 retries and a first wait of 1 s.
  unsigned retries = 5;
  double retryWait = 1;
  std::chrono::milliseconds maxTime{0};
  std::string analyticsEventsUrl, analyticsTransfersUrl, geolocationUrl;
  ombrix::TransferSettings settings;
  std::vector<std::string> words;
};

unsigned RetryCount(const std::string& text) {
  // Digits only and at most 4 of them, so stoul cannot fail: "00" gives 0, while "10000" and "-1"
  // are refused.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("--retry takes a count from 0 to 9999, not " + text);
  }
  return static_cast<unsigned>(std::stoul(text));
}

std::uint32_t MaxConnections(const std::string& text) {
  // At most three digits before stoul, so it cannot fail: "064" gives 64, while "0" and "65" are
  // refused.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) < 1 || std::stoul(text) > 64) {
    throw std::invalid_argument("--max-connections takes a count from 1 to 64, not " + text);
  }
  return static_cast<std::uint32_t>(std::stoul(text));
}

// Bytes per second as curl and wget take them: a count, "k", "M" or "G" after it
// for 1024, 1024² or 1024³ (either case); at least 1, at most 1 TiB/s.
std::uint64_t Rate(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && digits < 13 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string suffix = text.substr(digits);
  std::uint64_t unit = 1;
  if (suffix == "k" || suffix == "K") {
    unit = 1024;
  } else if (suffix == "m" || suffix == "M") {
    unit = 1024 * 1024;
  } else if (suffix == "g" || suffix == "G") {
    unit = 1024 * 1024 * 1024;
  } else if (!suffix.empty()) {
    // An unknown suffix, as in "1.5M" (suffix ".5M"), clears the digits, so the rate is 0 and is
    // refused below.
    digits = 0;
  }
  // "500k" gives 500 × 1024 = 512000 and "2M" gives 2097152; the cap is 1 TiB/s, 2^40.
  const std::uint64_t rate = digits == 0 ? 0 : std::stoull(text.substr(0, digits)) * unit;
  if (rate == 0 || rate > (1ull << 40)) {
    throw std::invalid_argument("--limit-rate takes bytes per second (1, 500k, 2M, ...), not " + text);
  }
  return rate;
}

// Seconds from `least` to `most`, decimals allowed.
double Seconds(const std::string& option, const std::string& text, double least, double most) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Refused: no number at all ("abc" leaves end at the start), text after the number ("5s"), and
  // any value outside the range; NaN fails the comparison too, so "nan" is refused.
  if (end == text.c_str() || *end != '\0' || !(value >= least && value <= most)) {
    std::ostringstream range;
    range << least << " to " << most;
    throw std::invalid_argument(option + " takes seconds from " + range.str() + ", not " + text);
  }
  return value;
}

// --opt=VALUE and --opt VALUE alike; a word after "--" is never an option. Returns
// nullopt when the run ends here (--help, --version).
std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  // The build's manifest host, unless --host replaces it.
  options.settings.manifestHost = ombrix::deployment::kManifestHost;
  bool onlyWords = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A word after "--", a word not starting with '-', or "-" alone is positional.
    if (onlyWords || word.size() < 2 || word[0] != '-') {
      options.words.push_back(word);
      continue;
    }
    if (word == "--") {
      onlyWords = true;
      continue;
    }
    std::optional<std::string> value;
    // Only a long option is split, at its first '=': "--host=a=b" gives the value "a=b", while
    // "-q=1" stays whole and is an unknown option.
    if (const auto equals = word.find('='); word.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
    }
    // Takes the '=' value, else the next argument, which it consumes even when it starts with '-';
    // an empty value, as in "--host=", is refused.
    const auto takeValue = [&] {
      if (!value && i + 1 < argc) value = argv[++i];
      if (!value || value->empty()) throw std::invalid_argument(word + " needs a value");
      return *value;
    };
    // A flag given with '=', as in "--json=1", is refused.
    const auto flag = [&](bool& target) {
      if (value) throw std::invalid_argument(word + " takes no value");
      target = true;
    };
    // --help and --version end the parse at once, so the words and options after them are not
    // checked.
    if (word == "--help" || word == "-h") {
      std::cout << kUsage;
      return std::nullopt;
    } else if (word == "--version" || word == "-V") {
      std::cout << "ombrix-get " << ombrix::kPlatformVersion << "\n";
      return std::nullopt;
    } else if (word == "--verify") {
      flag(options.verify);
    } else if (word == "--repair") {
      flag(options.repair);
    } else if (word == "--list") {
      flag(options.list);
    } else if (word == "--dry-run") {
      flag(options.dryRun);
    } else if (word == "--json") {
      flag(options.json);
    } else if (word == "--json-progress") {
      flag(options.jsonProgress);
    } else if (word == "--quiet" || word == "-q") {
      flag(options.quiet);
    } else if (word == "--no-analytics") {
      flag(options.noAnalytics);
    } else if (word == "--host") {
      options.settings.manifestHost = takeValue();
    } else if (word == "--geolocation") {
      options.geolocationUrl = takeValue();
    } else if (word == "--analytics-events") {
      options.analyticsEventsUrl = takeValue();
    } else if (word == "--analytics-transfers") {
      options.analyticsTransfersUrl = takeValue();
    } else if (word == "--retry") {
      options.retries = RetryCount(takeValue());
    } else if (word == "--retry-wait") {
      options.retryWait = Seconds(word, takeValue(), 0, 3600);
    } else if (word == "--max-time") {
      // Seconds become whole milliseconds: 2.5 gives 2500, and the least value, 0.001, gives 1.
      options.maxTime = std::chrono::milliseconds(std::llround(Seconds(word, takeValue(), 0.001, 999999) * 1000));
    } else if (word == "--limit-rate") {
      options.settings.maxBytesPerSecond = Rate(takeValue());
    } else if (word == "--connect-timeout") {
      // Rounded to whole seconds, so 2.4 gives 2; the range of 1 to 3600 keeps the result at least
      // 1.
      options.settings.connectTimeout = static_cast<std::uint32_t>(std::lround(Seconds(word, takeValue(), 1, 3600)));
    } else if (word == "--max-connections") {
      options.settings.maxConnectionsPerNode = MaxConnections(takeValue());
    } else {
      throw std::invalid_argument("unknown option " + word);
    }
  }
  // The flags add as 0 or 1, so any two of the three are refused.
  if (options.list + options.dryRun + options.verify > 1) {
    throw std::invalid_argument("--list, --dry-run and --verify go one at a time");
  }
  // A list needs no folder.
  const std::size_t least = options.list ? 2 : 3;
  if (options.words.size() != least && options.words.size() != least + 1) {
    throw std::invalid_argument(options.list ? "name PARTNER PACKAGE [VERSION]"
                                             : "name PARTNER PACKAGE [VERSION] DESTINATION");
  }
  // As the endpoint variables are: a password there would reach the work log.
  for (const auto& [name, url] : {std::pair<const char*, const std::string&>{"--geolocation", options.geolocationUrl},
                                  {"--analytics-events", options.analyticsEventsUrl},
                                  {"--analytics-transfers", options.analyticsTransfersUrl}}) {
    // An empty URL is left for ApplyEndpointVariables to fill, so only the URLs given are checked
    // here.
    if (!url.empty()) ombrix::CheckEndpointUrl(name, url);
  }
  return options;
}

// Bytes the file system holding `path` (or its nearest existing parent) has free
// for this user; nullopt when it cannot be asked.
std::optional<std::uint64_t> FreeBytes(std::filesystem::path path) {
  struct statvfs info {};
  // A path that does not exist yet fails statvfs, so its parents are tried until one exists; the
  // root has no relative path, so a failure there ends the walk.
  while (::statvfs(path.c_str(), &info) != 0) {
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
  // f_bavail counts the blocks an unprivileged user may use, in units of f_frsize.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// A text of the status as the terminal gets it: no user information of an
// address, no control character (it may come from a server, a manifest or a
// file name, and must not rewrite what the terminal shows).
std::string Shown(const std::string& text) { return ombrix::TerminalText(ombrix::RedactUserInfo(text)); }

// The two lines of a failed run: what failed and where, then what to do next.
std::string ErrorMessage(const ombrix::TransferStatus& status, bool verify, const std::string& destination) {
  using ombrix::TransferError;
  // Every text from the status passes through Shown before it reaches the terminal.
  const std::string cause = Shown(status.errorCause);
  std::string what, next;
  // Each branch sets what, the failure with its place, and usually next, the advice; an empty next
  // prints no second line.
  switch (status.error) {
    case TransferError::Network:
      what = cause.empty() ? "the network failed" : cause;
      next = "check the network and --host; the same command continues where this one stopped";
      break;
    case TransferError::ContentUnavailable:
      what = cause.empty() ? "the package is not available" : cause;
      // Only a 404 says the package or version is not there; a busy server, a
      // proxy that wants other credentials or a node without ranges say otherwise.
      if (cause.find("HTTP 404") != std::string::npos) {
        next = "check PARTNER, PACKAGE and VERSION (a 404 means the server has no such package or version)";
      } else if (cause.find("HTTP 407") != std::string::npos) {
        next = "check the proxy's user and password in http_proxy/https_proxy";
      } else if (cause.find("try again later") != std::string::npos) {
        next = "the same command continues where this one stopped";
      }
      break;
    case TransferError::InsufficientSpace: {
      // The bytes still missing: a total of 10 GB with 3 GB verified needs 7 GB; min keeps the
      // result at 0 rather than wrapping when verified exceeds total.
      const std::uint64_t needed = status.totalBytes - std::min(status.totalBytes, status.verifiedBytes);
      // Asked of the destination, or of its nearest existing parent.
      const auto free = FreeBytes(destination);
      what = destination + ": not enough space: " + std::to_string(needed) + " more bytes needed, " +
             (free ? std::to_string(*free) : std::string("an unknown number of")) + " bytes free";
      next = "free some space, then run the same command again";
      break;
    }
    case TransferError::StorageAccess:
    case TransferError::StorageWrite:
      what = destination + ": " + (cause.empty() ? "cannot be written" : cause);
      next = verify ? "check that DESTINATION is the folder the package was downloaded into"
                    : "choose a DESTINATION that is a folder you may write, or none yet";
      break;
    case TransferError::ChecksumMismatch:
      // With --verify's list of bad files, the count is given; each file also gets its own line
      // below.
      if (!status.failedFiles.empty()) {
        const std::size_t count = status.failedFiles.size();
        what = std::to_string(count) + (count == 1 ? " file does" : " files do") + " not match the package";
      } else {
        // "<file>: bytes a-b do not match their checksum", the file below the destination.
        what = cause.empty() ? destination : destination + "/" + cause;
      }
      next = verify ? "running the same command without --verify repairs them, fetching only the chunks that "
                      "are bad or missing"
                    : "run the same command again to fetch the bad chunks again";
      break;
    default:
      // Any other error shows its cause, else the error's name, with no advice line.
      what = cause.empty() ? std::string(ErrorName(status.error)) : cause;
      break;
  }
  std::string message;
  // A verdict line per bad file, as sha256sum -c writes them, with the reason.
  for (const ombrix::FailedFile& file : status.failedFiles) {
    // With destination "/d" and a missing "a.bin" this gives "/d/a.bin: FAILED (missing)".
    message += destination + "/" + Shown(file.path) + ": FAILED (" + Shown(file.detail) + ")\n";
  }
  // The last line names the error and its number, which is the exit status, as in "ombrix-get:
  // download failed: the network failed (Network, 2)".
  message += std::string("ombrix-get: ") + (verify ? "verification" : "download") + " failed: " + what + " (" +
             ErrorName(status.error) + ", " + std::to_string(static_cast<int>(status.error)) + ")\n";
  if (!next.empty()) message += "ombrix-get: " + next + "\n";
  return message;
}

// The destination folder `given` (absolute, normal), ready for the run: for a
// download made when missing and checked so that nobody else can change what
// lands there (file::posix::FindFolderOthersCanChange); for --verify only found.
// Its real path (links resolved): one folder, one spelling in records and
// messages. Prints why and returns nothing when it cannot be used.
std::optional<std::string> PrepareDestination(const std::string& given, bool verify) {
  std::error_code error;
  // Only a download makes the folder; for --verify, error stays clear here, and canonical fails
  // instead when the folder is missing.
  if (!verify) std::filesystem::create_directories(given, error);
  // canonical runs only after a successful create, and its own failure lands in the same error.
  const std::string real = error ? "" : std::filesystem::canonical(given, error).string();
  const char* failed = verify ? "verification failed" : "download failed";
  if (error) {
    std::cerr << "ombrix-get: " << failed << ": " << given << ": " << error.message() << " (StorageAccess, 5)\n"
              << "ombrix-get: choose a DESTINATION that is a folder you may write, or none yet\n";
    return std::nullopt;
  }
  // A verification writes nothing, so who else may write there is not checked.
  if (verify) return real;
  const auto refused = ombrix::file::posix::FindFolderOthersCanChange(real);
  // No folder on the path can be changed by others, so the real path is used.
  if (!refused) return real;
  std::cerr << "ombrix-get: " << failed << ": " << refused->folder << " " << refused->problem.why
            << " (StorageAccess, 5)\n"
            << "ombrix-get: another user could change what is downloaded into " << real << " before it is used; ";
  // An empty fix means no single command helps, so the advice is to choose another folder.
  if (refused->problem.fix.empty()) {
    std::cerr << "choose a DESTINATION of your own that only you can write (a missing one is made so)\n";
  } else {
    std::cerr << "to fix it, run: " << refused->problem.fix << "\n";
  }
  return std::nullopt;
}

// The lock of a destination: exclusive for a download, shared for --verify, on
// a lock file named by the folder's device and inode below the state folder's
// Farrowgate/Ombrix/locks (never in or beside the destination).
struct DestinationLock {
  // Held means the lock is taken; Busy means another run holds it; Failed means it could not be
  // tried or taken, and problem says why.
  enum class State { Held, Busy, Failed };
  DestinationLock(const std::string& destination, const ombrix::Environment& environment,
                  const ombrix::TransferSettings& settings, bool shared) {
    struct stat info {};
    // The locks folder sits beside the transfers folder, relative to the state folder: a
    // transfersFolder of "X/transfers" gives "X/locks".
    const std::string relative = (std::filesystem::path(settings.transfersFolder).parent_path() / "locks").string();
    const std::string stateFolder = ombrix::StateFolder(environment);
    const ombrix::file::posix::PrivateFolder folder = ombrix::file::posix::OpenStateFolders(stateFolder, relative);
    // If the state folder cannot be opened privately, state stays Failed and problem holds the
    // folder, its problem and the fixing command, if there is one.
    if (!folder) {
      problem = folder.refused() + " " + folder.problem().why +
                (folder.problem().fix.empty() ? "" : "; to fix it, run: " + folder.problem().fix);
      return;
    }
    // The device and inode name the lock, so every path that reaches this folder takes the same
    // one.
    if (::stat(destination.c_str(), &info) != 0) {
      problem = std::strerror(errno);
      return;
    }
    const std::string name = ombrix::file::posix::FolderLockName(info);
    path = ombrix::JoinPath(ombrix::JoinPath(stateFolder, relative), name);
    using Mode = ombrix::file::posix::LockFile::Mode;
    // The lock file is opened through the state folder's descriptor: shared for --verify,
    // exclusive for a download.
    lock.emplace(folder.fd(), name, shared ? Mode::Shared : Mode::Exclusive);
    if (lock->Problem() == 0) {
      state = State::Held;
    } else if (lock->Problem() == EWOULDBLOCK) {
      state = State::Busy;
    } else {
      // Any other errno leaves the state Failed, with the lock file's path and the system's text.
      problem = path + ": " + std::strerror(lock->Problem());
    }
  }

  // Failed until the lock is taken, so every early return above reads as Failed.
  State state = State::Failed;
  std::string path, problem;
  // Holds the lock for as long as this object lives; in Run, that is until Run returns.
  std::optional<ombrix::file::posix::LockFile> lock;
};

// The run's reports: progress as Progress shows it, a line per retry.
class CommandObserver : public ombrix::TransferObserver {
 public:
  CommandObserver(Progress& progress, const Options& options) : progress(progress), options(options) {}

  // Each progress report goes to Show, which drops any that arrive within 100 ms of the last draw.
  void OnProgress(const ombrix::TransferStatus& status) override { progress.Show(status); }
  void OnRetry(const ombrix::TransferStatus& status, unsigned retry, std::chrono::milliseconds wait) override {
    // The redrawn line ends before the retry line, and the wait after the retry counts from zero.
    progress.End();
    if (options.quiet) return;
    // The wait is shown in seconds: 2000 ms gives "2 s" and 1500 ms gives "1.5 s".
    std::cerr << "ombrix-get: " << (status.errorCause.empty() ? ErrorName(status.error) : Shown(status.errorCause))
              << "; retry " << retry << " of " << options.retries << " in " << wait.count() / 1000.0 << " s\n";
  }

 private:
  Progress& progress;
  const Options& options;
};

// The request of this run, but for its destination.
ombrix::TransferRequest RequestOf(const Options& options, const std::string& version) {
  ombrix::TransferRequest request;
  request.partnerId = options.words[0];
  request.packageId = options.words[1];
  // kUnsetText when no VERSION was given.
  request.versionId = version;
  request.verify = options.verify;
  // --list and --dry-run both ask for a dry run; Plan reads the plan from its result.
  request.dryRun = options.list || options.dryRun;
  request.retry.retries = options.retries;
  // Converts --retry-wait to milliseconds, so 1.5 gives 1500; maxWait is one hour, the same
  // ceiling as the --retry-wait range.
  request.retry.firstWait = std::chrono::milliseconds(std::llround(options.retryWait * 1000));
  request.retry.maxWait = std::chrono::hours(1);
  request.maxTime = options.maxTime;
  // Reading the status is cheap; a short interval notices the end soon.
  request.progressInterval = std::chrono::milliseconds(20);
  return request;
}

// --list and --dry-run: the package's files and sizes, and what a download into
// `destination` would fetch; on stdout, as a table or with --json one object.
int Plan(const Options& options, const std::string& version, const std::string& destination,
         const ombrix::TransferSettings& settings, const ombrix::ServiceEnvironment& serviceEnvironment) {
  // Ctrl-C while the manifests load cancels the plan too; SignalCancel is made before the service,
  // so the service's threads block the signals.
  SignalCancel signals;
  ombrix::TransferService service(settings, serviceEnvironment);
  ombrix::TransferRequest request = RequestOf(options, version);
  request.destPath = destination;
  // Mode None means a plan shows no progress; the observer still prints retries unless --quiet is
  // given.
  Progress progress(Progress::Mode::None, serviceEnvironment.environment, settings.manifestHost);
  CommandObserver observer(progress, options);
  const ombrix::RunResult result = ombrix::RunTransfer(service, request, observer, signals.cancel);
  const ombrix::TransferPlan& plan = result.plan;
  // Without a plan, cancellation gives 20 and --max-time gives 22; a failure without an error is
  // reported as Internal, and anything else gets its error's message and number.
  if (!plan.known) {
    if (result.canceled || result.timedOut) return result.canceled ? kInterrupted : kTimedOut;
    if (result.status.error == ombrix::TransferError::None) {
      std::cerr << "ombrix-get: no plan could be made for " << destination << " (Internal, 9)\n";
      return static_cast<int>(ombrix::TransferError::Internal);
    }
    std::cerr << ErrorMessage(result.status, false, destination);
    return static_cast<int>(result.status.error);
  }
  if (options.json) {
    std::vector<std::string> files;
    for (const ombrix::PlannedFile& file : plan.files) {
      JsonLine line;
      line.Text("path", file.path).Number("size", file.size);
      // fetchBytes appears only with --dry-run; --list prints sizes alone.
      if (options.dryRun) line.Number("fetchBytes", file.fetchBytes);
      files.push_back(line.End());
    }
    JsonLine line;
    line.Text("type", "plan").Text("versionId", plan.versionId).Number("totalBytes", plan.totalBytes);
    if (options.dryRun) line.Text("destPath", destination).Number("fetchBytes", plan.fetchBytes);
    std::cout << line.Objects("files", files).End();
    return 0;
  }
  for (const ombrix::PlannedFile& file : plan.files) {
    // The table goes to stdout as "FETCH<tab>SIZE<tab>PATH", or "SIZE<tab>PATH" for --list; the
    // summary goes to stderr so that stdout holds only the table.
    if (options.dryRun) std::cout << file.fetchBytes << "\t";
    std::cout << file.size << "\t" << Shown(file.path) << "\n";
  }
  if (!options.quiet) {
    std::cerr << "ombrix-get: version " << Shown(plan.versionId) << ": " << plan.files.size()
              << (plan.files.size() == 1 ? " file, " : " files, ") << plan.totalBytes << " bytes";
    if (options.dryRun) {
      std::cerr << "; a download into " << destination << " would fetch at most " << plan.fetchBytes << " of them";
    }
    std::cerr << "\n";
  }
  return 0;
}

int Run(int argc, char** argv) {
  // nullopt means --help or --version has already printed, which is a success.
  const std::optional<Options> parsed = ParseArguments(argc, argv);
  if (!parsed) return 0;
  // What this run makes (the destination, its folders and files) is writable by
  // the user alone, whatever the umask: a folder others could write would let
  // them swap what is downloaded, and the next run would refuse it.
  ::umask(::umask(0) | 022);
  const Options& options = *parsed;
  const std::vector<std::string>& words = options.words;
  const bool planning = options.list || options.dryRun;
  // The third word (the second with --list) is the version only when all the words are there: "P K
  // 1.0 /d" has one, and "P K /d" has none.
  const std::string version = words.size() == (options.list ? 3 : 4) ? words[2] : ombrix::kUnsetText;
  // absolute and lexically_normal turn a relative "d/../e/" into the working folder's "e/";
  // trailing slashes are trimmed below, except for "/" itself.
  std::error_code error;
  // A list plans into the root, which holds no record of the package: everything.
  std::string destination =
      options.list ? "/" : std::filesystem::absolute(words.back(), error).lexically_normal().string();
  // An empty result or a failing absolute() is a usage error, which main turns into exit 64.
  if (error || destination.empty()) throw std::invalid_argument("bad destination " + words.back());
  while (destination.size() > 1 && destination.back() == '/') destination.pop_back();

  // A verification of nothing is not a mismatch: said apart, before any request.
  if (options.verify && !std::filesystem::is_directory(destination, error)) {
    // is_directory also returns false when it fails, so an unreadable path is refused here too,
    // with StorageAccess's 5.
    std::cerr << "ombrix-get: verification failed: " << destination
              << ": not a folder, so nothing is installed there (StorageAccess, 5)\n"
              << "ombrix-get: run the same command without --verify to download the package there\n";
    return static_cast<int>(ombrix::TransferError::StorageAccess);
  }

  // Before any request: a bad switch, bundle or endpoint would fail every one of them.
  ombrix::http::CheckTransportEnvironment();
  try {
    // The host is only checked here; settings keep it as given.
    ombrix::ParseManifestHost(options.settings.manifestHost, ombrix::UrlScheme());
  } catch (const std::invalid_argument& e) {
    // Never echoed whole: a refused host may carry a password.
    throw std::invalid_argument("--host \"" + ombrix::RedactUserInfo(options.settings.manifestHost) + "\" " + e.what());
  }
  const ombrix::Environment environment = ombrix::Environment::Current();
  ombrix::TransferSettings settings = options.settings;
  ombrix::ServiceEnvironment serviceEnvironment;
  serviceEnvironment.environment = environment;
  serviceEnvironment.trustPolicy.requireExpiry = ombrix::deployment::kGetRequiresExpiry;
  // The endpoint variables fill the settings and the service environment; the --geolocation and
  // --analytics-* values set after this override them.
  ombrix::ApplyEndpointVariables(environment, settings, serviceEnvironment);
  if (!options.geolocationUrl.empty()) settings.geolocationUrl = options.geolocationUrl;
  // --repair turns off trust in installed stamps, so every byte is read.
  settings.trustInstalledStamps = !options.repair;
  if (!options.analyticsEventsUrl.empty()) serviceEnvironment.analyticsEventsUrl = options.analyticsEventsUrl;
  if (!options.analyticsTransfersUrl.empty()) {
    serviceEnvironment.analyticsTransfersUrl = options.analyticsTransfersUrl;
  }
  // A plan downloads nothing: no analytics either.
  serviceEnvironment.analytics = !options.noAnalytics && !planning;

  // A plan neither makes, checks nor locks the folder: weakly_canonical resolves the part that
  // exists and keeps a missing tail as written.
  if (planning) {
    // Nothing is made or locked: the folder is only looked at.
    destination = std::filesystem::weakly_canonical(destination, error).string();
    if (error) throw std::invalid_argument("bad destination " + words.back());
    return Plan(options, version, destination, settings, serviceEnvironment);
  }
  // Makes and checks the folder for a download and prints its own refusal, so only the status is
  // returned here.
  const std::optional<std::string> prepared = PrepareDestination(destination, options.verify);
  if (!prepared) return static_cast<int>(ombrix::TransferError::StorageAccess);
  // From here on, the real path, with links resolved, names the folder in locks, records and
  // messages.
  destination = *prepared;
  // One writer per folder, whatever path names it; --verify reads beside other
  // readers, and without a lock when none can be taken (a read-only state folder).
  const DestinationLock lock(destination, environment, settings, options.verify);
  // Busy ends the run with 21 before any request is made.
  if (lock.state == DestinationLock::State::Busy) {
    std::cerr << "ombrix-get: " << destination << " is in use by another run (it holds " << lock.path
              << "); wait for it to end\n";
    return kDestinationBusy;
  }
  // A failed lock stops a download with 5, but --verify goes on without one.
  if (lock.state == DestinationLock::State::Failed && !options.verify) {
    std::cerr << "ombrix-get: cannot lock " << destination << ": " << lock.problem << "\n";
    return static_cast<int>(ombrix::TransferError::StorageAccess);
  }

  // Ctrl-C and SIGTERM go to a thread of their own (every thread made after this
  // blocks them), which cancels the run: a signal handler may not.
  SignalCancel signals;
  // The service is made after SignalCancel, so any thread it starts blocks Ctrl-C and SIGTERM, and
  // only the waiter thread receives them.
  ombrix::TransferService service(settings, serviceEnvironment);
  // --json-progress takes precedence over --quiet and --json; apart from that, --quiet and --json
  // silence the text progress.
  Progress progress(options.jsonProgress            ? Progress::Mode::Json
                    : options.quiet || options.json ? Progress::Mode::None
                                                    : Progress::Mode::Text,
                    environment, settings.manifestHost);
  // What killed or failed runs into this destination left behind; with the lock
  // held (even shared) no live run holds it.
  if (lock.state == DestinationLock::State::Held) service.EraseStoredTransfers(destination);
  ombrix::TransferRequest request = RequestOf(options, version);
  request.destPath = destination;
  CommandObserver observer(progress, options);
  // The run's outcome: its status, the elapsed time, and whether it was cancelled or timed out.
  const ombrix::RunResult result = ombrix::RunTransfer(service, request, observer, signals.cancel);
  const ombrix::TransferStatus& status = result.status;
  // A final forced draw shows the end state, and the line is then ended before any message
  // follows.
  progress.Show(status, true);
  progress.End();
  const double seconds = std::chrono::duration<double>(result.elapsed).count();
  // By default the error's number is the exit status, so a Network error exits 2.
  int code = static_cast<int>(status.error);
  // A timeout that cut the run short exits 22, whatever the status says.
  if (result.timedOut && !result.Complete()) {
    code = kTimedOut;
    std::cerr << "ombrix-get: stopped after --max-time " << options.maxTime.count() / 1000.0
              << " s; run the same command again to continue\n";
  } else if (result.canceled && !result.Complete() && status.error == ombrix::TransferError::None) {
    // A run cancelled without an error of its own exits 20; a cancelled run that has an error
    // keeps that error's status.
    code = kInterrupted;
    std::cerr << "ombrix-get: interrupted; run the same command again to continue\n";
  } else if (code == 0 && !result.Complete()) {
    // No error but not complete either: this is reported as Internal, never as success.
    code = static_cast<int>(ombrix::TransferError::Internal);
  }
  // Every manifest is checked with the key when there is one, so a transfer that
  // got past its manifest was checked by it.
  const bool checkedByKey = serviceEnvironment.HasTrustKey();
  if (options.json) std::cout << JsonStatus(status, seconds, checkedByKey);
  // Interruption and timeout have already printed their own line, so ErrorMessage is skipped for
  // them.
  if (code != 0 && code != kInterrupted && code != kTimedOut) {
    std::cerr << ErrorMessage(status, options.verify, destination);
  }
  if (code != 0 && !options.verify) {
    // An update that fails leaves the installed version as it was (or, when it was
    // cut short while committing, finishes it here, without the network).
    const ombrix::InstalledVersion installed = service.GetInstalledVersion(words[0], words[1], destination);
    if (installed.state == ombrix::InstalledVersion::State::Complete && !options.quiet) {
      std::cerr << "ombrix-get: " << destination << " still holds version " << Shown(installed.versionId)
                << ", intact\n";
    } else if (installed.state == ombrix::InstalledVersion::State::Refused && !options.quiet) {
      std::cerr << "ombrix-get: the version installed in " << destination
                << " must not be used: " << Shown(installed.detail) << "\n";
    }
  }
  // The success line says whether a trust key checked the package; --json carries the same fact as
  // "signed".
  if (code == 0 && !options.quiet && !options.json) {
    std::cerr << "ombrix-get: " << (options.verify ? "verified " : "downloaded ") << destination
              << (checkedByKey ? " (signature checked)" : " (unsigned: no trust key checked it)") << "\n";
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A start that IsSecureExecution reports is refused before any argument is read, with exit
  // status 64.
  if (ombrix::IsSecureExecution()) {
    std::cerr << ombrix::SecureExecutionRefusal("ombrix-get") << "\n";
    return kUsageError;
  }
  try {
    return Run(argc, argv);
  } catch (const std::invalid_argument& e) {
    // Bad arguments and refused settings arrive as invalid_argument and exit 64, with a pointer to
    // --help.
    std::cerr << "ombrix-get: " << e.what() << " (see ombrix-get --help)\n";
    return kUsageError;
  } catch (const std::exception& e) {
    // Any other exception exits with Internal's 9.
    std::cerr << "ombrix-get: " << e.what() << "\n";
    return static_cast<int>(ombrix::TransferError::Internal);
  }
}
