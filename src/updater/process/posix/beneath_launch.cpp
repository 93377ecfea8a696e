#include "updater/process/posix/beneath_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "file/posix/beneath_open.h"
#include "file/posix/file_descriptor.h"
#include "file/posix/private_folders.h"
#include "updater/process/command_line.h"
#include "updater/process/posix/posix_process.h"

extern char** environ;

namespace ombrix::process::posix {

namespace {

using file::posix::FileDescriptor;

bool IsRunnableFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Opens `relative` below `folder` with no symbolic link on the way; -1 when it
// cannot be opened that way.
int OpenNoLinks(int folder, const std::string& relative, int flags) {
  try {
    return file::posix::OpenBeneathAt(folder, relative, flags, false, file::posix::BeneathLinks::None);
  } catch (...) {
    return -1;
  }
}

// Closes every descriptor from 3 up except `keepA` and `keepB`. Async-signal-safe.
void CloseAllBut(int keepA, int keepB) {
  const int low = keepA < keepB ? keepA : keepB;
  const int high = keepA < keepB ? keepB : keepA;
  if (low > 3) ::close_range(3, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  ::close_range(static_cast<unsigned>(high + 1), UINT_MAX, 0);
}

// The child's side of the start: nothing but async-signal-safe calls. Reports the
// errno of a failed start through `report` and ends. `path` must still name the
// checked `program`; `executable` is what execve starts (`path` itself, or pkexec).
[[noreturn]] void StartChild(int workFolder, int program, int report, const char* path, const char* executable,
                             char* const* argv, mode_t mask) {
  ::umask(mask);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::fchdir(workFolder) != 0) error = errno;
  if (error == 0) {
    // Both stay open until execve closes them (O_CLOEXEC): the program inherits
    // only the standard descriptors.
    CloseAllBut(program, report);
    const int named = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat checked {};
    struct stat now {};
    if (named < 0 || ::fstat(named, &now) != 0 || ::fstat(program, &checked) != 0 || now.st_dev != checked.st_dev ||
        now.st_ino != checked.st_ino) {
      error = named < 0 ? errno : ESTALE;
    } else {
      ::execve(executable, argv, environ);
      error = errno;
    }
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::optional<int> LaunchBeneath(const BeneathLaunch& launch, const Environment& environment) {
  // The checks, all on descriptors: every folder from `folder` down to the run
  // file's is private and no link, and so is the way to the file.
  const std::size_t slash = launch.run.find_last_of('/');
  const file::posix::PrivateFolder workFolder = file::posix::OpenPrivateFolders(
      launch.folder, slash == std::string::npos ? "" : launch.run.substr(0, slash), false);
  if (!workFolder) return std::nullopt;
  FileDescriptor program(
      OpenNoLinks(workFolder.fd(), slash == std::string::npos ? launch.run : launch.run.substr(slash + 1), O_RDONLY));
  if (program.get() < 0 || !IsRunnableFile(program.get())) return std::nullopt;
  if (launch.checked) launch.checked();

  std::vector<std::string> arguments = SplitCommandLine(launch.arguments);
  const std::string path = launch.folder + "/" + launch.run;
  arguments.insert(arguments.begin(), path);
  std::string pkexec;
  if (launch.elevate) pkexec = FindOnPath(environment, "pkexec");
  if (!pkexec.empty()) arguments.insert(arguments.begin(), pkexec);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  FileDescriptor reading(pipe[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    StartChild(workFolder.fd(), program.get(), pipe[1], path.c_str(), pkexec.empty() ? path.c_str() : pkexec.c_str(),
               argv.data(), launch.umask);
  }
  ::close(pipe[1]);
  if (child < 0) return std::nullopt;
  // The report end closes at a successful start; an errno arrives otherwise.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(reading.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    WaitForExit(child);  // reaped: it ended at once
    return std::nullopt;
  }
  if (!launch.wait) return 0;
  return WaitForExit(child);
}

}  // namespace ombrix::process::posix
