// The groups of the accounts on this machine, for tests of folders that a group
// may write.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace ombrix::test {

// A group that some other account belongs to (as its primary group or as a listed
// member) and that this process may give a file to: any such group for root, one
// of the process's own groups otherwise. Nothing when there is none.
std::optional<gid_t> SharedGroup();

// Whether the effective user's primary group is its alone: no other account has
// it as its primary group and it lists no other member.
bool OwnGroupIsPrivate();

// Gives `path` to SharedGroup() and makes it writable by that group; false (and
// `path` unchanged) when there is no such group.
bool MakeWritableBySharedGroup(const std::filesystem::path& path);

}  // namespace ombrix::test
