// Where the per-user folders of the system live on Linux.
#pragma once

#include <string>

#include "common/environment.h"
#include "file/posix/private_folders.h"

namespace ombrix::file::posix {

// The per-user folder that persists between runs and holds the staging folder,
// transfer records and logs: $TMPDIR when it is an absolute path, else
// $XDG_CACHE_HOME when absolute, else $HOME/.cache. The cache folder is created
// (mode 0700) when missing, as the XDG conventions allow. "" when no candidate is
// known, or when the candidate is not a private folder of this user
// (IsPrivateFolder, by lstat): a shared folder such as /tmp, where another user
// could plant or swap what lies below, is never used.
std::string TemporaryFolder(const Environment& environment);

// The folder TemporaryFolder considers, whether or not it may be used: what a
// refusal names.
std::string TemporaryFolderCandidate(const Environment& environment);

// Opens `relative` below the per-user state folder `stateFolder` (StateFolder of
// the environment): the state folder and its missing parents are made first
// (0700, as the XDG rules ask), then every folder from the state folder down is
// opened and checked as OpenPrivateFolders does, a missing one made 0700. The
// state folder itself may be reached through a symbolic link (where state lives
// is the user's choice); a refusal names folders as `stateFolder` spells them.
PrivateFolder OpenStateFolders(const std::string& stateFolder, const std::string& relative);

// The user's desktop: $XDG_DESKTOP_DIR, else the XDG_DESKTOP_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else $HOME/Desktop.
// "" when none is known.
std::string DesktopFolder(const Environment& environment);

}  // namespace ombrix::file::posix
