// Starting the downloaded application through descriptors, so that what was
// checked is what runs.
#pragma once

#include <sys/types.h>

#include <functional>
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

// Opens `folder` (O_DIRECTORY | O_NOFOLLOW) and checks it with fstat (a private
// folder of this user); opens `run` below it with no symbolic link anywhere on
// the way (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, else a walk refusing
// links) and checks it with fstat: a regular file of this user that nobody else
// can write and that its owner may execute. Then forks; the child enters the run
// file's folder (fchdir on the folder opened with it), keeps only the standard
// descriptors and the program's, resets signal dispositions and the mask, and
// starts the checked file with execveat(fd, "", AT_EMPTY_PATH). A folder or file
// swapped after the checks therefore changes nothing: the descriptors still name
// what was checked. With `elevate` and pkexec on PATH, pkexec is started with the
// program's path instead, which pkexec resolves again: elevation is not covered
// by the descriptor guarantee. False when a check fails, the program could not be
// started, or (with `wait`) waited for; the program's own exit status does not
// count.
bool LaunchBeneath(const BeneathLaunch& launch, const Environment& environment = Environment::Current());

}  // namespace ombrix::process::posix
