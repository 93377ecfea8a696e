// The run sequence of the updater: localization, settings, the transfer service, the
// dialog and its transfer runs, built in order and torn down in reverse.
#pragma once

#include <functional>
#include <memory>

#include "common/environment.h"
#include "common/transfer_settings.h"
#include "transfer/transfer_contract.h"
#include "updater/dialog.h"
#include "updater/launch_options.h"
#include "updater/locale/posix/embedded_message_catalog.h"
#include "updater/updater_messages.h"
#include "updater/window_host.h"

namespace ombrix::updater {

// What the run sequence takes from its surroundings; tests give their own.
struct UpdaterPlatform {
  Environment environment;  // the user's locale, the temporary folder
  std::function<std::unique_ptr<TransferContract>(const TransferSettings&)> makeService;
  std::function<std::unique_ptr<WindowHost>()> makeHost;
  DialogLauncher launcher;
  RetryPolicy retry = UpdaterRetryPolicy();
};

// The language the choice starts from: `remembered` (the last one chosen), else
// the one of `userLocale` ("de_DE.UTF-8": de_DE, then de), else the default
// language; the first two only when the list offers them.
std::string StartingLanguage(const LaunchOptions& options, const std::string& remembered,
                             const std::string& userLocale);

// Exit codes of the updater. Once the application ran (the update's or the
// installed version), the updater ends with the application's status instead:
// its exit status, or 128 + the signal that ended it. The application's own
// codes may coincide with those below; its status always wins.
inline constexpr int kExitLaunched = 0;
inline constexpr int kExitErrorShown = 1;
inline constexpr int kExitSetupFailed = 2;  // main's, for an exception during setup
inline constexpr int kExitClosed = 3;       // closed by the user before the launch

class Updater {
 public:
  Updater() = default;
  virtual ~Updater() = default;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  virtual const UpdaterMessages& GetMessages() const = 0;
  // Registers every locale name the product has a catalog for.
  virtual void RegisterCatalogs(locale::posix::EmbeddedMessageCatalog& catalog) const = 0;

  // Runs the whole sequence; answers the application's status or one of the exit
  // codes above.
  int Run(const LaunchOptions& options, const UpdaterPlatform& platform);
};

}  // namespace ombrix::updater
