// A snapshot of process environment variables, injectable so that code which reads
// the machine's configuration can be tested with a fake one.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ombrix {

// Guarantees: a value type; never reads the real environment after construction,
// so lookups are thread-safe and repeatable.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> variables);

  // The environment of this process at the time of the call, read as
  // secure_getenv reads it: in a secure-execution process (set-user-ID,
  // set-group-ID or file capabilities; the kernel's AT_SECURE) the variables that
  // choose what the process trusts or loads are left out (see FromEntries).
  static Environment Current();

  // The environment of `entries` ("NAME=value" texts up to a null pointer, as
  // environ holds them; entries without "=" are skipped). With `secureExecution`
  // it leaves out the variables that name the trust key file, the CA bundle, the
  // https switch, the string table, the machine store root and the analytics and
  // geolocation endpoints: in such a process
  // whoever started it chose them, not the user the process acts for.
  static Environment FromEntries(const char* const* entries, bool secureExecution);

  // The variable's value, or nothing when it is not set. An empty value is a value.
  std::optional<std::string> Get(const std::string& name) const;

  void Set(const std::string& name, std::string value);

 private:
  std::map<std::string, std::string> variables_;
};

// True in a secure-execution process (the kernel's AT_SECURE): one started
// set-user-ID, set-group-ID or with file capabilities, whose rights are not those
// of the user who started it.
bool IsSecureExecution();

// What `program` says when it refuses to run in a secure-execution process: the
// programs act for the user who starts them (that user's folders, environment
// and umask), so other rights would let that user act as someone else.
std::string SecureExecutionRefusal(const std::string& program);

// The per-user state folder: $XDG_STATE_HOME when it is an absolute path (the XDG
// rules ignore a relative one), else $HOME/.local/state; "" when neither is known.
std::string StateFolder(const Environment& environment);
// The per-user data folder, the same way: $XDG_DATA_HOME, else $HOME/.local/share.
std::string DataFolder(const Environment& environment);

}  // namespace ombrix
