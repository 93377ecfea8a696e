// The folder a download writes into, checked so that nobody but the user can
// change what lands there.
#pragma once

#include <optional>
#include <string>

#include "file/posix/private_folders.h"

namespace ombrix::file::posix {

// A folder another user could change, and why.
struct FolderRefusal {
  std::string folder;
  FolderProblem problem;
};

// The first folder that would let another user change what is downloaded into
// `folder` (an absolute path without symbolic links, "." or "..", such as
// std::filesystem::canonical gives), before or after the download completes;
// nothing when there is none:
// - every folder on the way from "/" down to it belongs to the user or to root,
//   and whoever else may write into it can neither move nor remove the entry
//   that leads on (the folder is sticky, like /tmp), or writes through the
//   user's private group only (IsPrivateGroupOf): nobody else can put another
//   folder in its place;
// - it and every folder below it (links are not followed) is private to the user
//   (IsPrivateFolder): nobody else can plant or swap a file there. A folder that
//   cannot be read is refused too.
// Reads only; thread-safe.
std::optional<FolderRefusal> FindFolderOthersCanChange(const std::string& folder);

}  // namespace ombrix::file::posix
