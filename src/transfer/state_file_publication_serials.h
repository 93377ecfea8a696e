// The newest publication serial of each package, kept as per-user state so that
// a replayed older "current" manifest is refused after a restart too.
#pragma once

#include <string>

#include "common/environment.h"
#include "common/mutex.h"
#include "manifest/manifest_trust.h"

namespace ombrix {

// One file per package in <state folder>/<folder>: the package id with every byte
// but letters, digits, "-" and "_" written as %XX, then ".serial"; its text is the
// serial in decimal. The state folder is $XDG_STATE_HOME when it is an absolute
// path, else $HOME/.local/state: state, which cache cleaners leave alone (a serial
// that a cleaner could take would let an older publication back in). Missing
// folders are made with mode 0700, files are written 0600.
//
// A higher serial replaces the file atomically and durably; the check and the
// replacement hold a lock on the folder, so processes sharing it never lower a
// serial. Fails closed: Admit throws ManifestSignatureException naming the folder
// or file (and the command that fixes it, where one does) when no state folder is
// known; when the state folder (which may be reached through a symbolic link) or a
// folder of `folder` cannot be made or is not a real folder of this user that
// nobody else may write (file::posix::IsPrivateFolder; a symbolic link below the
// state folder is not followed), since whoever could rename a folder away could
// make the serials start over; when the serial file is not such a regular file,
// cannot be read or does not hold a serial; or when the new serial cannot be
// written. Thread-safe.
class StateFilePublicationSerials : public PublicationSerials {
 public:
  // `folder` is relative to the state folder `environment` names.
  StateFilePublicationSerials(const Environment& environment, std::string folder);

  void Admit(const std::string& package, std::uint64_t serial) override EXCLUDES(lock);

 private:
  const std::string stateFolder;  // "" when none is known
  const std::string folder;
  Mutex lock;
};

}  // namespace ombrix
