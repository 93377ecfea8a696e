#include "file/posix/private_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/local_groups.h"
#include "support/temp_dir.h"

namespace ombrix::file::posix {
namespace {

namespace fs = std::filesystem;

// Under a umask of 002 with a group per user, the user's folders are writable by
// a group nobody else is in: still the user's alone.
TEST(PrivateFolder, WritableOnlyByTheUsersOwnGroupIsPrivate) {
  if (!test::OwnGroupIsPrivate()) GTEST_SKIP() << "the user's primary group has other members here";
  test::TempDir dir;
  const fs::path tree = dir.path() / "cache";
  fs::create_directories(tree / "a");
  const struct passwd* own = ::getpwuid(::geteuid());
  for (const fs::path& folder : {tree, tree / "a"}) {
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), own->pw_gid), 0);
    fs::permissions(folder, fs::perms(0775));
  }
  const PrivateFolder opened = OpenPrivateFolders(tree.string(), "a/b", true);
  EXPECT_TRUE(opened) << opened.refused() << " " << opened.problem().why;
  // Writable by everyone is another matter.
  fs::permissions(tree / "a", fs::perms(0777));
  EXPECT_FALSE(OpenPrivateFolders(tree.string(), "a/b", false));
}

// Makes `folder` writable by its own group and, through a POSIX ACL, by user
// 65534; false where the file system keeps no ACL.
bool GiveAnotherUserWriteByAcl(const fs::path& folder) {
  const struct passwd* own = ::getpwuid(::geteuid());
  if (!own || ::chown(folder.c_str(), ::geteuid(), own->pw_gid) != 0) return false;
  fs::permissions(folder, fs::perms(0770));
  // The kernel's ACL format: a version, then (tag, permissions, id) entries.
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  struct {
    std::uint32_t version = 2;
    Entry entries[5] = {{0x01, 7, ~0u}, {0x02, 7, 65534}, {0x04, 7, ~0u}, {0x10, 7, ~0u}, {0x20, 0, ~0u}};
  } acl;
  return ::setxattr(folder.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

// A refusal names the folder, says why, and gives the one command that fixes it
// when the user can.
TEST(PrivateFolder, RefusalSaysWhyAndTheCommandThatFixesIt) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> arrange;  // of root/a; false: cannot be arranged here
    const char* why;
    const char* fix;  // followed by the quoted path; "" for none
  } cases[] = {
      {"writable by everyone",
       [](const fs::path& a) {
         fs::permissions(a, fs::perms(0777));
         return true;
       },
       "may be written by other users: by everyone (mode 0777)", "chmod go-w "},
      {"writable by a group others are in", test::MakeWritableBySharedGroup, "may be written by other users: by group ",
       "chmod g-w "},
      {"group bits that are an ACL's mask", GiveAnotherUserWriteByAcl,
       "may be written by other users: by those its ACL names (mode 0770)", "chmod g-w "},
      {"a symbolic link",
       [](const fs::path& a) {
         fs::rename(a, a.string() + "-real");
         fs::create_directory_symlink(a.string() + "-real", a);
         return true;
       },
       "is a symbolic link (links are not followed)", ""},
      {"a file",
       [](const fs::path& a) {
         fs::remove_all(a);
         std::ofstream(a) << "x";
         return true;
       },
       "is not a folder", ""},
      {"another user's", [](const fs::path& a) { return ::geteuid() == 0 && ::chown(a.c_str(), 65534, 65534) == 0; },
       "belongs to another user, ", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "root/a";
    fs::create_directories(folder / "below");
    if (!c.arrange(folder)) continue;
    const PrivateFolder opened = OpenPrivateFolders((dir.path() / "root").string(), "a/below", false);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.refused(), folder.string()) << c.what;
    EXPECT_EQ(opened.problem().why.rfind(c.why, 0), 0u) << c.what << ": " << opened.problem().why;
    EXPECT_EQ(opened.problem().fix, *c.fix ? c.fix + ShellQuoted(folder.string()) : "") << c.what;
  }
}

TEST(ShellQuoted, QuotesOnlyWhatAShellWouldSplitOrExpand) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.cache", "/home/u/.cache"},
      {"/home/u/my files", "'/home/u/my files'"},
      {"/home/u/it's", "'/home/u/it'\\''s'"},
      {"/x/`id`;rm", "'/x/`id`;rm'"},
      {"", "''"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(ShellQuoted(text), quoted) << text;
}

}  // namespace
}  // namespace ombrix::file::posix
