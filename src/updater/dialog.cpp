#include "updater/dialog.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace ombrix::updater {

namespace {

Mutex singletonLock;
std::unique_ptr<Dialog> singleton GUARDED_BY(singletonLock);

std::string Join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

bool HasOnlyPlainComponents(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view component(path.data() + start, end - start);
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string::npos;
}

}  // namespace

bool IsPlainAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/' && HasOnlyPlainComponents(path);
}

bool IsPlainRelativePath(const std::string& path) {
  return !path.empty() && path.front() != '/' && path.front() != '\\' && HasOnlyPlainComponents(path);
}

std::optional<std::string> PathBelow(const std::string& root, const std::string& folder) {
  if (!IsPlainAbsolutePath(root) || !IsPlainAbsolutePath(folder)) return std::nullopt;
  if (folder == root) return "";
  const std::string prefix = root.back() == '/' ? root : root + "/";
  if (folder.rfind(prefix, 0) != 0) return std::nullopt;
  return folder.substr(prefix.size());
}

Dialog& Dialog::CreateSingleton(std::unique_ptr<WindowHost> host, TransferContract& service,
                                TransferMonitorImpl& monitor, locale::SimpleLocale& locale,
                                const LaunchOptions& options, const UpdaterMessages& messages,
                                file::Filesystem& filesystem, DialogLauncher launcher) {
  MutexLock held(singletonLock);
  if (singleton) throw std::logic_error("Dialog::CreateSingleton called multiple times");
  singleton.reset(
      new Dialog(std::move(host), service, monitor, locale, options, messages, filesystem, std::move(launcher)));
  return *singleton;
}

Dialog& Dialog::GetSingleton() {
  MutexLock held(singletonLock);
  if (!singleton) throw std::logic_error("Dialog::GetSingleton called without CreateSingleton");
  return *singleton;
}

void Dialog::DestroySingleton() {
  std::unique_ptr<Dialog> ending;
  {
    MutexLock held(singletonLock);
    ending = std::move(singleton);
  }
}

Dialog::Dialog(std::unique_ptr<WindowHost> host, TransferContract& service, TransferMonitorImpl& monitor,
               locale::SimpleLocale& locale, const LaunchOptions& options, const UpdaterMessages& messages,
               file::Filesystem& filesystem, DialogLauncher launcher)
    : host(std::move(host)),
      service(service),
      monitor(monitor),
      filesystem(filesystem),
      locale(locale),
      options(options),
      messages(messages),
      launcher(std::move(launcher)) {
  // The locale outlives the dialog and its host; a language choice changes the host's
  // texts with the dialog's.
  this->host->SetTranslator([&locale](const std::string& text) { return locale.Translate(text); });
}

Dialog::~Dialog() { Close(); }

void Dialog::RunModal() {
  {
    MutexLock held(lock);
    if (started) return;
    started = true;
  }
  host->RunModal(*this);
  MutexLock held(lock);
  window = false;
  if (outcome == DialogOutcome::Open) outcome = DialogOutcome::Closed;
}

void Dialog::Close() {
  {
    MutexLock held(lock);
    if (outcome == DialogOutcome::Open) outcome = DialogOutcome::Closed;
    if (!started || !window) return;
    window = false;
  }
  host->Send([this] { host->EndModal(); });
}

bool Dialog::IsOpen() const {
  MutexLock held(lock);
  return outcome == DialogOutcome::Open;
}

DialogOutcome Dialog::Outcome() const {
  MutexLock held(lock);
  return outcome;
}

std::string Dialog::DestinationOf(const std::string& transferId) const {
  return transferId == skinTransferId ? Join(options.skinBaseFolder, options.LocalizedSkinPackageIds(locale.GetName()))
                                      : options.stagingFolder;
}

std::string Dialog::DisplayName() const { return options.LocalizedDisplayName(locale.GetName()); }

void Dialog::ShowError(std::uint8_t kind, const std::string& folder) {
  std::string text = locale.Translate(messages.GetErrorText(kind));
  // A storage error is only actionable when the user knows where to look.
  const auto error = static_cast<TransferError>(kind);
  if (!folder.empty() && (error == TransferError::StorageAccess || error == TransferError::StorageWrite ||
                          error == TransferError::InsufficientSpace)) {
    text += " " + locale.FormatRaw("Folder: {1}", folder);
  }
  ShowErrorBox(text);
}

void Dialog::ShowErrorBox(const std::string& text) {
  {
    MutexLock held(lock);
    if (outcome != DialogOutcome::Open) return;  // one box, and none after a close
    outcome = DialogOutcome::ErrorShown;
  }
  host->MessageBox(locale.Format(messages.GetErrorTitle(), DisplayName()), text);
  Close();
}

std::string Dialog::BuildChildArguments() const {
  return updater::BuildChildArguments(options, locale.GetName(), skinRun);
}

void Dialog::OnInit() {
  {
    MutexLock held(lock);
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
  if (!mainTransferId.empty() || !IsOpen()) return;
  const int index = host->GetSelection();
  if (index >= 0 && static_cast<std::size_t>(index) < options.languages.size()) {
    locale.SetLocale(options.languages[static_cast<std::size_t>(index)].first);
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
  for (const auto& language : options.languages) names.push_back(language.second);
  host->FillList(names, 0);
  for (Control shown : {Control::LanguageList, Control::OkButton, Control::LanguageLabel}) host->Show(shown, true);
  for (Control hidden : {Control::Progress, Control::StatusText}) host->Show(hidden, false);
}

void Dialog::StartDownload() {
  for (Control shown : {Control::Progress, Control::StatusText}) host->Show(shown, true);
  for (Control hidden : {Control::LanguageList, Control::OkButton, Control::LanguageLabel}) host->Show(hidden, false);
  const TransferStatus main = service.CreateTransfer(options.packagePartnerId, options.packageId);
  const TransferStatus skin = service.CreateTransfer(
      options.skinPartnerId, options.LocalizedSkinPackageIds(locale.GetName()), options.skinVersion);
  mainTransferId = main.transferId;
  skinTransferId = skin.transferId;
  // A transfer that could not be created would never report anything.
  for (const TransferStatus* created : {&main, &skin}) {
    if (created->error != TransferError::None || created->transferId.empty()) {
      ShowError(
          static_cast<std::uint8_t>(created->error != TransferError::None ? created->error : TransferError::Internal));
      return;
    }
  }
  monitor.Monitor(mainTransferId, *this);
  monitor.Monitor(skinTransferId, *this);
}

void Dialog::OnProgress(const TransferStatus& status) {
  {
    MutexLock held(lock);
    if (!started || !window || outcome != DialogOutcome::Open) return;
  }
  if (status.transferId != mainTransferId || status.state != TransferState::Transferring ||
      status.error != TransferError::None) {
    return;
  }
  const int percent = status.totalBytes == 0
                          ? 0
                          : static_cast<int>(std::clamp(static_cast<double>(status.transferredBytes) * 100 /
                                                            static_cast<double>(status.totalBytes),
                                                        0.0, 100.0));
  const std::string remaining = locale.FormatTimeRemaining(status.secondsRemaining);
  host->Send([&] {
    host->SetProgress(percent);
    host->SetText(Control::StatusText, remaining);
  });
}

void Dialog::OnInitialized(const TransferStatus& status) {
  if (!IsOpen()) return;
  const std::string destination = DestinationOf(status.transferId);
  // Like the staging folder, the skin's folder is private to the user.
  const std::optional<std::string> below = PathBelow(options.temporaryFolder, destination);
  if (!below || !filesystem.EnsurePrivateDirectories(options.temporaryFolder, *below)) {
    ShowError(static_cast<std::uint8_t>(TransferError::StorageAccess), destination);
    return;
  }
  service.StartTransfer(status.transferId, destination);
  monitor.Monitor(status.transferId, *this);
}

void Dialog::OnError(const TransferStatus& status) { OnFinished(status); }

void Dialog::OnFinished(const TransferStatus& status) {
  if (!IsOpen()) return;
  const bool isMain = status.transferId == mainTransferId;
  if (!isMain && status.transferId != skinTransferId) return;
  if (status.error != TransferError::None) {
    ShowError(static_cast<std::uint8_t>(status.error), DestinationOf(status.transferId));
    return;
  }
  if (status.state != TransferState::Complete) {
    // Suspended, cancelled or gone without an error: nothing more will come.
    ShowError(static_cast<std::uint8_t>(TransferError::Internal));
    return;
  }
  (isMain ? mainDone : skinDone) = true;
  (isMain ? mainRun : skinRun) = status.run;
  if (!mainDone || !skinDone) return;
  // Complete transfers need no record: without this every run leaves two behind.
  service.CancelTransfer(mainTransferId, false);
  service.CancelTransfer(skinTransferId, false);
  if (Launch()) {
    {
      MutexLock held(lock);
      if (outcome == DialogOutcome::Open) outcome = DialogOutcome::Launched;
    }
    Close();
  } else {
    ShowErrorBox(locale.Format(messages.GetLaunchFailedText(), DisplayName()));
  }
}

bool Dialog::Launch() {
  const std::string launching = locale.Format(messages.GetLaunchingText(), DisplayName());
  host->Send([&] {
    host->StartMarquee();
    host->Show(Control::Marquee, true);
    host->Show(Control::Progress, false);
    // The downloads are complete: there is nothing left to cancel.
    host->Show(Control::CancelButton, false);
    host->SetText(Control::StatusText, launching);
  });
  try {
    if (launcher.createShortcut) {
      launcher.createShortcut(Join(options.stagingFolder, "shortcuts"),
                              options.LocalizedChildPackageIds(locale.GetName()), DisplayName(), options.programPath);
    }
    std::string run = mainRun;
    std::replace(run.begin(), run.end(), '\\', '/');
    if (!IsPlainAbsolutePath(options.stagingFolder) || !IsPlainRelativePath(run) || !launcher.run) return false;
    return launcher.run(options.stagingFolder, run, BuildChildArguments(), options.runElevated);
  } catch (...) {
    return false;
  }
}

}  // namespace ombrix::updater
