/*
 * Finds a group that the effective user shares with another account. The password database is
 * scanned for accounts whose primary group matches, and the group database for listed members.
 * SharedGroup returns the first such group that this process may assign a file to.
 * MakeWritableBySharedGroup hands a path to that group.
 */
#include "support/local_groups.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace ombrix::test {

namespace {

std::string OwnName() {
  const struct passwd* own = ::getpwuid(::geteuid());
  return own ? own->pw_name : "";
}

// Whether an account other than the effective user is in group `gid`.
bool HasOtherMembers(gid_t gid) {
  bool other = false;
  ::setpwent();
  // The scan does not stop at a match, so endpwent is always reached and the next call's setpwent
  // starts from the beginning.
  while (const struct passwd* entry = ::getpwent()) {
    if (entry->pw_gid == gid && entry->pw_uid != ::geteuid()) other = true;
  }
  ::endpwent();
  if (const struct group* group = ::getgrgid(gid)) {
    for (char** member = group->gr_mem; *member; ++member) {
      // If the effective user has no passwd entry, its name is empty and every listed member
      // counts as another account.
      if (OwnName() != *member) other = true;
    }
  }
  return other;
}

}  // namespace

std::optional<gid_t> SharedGroup() {
  std::vector<gid_t> candidates;
  // Root may chown a file to any group, so every group is a candidate. Other users may only use
  // their own groups.
  if (::geteuid() == 0) {
    ::setgrent();
    while (const struct group* group = ::getgrent()) candidates.push_back(group->gr_gid);
    ::endgrent();
  } else {
    // The first getgroups call only returns the count. The second call may fill fewer, so the
    // vector is shrunk to that number. A negative error result becomes zero.
    candidates.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    candidates.resize(
        static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(candidates.size()), candidates.data()), 0)));
    candidates.push_back(::getegid());
  }
  for (const gid_t gid : candidates) {
    if (HasOtherMembers(gid)) return gid;
  }
  return std::nullopt;
}

bool OwnGroupIsPrivate() {
  const struct passwd* own = ::getpwuid(::geteuid());
  return own && ::getgrgid(own->pw_gid) && !HasOtherMembers(own->pw_gid);
}

bool MakeWritableBySharedGroup(const std::filesystem::path& path) {
  const auto gid = SharedGroup();
  // A uid of -1 leaves the file's owner unchanged; only the group is replaced.
  if (!gid || ::chown(path.c_str(), static_cast<uid_t>(-1), *gid) != 0) return false;
  std::filesystem::permissions(path, std::filesystem::perms::group_all, std::filesystem::perm_options::add);
  return true;
}

}  // namespace ombrix::test
