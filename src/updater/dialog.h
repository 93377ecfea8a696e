// The progress dialog: the driver of the whole download. It optionally lets the user
// choose a language, runs the main and the skin package (each retried under the
// updater's policy), shows the main package's progress, and when both are
// complete launches the application and waits for it.
//
// An installed application always starts: when an update ends without its package
// (a final error, a suspended or cancelled transfer, the user's Cancel), the dialog
// launches the version the destinations hold installed, if the service vouches for
// both as complete, and says so and why. It ends with a message box instead when
// none is complete, when an installed copy fails its signature check, and for the
// errors that must stop any launch: a geofence refusal, a folder that is not
// private.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "file/filesystem.h"
#include "transfer/transfer_contract.h"
#include "updater/launch_options.h"
#include "updater/locale/simple_locale.h"
#include "service/transfer_run.h"
#include "updater/updater_messages.h"
#include "updater/window_host.h"

namespace ombrix::updater {

// How the dialog starts the application, makes its shortcut and logs what it did.
struct DialogLauncher {
  // Starts `run`, a "/"-separated path below the staging folder `folder`, with the
  // argument string and waits for it to exit; answers its status as a shell gives
  // it (the exit status, or 128 + the signal that ended it), nothing when it could
  // not be started or waited for. The launcher checks that nobody but the user can
  // change what it starts.
  std::function<std::optional<int>(const std::string& folder, const std::string& run, const std::string& arguments,
                                   bool elevate)>
      run;
  // Creates or replaces the shortcut `name` in `folder`, pointing at `target`; a
  // desktop shows it as `displayName`.
  std::function<bool(const std::string& folder, const std::string& name, const std::string& displayName,
                     const std::string& target)>
      createShortcut;
  // Records one line in the updater's log: an installed version started in place
  // of an update, or refused. Unset: nothing is logged.
  std::function<void(const std::string& line)> log;
  // Keeps the language the user chose, for the next start. Unset: not kept.
  std::function<void(const std::string& code)> rememberLanguage;
  // Where desktops look for the entries of applications
  // ($XDG_DATA_HOME/applications); the launch also puts one there, named after
  // the application. Empty: none.
  std::string applicationsFolder;
};

// How the dialog ended.
enum class DialogOutcome { Open, Launched, ErrorShown, Closed };

// How the updater retries what a retry can clear (the network, a full disk)
// before it falls back to the installed version: 3 retries after 2, 4 and 8 s.
RetryPolicy UpdaterRetryPolicy();

// Guarantees: the dialog ends once, by one launch, one error box or a close: after
// that later callbacks do nothing (no second box or launch, no transfer started);
// every file path it launches or creates lies below the staging folder. Each
// package runs as a TransferRun (its callbacks on that run's thread); a retry
// shows its wait in the window.
class Dialog : private WindowEvents {
 public:
  // Throws std::logic_error "Dialog::CreateSingleton called multiple times".
  static Dialog& CreateSingleton(std::unique_ptr<WindowHost> host, TransferContract& service,
                                 locale::SimpleLocale& locale, const LaunchOptions& options,
                                 const UpdaterMessages& messages, file::Filesystem& filesystem, DialogLauncher launcher,
                                 RetryPolicy retry = UpdaterRetryPolicy());
  // Throws std::logic_error "Dialog::GetSingleton called without CreateSingleton".
  static Dialog& GetSingleton();
  // Closes and destroys the dialog; the holder does this at program exit.
  static void DestroySingleton();

  ~Dialog() override;

  // Shows the window once and returns when it has ended.
  void RunModal() EXCLUDES(lock);
  void Close() EXCLUDES(lock);
  // The error's text; a storage error (access, write, space) also names `folder`.
  void ShowError(std::uint8_t kind, const std::string& folder = "");
  void ShowErrorBox(const std::string& text) EXCLUDES(lock);
  DialogOutcome Outcome() const EXCLUDES(lock);
  // The launched application's status once the outcome is Launched.
  std::optional<int> ApplicationStatus() const EXCLUDES(lock);

  // Cancels the runs still going and waits for their ends, including a launch
  // in progress on one of their threads.
  void StopRuns();

 private:
  // One package's run, reporting to the dialog.
  class PackageObserver : public TransferObserver {
   public:
    PackageObserver(Dialog& dialog, bool main) : dialog(dialog), main(main) {}
    void OnProgress(const TransferStatus& status) override;
    void OnRetry(const TransferStatus& status, unsigned retry, std::chrono::milliseconds wait) override;
    void OnEnd(const RunResult& result) override;

   private:
    Dialog& dialog;
    const bool main;
  };

  Dialog(std::unique_ptr<WindowHost> host, TransferContract& service, locale::SimpleLocale& locale,
         const LaunchOptions& options, const UpdaterMessages& messages, file::Filesystem& filesystem,
         DialogLauncher launcher, RetryPolicy retry);

  void OnProgress(const TransferStatus& status) EXCLUDES(lock);
  void OnRetry(const TransferStatus& status, std::chrono::milliseconds wait);
  void OnEnd(const TransferStatus& status, bool isMain);

  void OnInit() override EXCLUDES(lock);
  void OnOk() override;
  void UpdateTexts();
  void ShowLanguageChoice();
  void StartDownload();
  // The one way to end the dialog: true for the first caller while it is open,
  // who then ends it with EndWithBox, EndLaunched or Close.
  bool ClaimEnd() EXCLUDES(lock);
  void EndWithBox(const std::string& text) EXCLUDES(lock);
  // Launched with that status, or the launch-failed box without one.
  void EndLaunched(std::optional<int> status) EXCLUDES(lock);
  // Cancels both runs before anything starts from their folders (their files
  // stay, their records go).
  void StopTransfers() EXCLUDES(lock);
  // The claimed end of an update that did not bring both packages: launches what
  // the destinations hold installed, or shows `errorText` (nothing after the
  // user's Cancel). `cause` is the failure's detail for the log.
  void LaunchInstalled(const std::string& errorText, const std::string& cause, bool cancelled) EXCLUDES(lock);
  // Shows `statusText`, logs `logLine` (unless empty) and starts `run` with the
  // skin's run path; the application's status, or nothing when it could not be
  // launched.
  std::optional<int> Launch(const std::string& run, const std::string& skinRun, const std::string& statusText,
                            const std::string& logLine);
  void Log(const std::string& line) const;
  std::string ErrorText(TransferError error, const std::string& folder) const;
  // False once the dialog ends or its end was claimed; holds the lock only to read.
  bool IsOpen() const EXCLUDES(lock);
  std::string DisplayName() const;
  // The folder a package downloads into: the staging folder or the skin's folder.
  std::string DestinationOf(bool isMain) const;

  mutable Mutex lock;
  std::unique_ptr<WindowHost> host;
  TransferContract& service;
  file::Filesystem& filesystem;
  locale::SimpleLocale& locale;
  const LaunchOptions options;
  const UpdaterMessages& messages;
  DialogLauncher launcher;
  const RetryPolicy retry;
  bool started GUARDED_BY(lock) = false;
  bool window GUARDED_BY(lock) = false;
  DialogOutcome outcome GUARDED_BY(lock) = DialogOutcome::Open;
  bool endClaimed GUARDED_BY(lock) = false;
  std::optional<int> applicationStatus GUARDED_BY(lock);
  PackageObserver mainObserver{*this, true};
  PackageObserver skinObserver{*this, false};
  // Stop the runs from any thread.
  const RunCancel mainCancel;
  const RunCancel skinCancel;
  // Made on the window's thread, ended by StopRuns on it.
  std::unique_ptr<TransferRun> mainRun;
  std::unique_ptr<TransferRun> skinRun;
  // What a transfer that completed left installed in its destination.
  std::optional<InstalledVersion> mainCompleted GUARDED_BY(lock);
  std::optional<InstalledVersion> skinCompleted GUARDED_BY(lock);
};

// The file name (without ".desktop") of the application's desktop entry:
// "pellor-update-" and `displayName` in lower case, each run of characters other
// than letters and digits one "-" ("Pellor Update (Vesk)": "pellor-update-pellor-update-vesk").
std::string DesktopEntryName(const std::string& displayName);
// An absolute folder without "." or ".." components.
bool IsPlainAbsolutePath(const std::string& path);
// A relative path without "." or ".." components ("\" counts as a separator).
bool IsPlainRelativePath(const std::string& path);
// The path of `folder` below `root` ("" for `root` itself), or nothing when
// `folder` does not lie below `root`.
std::optional<std::string> PathBelow(const std::string& root, const std::string& folder);

}  // namespace ombrix::updater
