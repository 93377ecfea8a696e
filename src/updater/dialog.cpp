/*
 * Implements the update dialog: its process-wide singleton, the path checks, and the ending of an
 * update. The window host calls OnInit and OnOk on its thread. StartDownload checks that both
 * destinations lie below the temporary folder and makes one TransferRun per package, whose
 * observers call OnProgress, OnRetry and OnEnd from run threads. A launch or an error box follows
 * a successful ClaimEnd under `lock`, and every launch goes through Launch, which starts only a
 * plain relative run path inside a plain absolute staging folder.
 */
#include "updater/dialog.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>

namespace ombrix::updater {

namespace {

// Guards `singleton` for CreateSingleton, GetSingleton and DestroySingleton, which may run on
// different threads.
Mutex singletonLock;
std::unique_ptr<Dialog> singleton GUARDED_BY(singletonLock);

// Uses std::filesystem's operator/, so an absolute `name` replaces `folder` instead of being
// appended to it.
std::string Join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// The texts of an installed version started in place of an update: {1} the
// product, {2} its installed version, {3} why the update failed.
constexpr const char* kInstalledAfterFailure =
    "Starting the installed version {2} of {1}: it could not be updated. {3}";
constexpr const char* kInstalledAfterCancel = "Starting the installed version {2} of {1}: the update was cancelled.";
constexpr const char* kInstalledRefused = "The installed copy of {1} failed its signature check and was not started.";
// {1} the error's text, {2} the seconds until the next try (the first text for one).
constexpr const char* kRetryingInASecond = "{1} Trying again in 1 second.";
constexpr const char* kRetrying = "{1} Trying again in {2} seconds.";

// `pattern` with "{1}", "{2}", ... replaced by `values` in one pass, so that a
// value's own braces stay as they are.
std::string Fill(const std::string& pattern, std::initializer_list<std::string> values) {
  // One pass over the pattern, so a value that itself contains "{2}" is copied and never expanded.
  // Only single-digit placeholders exist: "{1}" maps to values[0].
  std::string result;
  for (std::size_t at = 0; at < pattern.size();) {
    // A non-digit such as "{x}", "{0}" or a number past the values gives an index of at least
    // values.size(), and the byte is then copied literally. With two values, "{3}" stays as it is.
    const std::size_t index = pattern.size() - at >= 3 && pattern[at] == '{' && pattern[at + 2] == '}'
                                  ? static_cast<std::size_t>(pattern[at + 1] - '1')
                                  : values.size();
    if (index < values.size()) {
      // Example: "{1} Trying again in {2} seconds." with {"Timed out.", "4"} gives "Timed out.
      // Trying again in 4 seconds."
      result += values.begin()[index];
      at += 3;
    } else {
      result += pattern[at++];
    }
  }
  return result;
}

bool HasOnlyPlainComponents(const std::string& path) {
  // Splits on both "/" and "\\". Empty components, as from a leading "/" or "a//b", are allowed.
  // Example: "/a/../b" yields "", "a", "..", and fails at "..".
  std::size_t start = 0;
  // "<=" also visits the component after the last separator, which is empty for a trailing
  // separator. Setting start to end + 1 past the size ends the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view component(path.data() + start, end - start);
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  // An embedded NUL is refused as well, because a path handed to the operating system would be cut
  // short there.
  return path.find('\0') == std::string::npos;
}

}  // namespace

// The prefix ends in '-', so leading punctuation in `displayName` adds no second dash. Example:
// "Vesk 2!" becomes "pellor-update-vesk-2" once the trailing dash is removed.
std::string DesktopEntryName(const std::string& displayName) {
  std::string name = "pellor-update-";
  for (const char c : displayName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Only ASCII capitals are lowered. Bytes of a multibyte UTF-8 character are all 0x80 or above
    // and pass through unchanged.
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if (plain || static_cast<unsigned char>(c) >= 0x80) {
      name += c;  // a name in another script stays as it is
    } else if (name.back() != '-') {
      name += '-';
    }
  }
  while (name.back() == '-') name.pop_back();
  return name;
}

bool IsPlainAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/' && HasOnlyPlainComponents(path);
}

bool IsPlainRelativePath(const std::string& path) {
  return !path.empty() && path.front() != '/' && path.front() != '\\' && HasOnlyPlainComponents(path);
}

// Both paths must be plain absolute paths, so ".." cannot lead out of `root`. The result may be
// handed to EnsurePrivateDirectories.
std::optional<std::string> PathBelow(const std::string& root, const std::string& folder) {
  if (!IsPlainAbsolutePath(root) || !IsPlainAbsolutePath(folder)) return std::nullopt;
  if (folder == root) return "";
  // The separator is added before the prefix test, so root "/tmp/x" does not claim "/tmp/xy".
  // "/tmp/x/stage" gives "stage", and "/tmp/x/" gives "".
  const std::string prefix = root.back() == '/' ? root : root + "/";
  if (folder.rfind(prefix, 0) != 0) return std::nullopt;
  return folder.substr(prefix.size());
}

RetryPolicy UpdaterRetryPolicy() {
  RetryPolicy policy;
  policy.retries = 3;
  policy.firstWait = std::chrono::seconds(2);
  policy.maxWait = std::chrono::seconds(8);
  return policy;
}

// Uses new rather than std::make_unique because the constructor is private.
Dialog& Dialog::CreateSingleton(std::unique_ptr<WindowHost> host, TransferContract& service,
                                locale::SimpleLocale& locale, const LaunchOptions& options,
                                const UpdaterMessages& messages, file::Filesystem& filesystem, DialogLauncher launcher,
                                RetryPolicy retry) {
  MutexLock held(singletonLock);
  // A second call throws instead of replacing a dialog whose runs and window may still be in use.
  if (singleton) throw std::logic_error("Dialog::CreateSingleton called multiple times");
  singleton.reset(
      new Dialog(std::move(host), service, locale, options, messages, filesystem, std::move(launcher), retry));
  return *singleton;
}

Dialog& Dialog::GetSingleton() {
  MutexLock held(singletonLock);
  if (!singleton) throw std::logic_error("Dialog::GetSingleton called without CreateSingleton");
  return *singleton;
}

// The dialog is moved out under the lock and destroyed after it is released. The destructor closes
// the window and waits for the runs, and the lock is not held during that wait. A GetSingleton
// call meanwhile throws.
void Dialog::DestroySingleton() {
  std::unique_ptr<Dialog> ending;
  {
    MutexLock held(singletonLock);
    ending = std::move(singleton);
  }
}

Dialog::Dialog(std::unique_ptr<WindowHost> host, TransferContract& service, locale::SimpleLocale& locale,
               const LaunchOptions& options, const UpdaterMessages& messages, file::Filesystem& filesystem,
               DialogLauncher launcher, RetryPolicy retry)
    : host(std::move(host)),
      service(service),
      filesystem(filesystem),
      locale(locale),
      options(options),
      messages(messages),
      launcher(std::move(launcher)),
      retry(retry) {
  // The locale outlives the dialog and its host; a language choice changes the host's
  // texts with the dialog's.
  this->host->SetTranslator([&locale](const std::string& text) { return locale.Translate(text); });
}

Dialog::~Dialog() {
  // Close comes first so a modal loop still showing is asked to end before the runs are awaited.
  Close();
  StopRuns();
}

void Dialog::StopRuns() {
  // Both runs are told to cancel before either is destroyed, so the skin run is already stopping
  // while the main run's end is awaited.
  mainCancel.Cancel();
  skinCancel.Cancel();
  mainRun.reset();
  skinRun.reset();
}

void Dialog::RunModal() {
  {
    MutexLock held(lock);
    // `started` makes RunModal effective once; a later call returns at once.
    if (started) return;
    started = true;
  }
  host->RunModal(*this);
  {
    MutexLock held(lock);
    // The window is gone, so Close and OnProgress no longer send to it.
    window = false;
  }
  // Closed by the user (Cancel, Ctrl+C) while the packages were on their way: the
  // update was stopped, not the application.
  if (mainRun && ClaimEnd()) LaunchInstalled("", "", true);
  MutexLock held(lock);
  // A launch still running on a run's thread ends the dialog itself.
  if (outcome == DialogOutcome::Open && !endClaimed) outcome = DialogOutcome::Closed;
}

void Dialog::Close() {
  {
    MutexLock held(lock);
    // The outcome is marked Closed even when no window is showing, so IsOpen turns false and later
    // callbacks do nothing.
    if (outcome == DialogOutcome::Open) outcome = DialogOutcome::Closed;
    // Clearing `window` under the lock means at most one EndModal is sent for each modal loop.
    if (!started || !window) return;
    window = false;
  }
  host->Send([this] { host->EndModal(); });
}

bool Dialog::IsOpen() const {
  MutexLock held(lock);
  return outcome == DialogOutcome::Open && !endClaimed;
}

DialogOutcome Dialog::Outcome() const {
  MutexLock held(lock);
  return outcome;
}

std::optional<int> Dialog::ApplicationStatus() const {
  MutexLock held(lock);
  return applicationStatus;
}

bool Dialog::ClaimEnd() {
  MutexLock held(lock);
  // Returns true to exactly one caller; every ending path checks it before showing a box or
  // launching.
  if (outcome != DialogOutcome::Open || endClaimed) return false;
  endClaimed = true;
  return true;
}

std::string Dialog::DestinationOf(bool isMain) const {
  // The skin folder depends on the locale's package ids, so a language chosen in OnOk changes
  // where the skin downloads to.
  return isMain ? options.stagingFolder : Join(options.skinBaseFolder, options.LocalizedSkinPackageIds(locale.GetName()));
}

std::string Dialog::DisplayName() const { return options.LocalizedDisplayName(locale.GetName()); }

std::string Dialog::ErrorText(TransferError error, const std::string& folder) const {
  // The message is looked up by the error's numeric value.
  std::string text = locale.Translate(messages.GetErrorText(static_cast<std::uint8_t>(error)));
  // A storage error is only actionable when the user knows where to look.
  if (!folder.empty() && (error == TransferError::StorageAccess || error == TransferError::StorageWrite ||
                          error == TransferError::InsufficientSpace)) {
    text += " " + locale.FormatRaw("Folder: {1}", folder);
  }
  return text;
}

void Dialog::ShowError(std::uint8_t kind, const std::string& folder) {
  ShowErrorBox(ErrorText(static_cast<TransferError>(kind), folder));
}

void Dialog::ShowErrorBox(const std::string& text) {
  if (ClaimEnd()) EndWithBox(text);  // one box, and none after a close or a launch
}

void Dialog::EndWithBox(const std::string& text) {
  {
    MutexLock held(lock);
    // Marked before the box is shown, so while the user reads it, progress and retry callbacks see
    // the dialog as no longer open.
    outcome = DialogOutcome::ErrorShown;
  }
  host->MessageBox(locale.Format(messages.GetErrorTitle(), DisplayName()), text);
  Close();
}

void Dialog::EndLaunched(std::optional<int> status) {
  // No status means the application could not be started, and that turns into the launch-failed
  // box.
  if (!status) {
    EndWithBox(locale.Format(messages.GetLaunchFailedText(), DisplayName()));
    return;
  }
  {
    MutexLock held(lock);
    outcome = DialogOutcome::Launched;
    applicationStatus = status;
  }
  Close();
}

void Dialog::Log(const std::string& line) const {
  if (launcher.log) launcher.log(line);
}

void Dialog::OnInit() {
  {
    MutexLock held(lock);
    // Set before any control is changed, so progress sent from a run thread reaches the window
    // only once it exists.
    window = true;
  }
  UpdateTexts();
  if (options.languages.empty()) {
    StartDownload();
  } else {
    ShowLanguageChoice();
  }
}

void Dialog::OnOk() {
  // Ignored after the download started or the dialog ended. A selection outside the list, such as
  // -1, keeps the current locale.
  if (mainRun || !IsOpen()) return;
  const int index = host->GetSelection();
  if (index >= 0 && static_cast<std::size_t>(index) < options.languages.size()) {
    const std::string& code = options.languages[static_cast<std::size_t>(index)].first;
    locale.SetLocale(code);
    if (launcher.rememberLanguage) launcher.rememberLanguage(code);
  }
  UpdateTexts();
  StartDownload();
}

void Dialog::UpdateTexts() {
  host->SetRightToLeft(locale.IsRightToLeft());
  host->SetTitle(locale.Format(messages.GetTitle(), DisplayName()));
  host->SetText(Control::StatusText, locale.FormatTimeRemaining(-1));
}

void Dialog::ShowLanguageChoice() {
  std::vector<std::string> names;
  // Defaults to the first entry when the current locale is not among the offered languages.
  int selected = 0;
  for (const auto& language : options.languages) {
    if (language.first == locale.GetName()) selected = static_cast<int>(names.size());
    names.push_back(language.second);
  }
  host->FillList(names, selected);
  for (Control shown : {Control::LanguageList, Control::OkButton, Control::LanguageLabel}) host->Show(shown, true);
  for (Control hidden : {Control::Progress, Control::StatusText}) host->Show(hidden, false);
}

void Dialog::StartDownload() {
  for (Control shown : {Control::Progress, Control::StatusText}) host->Show(shown, true);
  for (Control hidden : {Control::LanguageList, Control::OkButton, Control::LanguageLabel}) host->Show(hidden, false);
  // Like the staging folder, the skin's folder is private to the user.
  for (const bool isMain : {true, false}) {
    const std::string destination = DestinationOf(isMain);
    const std::optional<std::string> below = PathBelow(options.temporaryFolder, destination);
    if (!below || !filesystem.EnsurePrivateDirectories(options.temporaryFolder, *below)) {
      ShowError(static_cast<std::uint8_t>(TransferError::StorageAccess), destination);
      return;
    }
  }
  TransferRequest main{.partnerId = options.packagePartnerId,
                       .packageId = options.packageId,
                       .destPath = DestinationOf(true),
                       .retry = retry};
  TransferRequest skin{.partnerId = options.skinPartnerId,
                       .packageId = options.LocalizedSkinPackageIds(locale.GetName()),
                       .versionId = options.skinVersion,
                       .destPath = DestinationOf(false),
                       .retry = retry};
  mainRun = std::make_unique<TransferRun>(service, std::move(main), mainObserver, mainCancel);
  skinRun = std::make_unique<TransferRun>(service, std::move(skin), skinObserver, skinCancel);
}

void Dialog::PackageObserver::OnProgress(const TransferStatus& status) {
  // Only the main package moves the progress bar; the skin package's progress is not shown.
  if (main) dialog.OnProgress(status);
}

void Dialog::PackageObserver::OnRetry(const TransferStatus& status, unsigned, std::chrono::milliseconds wait) {
  // Retries of either package are shown, but the retry count is dropped.
  dialog.OnRetry(status, wait);
}

void Dialog::PackageObserver::OnEnd(const RunResult& result) { dialog.OnEnd(result.status, main); }

void Dialog::OnProgress(const TransferStatus& status) {
  {
    MutexLock held(lock);
    if (!started || !window || outcome != DialogOutcome::Open || endClaimed) return;
  }
  // A status that has ended or carries an error is left to OnEnd.
  if (status.state != TransferState::Transferring || status.error != TransferError::None) return;
  const int percent = ProgressPercent(status);
  const std::string remaining = locale.FormatTimeRemaining(status.secondsRemaining);
  host->Send([&] {
    host->SetProgress(percent);
    host->SetText(Control::StatusText, remaining);
  });
}

void Dialog::OnRetry(const TransferStatus& status, std::chrono::milliseconds wait) {
  if (!IsOpen()) return;
  // Rounds up: 1500 ms shows "2 seconds", while 800 ms or 0 uses the one-second text.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  const std::string text = Fill(locale.Translate(seconds <= 1 ? kRetryingInASecond : kRetrying),
                                {ErrorText(status.error, ""), std::to_string(seconds)});
  host->Send([&] { host->SetText(Control::StatusText, text); });
}

void Dialog::OnEnd(const TransferStatus& status, bool isMain) {
  if (!IsOpen()) return;
  if (status.error == TransferError::None && status.state == TransferState::Complete) {
    std::string mainRun, skinRun;
    {
      MutexLock held(lock);
      (isMain ? mainCompleted : skinCompleted) =
          InstalledVersion{InstalledVersion::State::Complete, status.versionId, status.run, ""};
      if (!mainCompleted || !skinCompleted) return;
      mainRun = mainCompleted->run;
      skinRun = skinCompleted->run;
    }
    // The claim comes after recording, so a close or error that has already ended the dialog
    // prevents the launch.
    if (!ClaimEnd()) return;
    StopTransfers();
    EndLaunched(Launch(mainRun, skinRun, locale.Format(messages.GetLaunchingText(), DisplayName()), ""));
    return;
  }
  // Suspended, cancelled or gone without an error: nothing more will come.
  const TransferError error = status.error != TransferError::None ? status.error : TransferError::Internal;
  const std::string text = ErrorText(error, DestinationOf(isMain));
  if (!ClaimEnd()) return;
  // A geofence holds for the installed copy as much as for the update. An error a
  // retry could clear was retried under the policy; still there, it ends this
  // update like any other.
  if (error == TransferError::Geofence) {
    EndWithBox(text);
    return;
  }
  // Every other failure falls back to the installed version.
  LaunchInstalled(text, status.errorCause, false);
}

void Dialog::StopTransfers() {
  // When Cancel returns the service writes nothing more where the installed copy
  // is checked and started; each run erases its transfer's record as it ends.
  mainCancel.Cancel();
  skinCancel.Cancel();
}

void Dialog::LaunchInstalled(const std::string& errorText, const std::string& cause, bool cancelled) {
  StopTransfers();
  std::optional<InstalledVersion> main, skin;
  {
    MutexLock held(lock);
    // A package that completed during this update counts as installed without asking the service.
    main = mainCompleted;
    skin = skinCompleted;
  }
  if (!main) main = service.GetInstalledVersion(options.packagePartnerId, options.packageId, options.stagingFolder);
  // The skin is considered only when the main package is complete, so an incomplete main package
  // leads to the box or the close below.
  if (main->state != InstalledVersion::State::Complete) {
    skin.reset();
  } else if (!skin) {
    skin = service.GetInstalledVersion(options.skinPartnerId, options.LocalizedSkinPackageIds(locale.GetName()),
                                       DestinationOf(false));
  }
  const std::string product = locale.Translate(DisplayName());
  for (const std::optional<InstalledVersion>& installed : {main, skin}) {
    // Checks both, main first. A refused copy ends with a box even when the other copy is
    // complete. After the user's Cancel, only the refusal is shown.
    if (!installed || installed->state != InstalledVersion::State::Refused) continue;
    std::string refused = Fill(locale.Translate(kInstalledRefused), {product});
    if (!installed->detail.empty()) refused += " (" + installed->detail + ")";
    Log(refused);
    EndWithBox(cancelled ? refused : errorText + " " + refused);
    return;
  }
  if (!skin || skin->state != InstalledVersion::State::Complete) {
    // Nothing complete to start: the error as it is, or the close the user chose.
    if (cancelled) {
      Close();
    } else {
      EndWithBox(errorText);
    }
    return;
  }
  const std::string text = cancelled
                               ? Fill(locale.Translate(kInstalledAfterCancel), {product, main->versionId})
                               : Fill(locale.Translate(kInstalledAfterFailure), {product, main->versionId, errorText});
  // The log line carries the cause in parentheses, while the window shows only the text.
  EndLaunched(Launch(main->run, skin->run, text, cause.empty() ? text : text + " (" + cause + ")"));
}

std::optional<int> Dialog::Launch(const std::string& mainRun, const std::string& skinRun, const std::string& statusText,
                                  const std::string& logLine) {
  host->Send([&] {
    host->StartMarquee();
    host->Show(Control::Marquee, true);
    host->Show(Control::Progress, false);
    // The downloads are over: there is nothing left to cancel.
    host->Show(Control::CancelButton, false);
    host->SetText(Control::StatusText, statusText);
  });
  // After the window has shown it: a terminal's block is left standing by then.
  if (!logLine.empty()) Log(logLine);
  try {
    // Shortcuts are made before the run path is checked, and their boolean results are ignored.
    if (launcher.createShortcut) {
      launcher.createShortcut(Join(options.stagingFolder, "shortcuts"),
                              options.LocalizedChildPackageIds(locale.GetName()), DisplayName(), options.programPath);
      if (!launcher.applicationsFolder.empty()) {
        launcher.createShortcut(launcher.applicationsFolder, DesktopEntryName(DisplayName()), DisplayName(),
                                options.programPath);
      }
    }
    std::string run = mainRun;
    // Backslashes become "/" because the launcher expects a "/"-separated path. The check treats
    // both as separators either way.
    std::replace(run.begin(), run.end(), '\\', '/');
    // An unusable staging folder or run path, or no launcher, is reported as a failed launch.
    if (!IsPlainAbsolutePath(options.stagingFolder) || !IsPlainRelativePath(run) || !launcher.run) return std::nullopt;
    return launcher.run(options.stagingFolder, run, BuildChildArguments(options, locale.GetName(), skinRun),
                        options.runElevated);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ombrix::updater
