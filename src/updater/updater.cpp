#include "updater/updater.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>

#include "file/posix/filesystem_impl.h"
#include "file/posix/lock_file.h"
#include "file/posix/private_folders.h"
#include "updater/locale/boost_locale.h"

namespace ombrix::updater {

namespace {

// The language code kept in `path`, "" when none is.
std::string ReadLanguage(const std::string& path) {
  std::ifstream in(path);
  std::string code;
  std::getline(in, code);
  return code.size() <= 64 ? code : "";
}

// Kept whole or not at all: written beside, then renamed over the old one.
void WriteLanguage(const std::string& path, const std::string& code) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << code << "\n";
    if (!out.flush()) return;
  }
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

std::string StartingLanguage(const LaunchOptions& options, const std::string& remembered,
                             const std::string& userLocale) {
  const auto offered = [&](const std::string& code) {
    return std::any_of(options.languages.begin(), options.languages.end(),
                       [&](const auto& language) { return !code.empty() && language.first == code; });
  };
  if (offered(remembered)) return remembered;
  // "pt_BR.UTF-8@euro": pt_BR, then pt.
  const std::string full = userLocale.substr(0, userLocale.find_first_of(".@"));
  for (const std::string& code : {full, full.substr(0, full.find('_'))}) {
    if (offered(code)) return code;
  }
  return options.defaultLanguage;
}

int Updater::Run(const LaunchOptions& options, const UpdaterPlatform& platform) {
  const UpdaterMessages& messages = GetMessages();
  // Before anything writes below it: the staging folder and every folder above it
  // up to the per-user folder are private to the user, so nobody else can plant
  // or swap what is downloaded, recorded or launched there.
  const std::optional<std::string> stagingBelow = PathBelow(options.temporaryFolder, options.stagingFolder);
  const file::posix::PrivateFolder staging =
      stagingBelow && !stagingBelow->empty()
          ? file::posix::OpenPrivateFolders(options.temporaryFolder, *stagingBelow, true)
          : file::posix::PrivateFolder(-1, options.stagingFolder);
  auto catalog = std::make_unique<locale::posix::EmbeddedMessageCatalog>(messages.GetDomain());
  RegisterCatalogs(*catalog);
  const std::string userLocale = locale::UserLocaleName(platform.environment, *catalog);
  auto locale = std::make_unique<locale::CustomBoostLocale>(*catalog, "", userLocale);
  // The choice offered starts from the last one made here, else the user's own
  // language, else the product's default.
  const std::string languageFile = options.stagingFolder + ".language";
  if (!options.languages.empty()) {
    locale->SetLocale(StartingLanguage(options, ReadLanguage(languageFile), userLocale));
  }
  std::unique_ptr<TransferContract> service = platform.makeService(options.ToBehavior());
  file::posix::FilesystemImpl filesystem(platform.environment);
  DialogLauncher launcher = platform.launcher;
  if (staging) launcher.rememberLanguage = [&languageFile](const std::string& code) { WriteLanguage(languageFile, code); };
  Dialog& dialog = Dialog::CreateSingleton(platform.makeHost(), *service, *locale, options, messages, filesystem,
                                           std::move(launcher), platform.retry);

  // Held for the whole run: a second updater on the same staging folder would write
  // the same files. It fails closed: without it two updaters could write one folder.
  const std::string lockPath = options.stagingFolder + ".lock";
  std::optional<file::posix::LockFile> instance;
  if (staging) instance.emplace(lockPath);
  const int locked = instance ? instance->Problem() : EBADF;
  const std::string storageText =
      locale->Translate(messages.GetErrorText(static_cast<std::uint8_t>(TransferError::StorageAccess)));
  if (!staging) {
    std::string text = storageText + " " +
                       locale->FormatRaw(
                           "{1} is not a private folder: it must be your own, not a link, and "
                           "writable by nobody else.",
                           staging.refused());
    if (!staging.problem().fix.empty()) text += " " + locale->FormatRaw("To fix it, run: {1}", staging.problem().fix);
    dialog.ShowErrorBox(text);
  } else if (locked != 0 && locked != EWOULDBLOCK) {
    dialog.ShowErrorBox(storageText + " " + locale->FormatRaw("{1} cannot be locked.", lockPath));
  } else if (locked == EWOULDBLOCK) {
    dialog.ShowErrorBox(locale->Format("{1} is already being downloaded by another Pellor Update window.",
                                       options.LocalizedDisplayName(locale->GetName())));
  } else {
    // Records of earlier runs that were killed or failed: nothing else can hold them
    // now that the lock is ours, and no run takes them up again.
    service->EraseStoredTransfers(options.stagingFolder);
    dialog.RunModal();
  }
  // Joined first: a launch on a run's thread runs until the application ends.
  dialog.StopRuns();
  const DialogOutcome outcome = dialog.Outcome();
  const std::optional<int> status = dialog.ApplicationStatus();
  Dialog::DestroySingleton();
  service.reset();
  locale.reset();
  catalog.reset();
  switch (outcome) {
    case DialogOutcome::Launched:
      return status.value_or(kExitLaunched);
    case DialogOutcome::ErrorShown:
      return kExitErrorShown;
    default:
      return kExitClosed;
  }
}

}  // namespace ombrix::updater
