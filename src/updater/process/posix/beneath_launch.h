// Starting the downloaded application from its private folder, so that what was
// checked is what runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "common/environment.h"

namespace ombrix::process::posix {

// What LaunchBeneath starts and how.
struct BeneathLaunch {
  std::string folder;     // the staging folder, absolute
  std::string run;        // the program, a "/"-separated path below `folder`
  std::string arguments;  // the argument string, split by the Windows quoting rules
  bool wait = true;       // wait for the program to exit
  bool elevate = false;   // through pkexec when it is installed (by path: see below)
  mode_t umask = 022;     // the umask the program starts with
  // Called after every check and before the start: a test seam for swapping the
  // files in between.
  std::function<void()> checked;
};

// Opens `folder` and every folder below it on the way to `run`, one at a time
// (O_DIRECTORY | O_NOFOLLOW), and checks each with fstat: a private folder of
// this user. Opens the run file in the last of them with no symbolic link
// (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, else a walk refusing links)
// and checks it with fstat: a regular file of this user that nobody else can
// write and that its owner may execute. Then forks; the child enters the run
// file's folder (fchdir on the folder opened with it), keeps only the standard
// descriptors, resets signal dispositions and the mask, and starts the program
// by its path, `folder` + "/" + `run`, with execve: a script sees that path as
// its $0, so `dirname "$0"` finds the files beside it.
//
// Starting by path rather than by descriptor opens no door to others: every
// folder on the path from the per-user folder down is private to the user
// (checked above from `folder` down; the caller checks those above it before
// writing anything there), so only the user (or root) can rename anything in
// them between the checks and the start.
// The child still opens the path once more right before execve (O_PATH |
// O_NOFOLLOW) and starts nothing unless it names the checked file (same device
// and inode), which also catches the user's own tools swapping the folder in
// that window. With `elevate` and pkexec on PATH, pkexec is started with the
// same path, which pkexec resolves again.
//
// Answers the program's status as a shell gives it: its exit status, or 128 +
// the signal that ended it (without `wait`: 0 once it started). Nothing when a
// check fails or the program could not be started or waited for.
std::optional<int> LaunchBeneath(const BeneathLaunch& launch, const Environment& environment = Environment::Current());

}  // namespace ombrix::process::posix
