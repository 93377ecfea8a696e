// Starts a program with posix_spawn: the argument vector split from the argument
// string, the program's folder as working folder, no descriptor but 0-2 inherited,
// default signal dispositions and an empty signal mask. Elevation runs it through
// pkexec when pkexec is installed.
#pragma once

#include <sys/types.h>

#include <optional>

#include "common/environment.h"
#include "updater/process/simple_process.h"

namespace ombrix::process::posix {

// The absolute path of `program` in a folder of PATH (absolute folders only), or ""
// when there is none.
std::string FindOnPath(const Environment& environment, const std::string& program);

// Waits for the child to end (through EINTR) and answers its status as a shell
// gives it: the exit status, or 128 + the signal that killed it; nothing when it
// cannot be waited for.
std::optional<int> WaitForExit(pid_t child);

class PosixProcess : public SimpleProcess {
 public:
  explicit PosixProcess(std::string path, Environment environment = Environment::Current());
  bool Run(bool wait, bool elevate, const std::string& arguments) override;

 private:
  Environment environment;
};

}  // namespace ombrix::process::posix
