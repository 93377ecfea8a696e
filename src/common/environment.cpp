#include "common/environment.h"

#include <sys/auxv.h>

#include <cstring>

#include "common/paths.h"

extern char** environ;

namespace ombrix {

namespace {

// The variables that choose what the process trusts (the key manifests are checked
// with, the CAs, whether TLS is used), loads (the product settings, the machine
// store) or where it sends what it reports (the analytics and geolocation
// endpoints). Their readers name them as constants beside their code; this is the
// one list secure execution consults.
constexpr const char* kTrustChoosingVariables[] = {
    "OMBRIX_TRUST_KEY_FILE",
    "OMBRIX_CA_BUNDLE",
    "OMBRIX_HTTPS",
    "PELLOR_STRING_TABLE",
    "PELLOR_MACHINE_ROOT",
    "OMBRIX_ANALYTICS_EVENTS_URL",
    "OMBRIX_ANALYTICS_TRANSFERS_URL",
    "OMBRIX_GEOLOCATION_URL",
};

bool ChoosesTrust(const std::string& name) {
  for (const char* variable : kTrustChoosingVariables) {
    if (name == variable) return true;
  }
  return false;
}

}  // namespace

Environment::Environment(std::map<std::string, std::string> variables) : variables_(std::move(variables)) {}

bool IsSecureExecution() { return ::getauxval(AT_SECURE) != 0; }

std::string SecureExecutionRefusal(const std::string& program) {
  return program +
         ": refusing to run set-user-ID, set-group-ID or with file capabilities: it acts for the user who starts "
         "it, with that user's folders and environment, and must have that user's rights alone; install it without "
         "them (chmod u-s,g-s and setcap -r on the program)";
}

Environment Environment::Current() { return FromEntries(environ, IsSecureExecution()); }

Environment Environment::FromEntries(const char* const* entries, bool secureExecution) {
  Environment result;
  for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    std::string name(*entry, static_cast<std::size_t>(equals - *entry));
    if (secureExecution && ChoosesTrust(name)) continue;
    result.variables_.emplace(std::move(name), std::string(equals + 1));
  }
  return result;
}

std::optional<std::string> Environment::Get(const std::string& name) const {
  auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

void Environment::Set(const std::string& name, std::string value) { variables_[name] = std::move(value); }

namespace {

// $`variable` when it is an absolute path, else $HOME/`belowHome`, else "".
std::string UserFolder(const Environment& environment, const char* variable, const char* belowHome) {
  const auto absolute = [](const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
  };
  if (const auto set = environment.Get(variable); absolute(set)) return *set;
  if (const auto home = environment.Get("HOME"); absolute(home)) return JoinPath(*home, belowHome);
  return "";
}

}  // namespace

std::string StateFolder(const Environment& environment) {
  return UserFolder(environment, "XDG_STATE_HOME", ".local/state");
}

std::string DataFolder(const Environment& environment) {
  return UserFolder(environment, "XDG_DATA_HOME", ".local/share");
}

}  // namespace ombrix
