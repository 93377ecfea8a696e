// The installed-state records of destinations, and the copies of the documents
// they were installed from, kept as per-user state.
#pragma once

#include <string>

#include "common/environment.h"
#include "common/mutex.h"
#include "manifest/document_cache.h"
#include "transfer/installed_record.h"

namespace ombrix {

// Below <state folder>/<folder>: "installed/<SHA-256 of the destination's path>.installed"
// per destination and "documents/<SHA-256 of the URL>.document" per fetched
// document, mode 0600. The state folder is the one the publication serials use
// ($XDG_STATE_HOME, else ~/.local/state), not the destination, so nothing can be
// planted or changed through the destination, and not the cache, which cleaners
// empty. Every folder from the state folder down must be a private folder of this
// user (a real folder nobody else can write), or nothing is read or written. A
// file is read only as a regular file of at most kMaxBytes that is intact
// (ReadInstalledRecord, ReadCachedDocument) and names the destination or URL asked
// for. Thread-safe: writes replace through a temporary name under a lock.
class StateFileInstalledRecords : public InstalledRecordStore, public DocumentCache {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024 * 1024;

  StateFileInstalledRecords(const Environment& environment, std::string folder);

  std::optional<InstalledRecord> Load(const std::string& destPath) override;
  bool Save(const InstalledRecord& record) override EXCLUDES(lock);
  std::optional<CachedDocument> Find(const std::string& url) override;
  void Keep(const CachedDocument& document) override EXCLUDES(lock);

 private:
  std::optional<std::string> Read(const std::string& subfolder, const std::string& name);
  bool Write(const std::string& subfolder, const std::string& name, const std::string& text) EXCLUDES(lock);

  const std::string stateFolder;  // "" when none is known
  const std::string folder;
  Mutex lock;
};

}  // namespace ombrix
