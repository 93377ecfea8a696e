/*
 * Starts programs with posix_spawn and reaps them, the way a shell would start them. FindOnPath
 * looks up pkexec for elevation. Run builds the argument vector from the argument string and puts
 * the program's own path first, with pkexec before it when elevating. It sets the working folder,
 * descriptor and signal attributes, spawns, and waits through WaitForExit only when asked.
 */
#include "updater/process/posix/posix_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <vector>

#include "updater/process/command_line.h"

extern char** environ;

namespace ombrix::process::posix {

std::optional<int> WaitForExit(pid_t child) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Any other waitpid failure, such as ECHILD for a child already reaped, gives nothing rather
  // than a made-up status.
  if (waited != child) return std::nullopt;
  // A child ended by SIGTERM (15) gives 128 + 15 = 143; a normal exit(3) gives 3.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string FindOnPath(const Environment& environment, const std::string& program) {
  // An unset PATH falls back to /usr/bin:/bin; a PATH set to "" has no folders, so the answer is
  // "".
  std::stringstream folders(environment.Get("PATH").value_or("/usr/bin:/bin"));
  for (std::string folder; std::getline(folders, folder, ':');) {
    // Empty and relative entries are skipped, so with PATH "bin:/usr/bin" only /usr/bin/<program>
    // is tried and the current folder never supplies the program.
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = folder + "/" + program;
    // The first executable match wins; access checks with the real user and group IDs.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

PosixProcess::PosixProcess(std::string path, Environment environment)
    : SimpleProcess(std::move(path)), environment(std::move(environment)) {}

bool PosixProcess::Run(bool wait, bool elevate, const std::string& arguments) {
  std::vector<std::string> argv = SplitCommandLine(arguments);
  // The program's own path becomes argv[0]; with pkexec in front it becomes pkexec's first
  // argument instead.
  argv.insert(argv.begin(), path);
  std::string program = path;
  if (elevate) {
    if (const std::string pkexec = FindOnPath(environment, "pkexec"); !pkexec.empty()) {
      argv.insert(argv.begin(), pkexec);
      program = pkexec;
    }
  }
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The application starts as if from a shell: in its own folder, with only the
  // standard descriptors, and with the signals the updater handles at their defaults.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The && chain stops at the first failing setup step; a path with no slash has an empty parent,
  // so "/" is used.
  bool ready = posix_spawn_file_actions_addchdir_np(&actions, folder.empty() ? "/" : folder.c_str()) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
               posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t child = -1;
  if (ready) ready = posix_spawn(&child, program.c_str(), &actions, &attributes, pointers.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Without wait, success means only that the spawn succeeded; with wait, any reaped exit status
  // counts as success, even a nonzero one.
  if (!ready || !wait) return ready;
  return WaitForExit(child).has_value();
}

}  // namespace ombrix::process::posix
