/*
 * Checks that an Environment built from raw NAME=value entries in secure-execution mode drops
 * every variable listed in kTrustChoosing, while other variables, empty values and malformed
 * entries read the same in both modes. A second test drives StateFolder and DataFolder from a
 * map-built Environment through the XDG fallbacks, where an empty result means the folder is
 * unknown.
 */
#include "common/environment.h"

#include <gtest/gtest.h>

#include <map>

#include "common/url_scheme.h"
#include "http/ca_bundle.h"
#include "manifest/manifest_trust.h"
#include "service/endpoint_variables.h"
#include "updater/posix/file_machine_store.h"
#include "updater/posix/resource_string_table.h"

namespace ombrix {
namespace {

// Every variable that chooses what the process trusts or loads, under the name its
// reader uses.
const char* const kTrustChoosing[] = {kTrustKeyFileVariable,
                                      http::kCaBundleVariable,
                                      kHttpsVariable,
                                      updater::posix::kStringTableVariable,
                                      updater::posix::kMachineStoreVariable,
                                      kAnalyticsEventsVariable,
                                      kAnalyticsTransfersVariable,
                                      kGeolocationVariable};

// Each listed name is planted with a value that the ordinary read must return, so a missing value
// in secure mode can only come from the filter and not from parsing.
TEST(Environment, SecureExecutionLeavesOutWhatChoosesTrust) {
  for (const char* name : kTrustChoosing) {
    SCOPED_TRACE(name);
    const std::string entry = std::string(name) + "=/home/someone/planted";
    // FromEntries gets no count, so the array ends with nullptr like an environ list; "EMPTY="
    // checks that an empty value stays an empty string, and "broken", which has no equals sign,
    // checks that such an entry never becomes a variable.
    const char* const entries[] = {entry.c_str(), "HOME=/home/someone", "EMPTY=", "broken", nullptr};
    const Environment ordinary = Environment::FromEntries(entries, false);
    EXPECT_EQ(ordinary.Get(name), "/home/someone/planted");
    const Environment secure = Environment::FromEntries(entries, true);
    EXPECT_EQ(secure.Get(name), std::nullopt);
    // Names outside the list read identically in both modes, so the secure filter removes only the
    // names that choose trust.
    for (const Environment* environment : {&ordinary, &secure}) {
      EXPECT_EQ(environment->Get("HOME"), "/home/someone");
      EXPECT_EQ(environment->Get("EMPTY"), "");
      EXPECT_EQ(environment->Get("broken"), std::nullopt);
    }
  }
}

// The XDG folders: the variable when absolute, else below HOME, else unknown.
TEST(Environment, UserFoldersFollowTheXdgRules) {
  // Each case holds the variables to set and the expected state and data folders, with an empty
  // string where the folder is unknown.
  const struct {
    std::map<std::string, std::string> variables;
    std::string state, data;
  } cases[] = {
      {{{"XDG_STATE_HOME", "/s"}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/s", "/d"},
      {{{"XDG_STATE_HOME", "s"}, {"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/state", "/h/.local/share"},
      {{{"HOME", "/h"}}, "/h/.local/state", "/h/.local/share"},
      {{{"HOME", "h"}}, "", ""},
      {{}, "", ""},
  };
  // In the second case XDG_STATE_HOME "s" is relative and XDG_DATA_HOME is empty, so both fall
  // back below HOME "/h" and give "/h/.local/state" and "/h/.local/share". A relative HOME "h"
  // yields no folder at all.
  for (const auto& c : cases) {
    const Environment environment(c.variables);
    EXPECT_EQ(StateFolder(environment), c.state);
    EXPECT_EQ(DataFolder(environment), c.data);
  }
}

}  // namespace
}  // namespace ombrix
