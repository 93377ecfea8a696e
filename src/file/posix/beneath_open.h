// Opening a path below a destination folder without leaving it.
#pragma once

#include <string>

namespace ombrix::file::posix {

// Opens `relative` below the folder `destination` with the open(2) `flags` (mode
// 0666 when creating) and returns the descriptor. The last element is never
// followed when it is a symbolic link, and no element resolves outside
// `destination`: openat2 with RESOLVE_BENEATH where the kernel has it, otherwise a
// walk that opens one folder at a time with O_NOFOLLOW, so a link to a folder is
// refused there. With createFolders, the missing folders of `relative` are made by
// that walk, again without following links. `relative` must be a relative path of
// "/"-separated elements none of which is empty, "." or "..": anything else, and
// any link that would lead out, is BadPathException; other failures are the kind
// of their errno. `destination` itself is the caller's choice and is followed.
// An open for writing never writes through to anything but a regular file of
// this user with one name: a hard link to a file elsewhere, another user's file,
// a FIFO or a socket in its place is removed and created anew with O_EXCL (when
// `flags` may create it; otherwise BadPathException). Thread-safe.
int OpenBeneath(const std::string& destination, const std::string& relative, int flags, bool createFolders);

// Which symbolic links a path below a folder may pass.
enum class BeneathLinks {
  Inside,  // links that resolve below the folder (never the last element)
  None,    // none at all
};

// OpenBeneath below the open folder `folder`.
int OpenBeneathAt(int folder, const std::string& relative, int flags, bool createFolders,
                  BeneathLinks links = BeneathLinks::Inside);

// Removes the file `relative` below `destination`, then every folder between it
// and `destination` that it left empty (never `destination` itself), each from its
// parent opened as OpenBeneath opens it, so a folder swapped for a link never
// leads a removal outside. `relative` follows OpenBeneath's rules. Returns whether
// the file was removed (false when it was missing); failures after the file's
// removal are ignored.
bool RemoveBeneath(const std::string& destination, const std::string& relative);

// Moves the entry `from` below `destination` to `to` below it in one step
// (renameat), replacing what `to` names; both follow OpenBeneath's rules, the
// missing folders of `to` are made, and neither last element is followed. A
// missing `from` is NotFoundException.
void RenameBeneath(const std::string& destination, const std::string& from, const std::string& to);

// Makes the name of the file `relative` below `destination` durable: syncs every
// folder from the file's own up to `destination`, then the folder holding
// `destination`, each opened as OpenBeneath opens folders. A folder whose entries
// did not change costs a system call. Throws like OpenBeneath; a failed sync is
// the kind of its errno.
void SyncFoldersBeneath(const std::string& destination, const std::string& relative);

}  // namespace ombrix::file::posix
