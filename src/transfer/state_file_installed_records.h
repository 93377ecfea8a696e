// The installed-state records of destinations, kept as per-user state.
#pragma once

#include <string>

#include "common/environment.h"
#include "common/mutex.h"
#include "transfer/installed_record.h"

namespace ombrix {

// One file per destination in <state folder>/<folder>, named by the SHA-256 of the
// destination's path: "<64 hex digits>.installed", mode 0600. The state folder is
// the one the publication serials use ($XDG_STATE_HOME, else ~/.local/state), not
// the destination, so the record cannot be planted or changed through the
// destination, and not the cache, which cleaners empty. Every folder from the state
// folder down must be a private folder of this user (a real folder nobody else can
// write), or nothing is read or written. A record is read only as a regular file of
// at most kMaxBytes that is intact (ReadInstalledRecord) and names the destination
// asked for. Thread-safe: Save replaces through a temporary name under a lock.
class StateFileInstalledRecords : public InstalledRecordStore {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024 * 1024;

  StateFileInstalledRecords(const Environment& environment, std::string folder);

  std::optional<InstalledRecord> Load(const std::string& destPath) override;
  bool Save(const InstalledRecord& record) override EXCLUDES(lock);

 private:
  const std::string stateFolder;  // "" when none is known
  const std::string folder;
  Mutex lock;
};

}  // namespace ombrix
