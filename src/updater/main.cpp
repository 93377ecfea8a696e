// pellor-update: downloads the application and its skin, verifies them and launches
// the application.
#include <sys/stat.h>

#include <cstring>
#include <iostream>

#include "common/environment.h"
#include "common/paths.h"
#include "common/version.h"
#include "deployment.h"
#include "file/posix/filesystem_impl.h"
#include "file/posix/user_folders.h"
#include "http/transport_environment.h"
#include "service/endpoint_variables.h"
#include "service/transfer_service.h"
#include "updater/launch_options_loader.h"
#include "updater/pellor/pellor_updater.h"
#include "updater/posix/file_machine_store.h"
#include "updater/posix/gtk_host.h"
#include "updater/posix/program_icon.h"
#include "updater/posix/resource_string_table.h"
#include "updater/process/posix/beneath_launch.h"
#include "updater/shortcut/posix/desktop_shortcut.h"

namespace {

constexpr const char* kUsage =
    "Usage: pellor-update [packageVersion=VERSION] [skinVersion=VERSION] [log=LEVEL]\n"
    "       pellor-update --help | --version\n"
    "\n"
    "Downloads Pellor Update and its skin into the staging folder below the per-user\n"
    "cache folder ($TMPDIR, else $XDG_CACHE_HOME, else ~/.cache), checks every byte,\n"
    "and launches the application. An interrupted download resumes on the next run;\n"
    "a network or disk-full error is retried 3 times (after 2, 4 and 8 s) first.\n"
    "Each launch writes a desktop entry for the updater, pellor-update-<name>.desktop,\n"
    "into $XDG_DATA_HOME/applications (else ~/.local/share/applications), where\n"
    "desktops find it.\n"
    "\n"
    "  packageVersion=VERSION  the version the application is told about\n"
    "  skinVersion=VERSION     the skin version to download (default: the current one)\n"
    "  log=LEVEL               the work log's level mask (default -9)\n"
    "\n"
    "With DISPLAY or WAYLAND_DISPLAY set it shows a window, otherwise it works on the\n"
    "terminal (plain lines when stderr is not a terminal; NO_COLOR is honoured).\n"
    "The language follows LC_ALL, LC_MESSAGES or LANG; outside the C locale LANGUAGE\n"
    "(a list such as pt_BR:pt:de, as gettext reads it) comes first.\n"
    "PELLOR_STRING_TABLE names a file that replaces the built-in product settings\n"
    "(see the README). OMBRIX_TRUST_KEY_FILE names the public key package manifests\n"
    "must be signed with, in place of the build's. OMBRIX_HTTPS=1 (true, yes, on)\n"
    "reaches every host over https;\n"
    "OMBRIX_CA_BUNDLE=<PEM file> adds CAs to the system's store. Everything the\n"
    "updater writes below the per-user folder is private to the user (mode 0700\n"
    "whatever the umask); a per-user folder that another user could change (such as\n"
    "a TMPDIR of /tmp) is refused, naming the command that fixes it (one writable\n"
    "only through your own private group, as under a umask of 002, is yours).\n"
    "A package's signature must carry an expiry (ombrix-pack signs for 30 days by\n"
    "default) unless the build says otherwise. pellor-update refuses to run\n"
    "set-user-ID, set-group-ID or with file capabilities.\n"
    "\n"
    "Analytics: the downloads post analytics documents (package, version, counts,\n"
    "node statistics; no file names) and ask for the country of the caller's address.\n"
    "DO_NOT_TRACK set to anything but \"\" or \"0\" turns the documents off; the\n"
    "country is still asked for, since a package's geofence needs it.\n"
    "OMBRIX_ANALYTICS_EVENTS_URL, OMBRIX_ANALYTICS_TRANSFERS_URL and\n"
    "OMBRIX_GEOLOCATION_URL (http:// or https:// addresses) replace the build's\n"
    "endpoints, e.g. for a test server.\n"
    "\n"
    "When the update cannot complete (no connection, a refused or expired signature,\n"
    "a failed check, Cancel), the installed version starts instead if it is complete\n"
    "and verifies against its signature; the window and a line on stderr say why.\n"
    "A geofence refusal, a folder that is not private, or an installed copy that\n"
    "fails its signature check start nothing.\n"
    "\n"
    "Exit status: once the application ran (updated or installed), its own: its exit\n"
    "status, or 128+N when signal N ended it. Otherwise 1 an error was shown, 2 the\n"
    "updater could not start, 3 closed before the launch. The application's own\n"
    "statuses may take the same values.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrix::updater;
  if (ombrix::IsSecureExecution()) {
    std::cerr << ombrix::SecureExecutionRefusal("pellor-update") << "\n";
    return kExitSetupFailed;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::cout << "pellor-update " << ombrix::kPlatformVersion << "\n";
      return 0;
    }
  }
  // What the updater writes (staging tree, records, logs) is the user's alone; the
  // application starts with the user's own umask again.
  const mode_t userUmask = ::umask(077);
  try {
    ombrix::http::CheckTransportEnvironment();  // before any request
    const ombrix::Environment environment = ombrix::Environment::Current();
    auto strings = posix::ResourceStringTable::Open(environment);
    auto machine = posix::FileMachineStore::FromEnvironment(environment);
    LaunchOptionsLoader loader({*strings, machine, std::vector<std::string>(argv, argv + argc),
                                ombrix::file::posix::TemporaryFolderCandidate(environment)});
    LaunchOptions options = loader.Load("Tavrin/Pellor Update/Vesk");
    options.runElevated = false;
    // The shortcut points at this program wherever it was started from.
    if (const std::string self = ombrix::shortcut::posix::ProgramPath(); !self.empty()) options.programPath = self;

    ombrix::ServiceEnvironment serviceEnvironment;
    serviceEnvironment.environment = environment;
    serviceEnvironment.trustPolicy.requireExpiry = ombrix::deployment::kUpdaterRequiresExpiry;
    // Checked before any request; the settings the updater makes later get the
    // same geolocation address.
    ombrix::TransferSettings endpoints;
    ombrix::ApplyEndpointVariables(environment, endpoints, serviceEnvironment);
    if (ombrix::deployment::kUnsignedUpdater) {
      serviceEnvironment.unsignedWarning =
          "this pellor-update was built with OMBRIX_ALLOW_UNSIGNED and no trust key: it launches unsigned "
          "packages, which anyone on the network can forge; for development only";
      if (!serviceEnvironment.HasTrustKey()) {
        std::cerr << "pellor-update: warning: " << serviceEnvironment.unsignedWarning << "\n";
      }
    }
    UpdaterPlatform platform;
    platform.environment = environment;
    platform.makeService = [&](const ombrix::TransferSettings& settings) {
      ombrix::TransferSettings withEndpoints = settings;
      ombrix::ApplyEndpointVariables(environment, withEndpoints, serviceEnvironment);
      return std::make_unique<ombrix::TransferService>(withEndpoints, serviceEnvironment);
    };
    platform.makeHost = [&] { return posix::MakeWindowHost(environment); };
    platform.launcher.run = [&](const std::string& folder, const std::string& run, const std::string& arguments,
                                bool elevate) {
      ombrix::process::posix::BeneathLaunch launch;
      launch.folder = folder;
      launch.run = run;
      launch.arguments = arguments;
      launch.elevate = elevate;
      launch.umask = userUmask;
      return ombrix::process::posix::LaunchBeneath(launch, environment);
    };
    // The updater's log: the work log belongs to the service, out of the
    // updater's reach, so these lines go to stderr.
    platform.launcher.log = [](const std::string& line) { std::cerr << "pellor-update: " << line << "\n"; };
    platform.launcher.createShortcut = [&](const std::string& folder, const std::string& name,
                                           const std::string& displayName, const std::string& target) {
      ombrix::file::posix::FilesystemImpl filesystem(environment);
      return ombrix::shortcut::posix::DesktopShortcut(name, filesystem, folder, displayName, posix::ProgramIconPng())
          .Create(target);
    };
    if (const std::string data = ombrix::DataFolder(environment); !data.empty()) {
      platform.launcher.applicationsFolder = ombrix::JoinPath(data, "applications");
    }
    return pellor::PellorUpdater().Run(options, platform);
  } catch (const std::exception& e) {
    std::cerr << "pellor-update: " << e.what() << "\n";
    return kExitSetupFailed;
  }
}
