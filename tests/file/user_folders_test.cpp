/*
 * Exercises how the POSIX user-folder lookups choose a folder from an Environment built from a
 * map, so the real process environment plays no part. TemporaryFolder tries TMPDIR (only when
 * absolute), then XDG_CACHE_HOME, then HOME's .cache. It returns an empty string when the chosen
 * candidate is refused or, for TMPDIR, missing. TemporaryFolderCandidate names the candidate even
 * when it is refused. DesktopFolder reads XDG_DESKTOP_DIR, then user-dirs.dirs under the config
 * folder, then HOME/Desktop. Each test works in its own TempDir.
 */
#include "file/posix/user_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/local_groups.h"
#include "support/temp_dir.h"

namespace ombrix::file::posix {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

TEST(TemporaryFolder, PrefersAbsoluteTmpdirThenXdgCacheThenHomeCache) {
  ombrix::test::TempDir dir;
  fs::create_directories(dir.path() / "tmp");
  fs::create_directories(dir.path() / "xdg");
  const std::string tmp = (dir.path() / "tmp").string();
  const std::string xdg = (dir.path() / "xdg").string();
  // The trailing double slash is dropped, so the answer equals tmp exactly.
  EXPECT_EQ(TemporaryFolder(Environment(Vars{{"TMPDIR", tmp + "//"}, {"XDG_CACHE_HOME", xdg}})), tmp);
  EXPECT_EQ(TemporaryFolder(Environment(Vars{{"TMPDIR", "relative"}, {"XDG_CACHE_HOME", xdg}})), xdg);
  // An absolute TMPDIR that does not exist ends the search with an empty result. XDG_CACHE_HOME is
  // not tried as a fallback.
  EXPECT_EQ(TemporaryFolder(Environment(Vars{{"TMPDIR", tmp + "/missing"}, {"XDG_CACHE_HOME", xdg}})), "");
  EXPECT_EQ(TemporaryFolder(Environment(Vars{{"HOME", dir.str()}})), (dir.path() / ".cache").string());
  // With no variables at all there is no candidate, and the result is empty.
  EXPECT_EQ(TemporaryFolder(Environment()), "");
}

TEST(TemporaryFolder, CreatesAMissingCacheFolderPrivately) {
  ombrix::test::TempDir dir;
  const std::string cache = (dir.path() / "cache").string();
  // Unlike a missing TMPDIR, a missing cache folder is created and then returned.
  EXPECT_EQ(TemporaryFolder(Environment(Vars{{"XDG_CACHE_HOME", cache}})), cache);
  struct stat info {};
  ASSERT_EQ(::stat(cache.c_str(), &info), 0);
  // Only the permission bits are compared: the new folder must be owner-only, 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A per-user folder another user could change is never used, though it is still
// the one a refusal names.
TEST(TemporaryFolder, RefusesAFolderOthersCanChange) {
  ombrix::test::TempDir dir;
  fs::create_directories(dir.path() / "shared");
  fs::permissions(dir.path() / "shared", fs::perms::all | fs::perms::sticky_bit);  // like /tmp
  fs::create_directories(dir.path() / "group");
  fs::permissions(dir.path() / "group", fs::perms::owner_all);
  // This can fail where no suitable local group exists. The loop then skips the group case instead
  // of failing.
  const bool sharedGroup = test::MakeWritableBySharedGroup(dir.path() / "group");
  fs::create_directories(dir.path() / "private");
  fs::create_directory_symlink(dir.path() / "private", dir.path() / "link");
  for (const char* name : {"shared", "group", "link"}) {
    if (std::string(name) == "group" && !sharedGroup) continue;
    const std::string path = (dir.path() / name).string();
    EXPECT_EQ(TemporaryFolder(Environment(Vars{{"TMPDIR", path}})), "") << name;
    EXPECT_EQ(TemporaryFolderCandidate(Environment(Vars{{"TMPDIR", path}})), path) << name;
  }
  EXPECT_EQ(TemporaryFolder(Environment(Vars{{"TMPDIR", (dir.path() / "private").string()}})),
            (dir.path() / "private").string());
}

TEST(DesktopFolder, EnvironmentThenUserDirsThenHomeDesktop) {
  ombrix::test::TempDir dir;
  const std::string home = dir.str();
  // The environment value wins and loses its trailing slash. HOME is not consulted.
  EXPECT_EQ(DesktopFolder(Environment(Vars{{"XDG_DESKTOP_DIR", "/d/"}, {"HOME", home}})), "/d");
  EXPECT_EQ(DesktopFolder(Environment(Vars{{"HOME", home}})), home + "/Desktop");
  // Comment lines in user-dirs.dirs are skipped, and $HOME in a value expands to the HOME
  // variable.
  dir.Write(".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(DesktopFolder(Environment(Vars{{"HOME", home}})), home + "/Schreibtisch");
  dir.Write("conf/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/abs/desk\"\n");
  // XDG_CONFIG_HOME moves where user-dirs.dirs is looked for, and an absolute value in it is taken
  // as is.
  EXPECT_EQ(DesktopFolder(Environment(Vars{{"HOME", home}, {"XDG_CONFIG_HOME", home + "/conf"}})), "/abs/desk");
  dir.Write("bad/user-dirs.dirs", "XDG_DESKTOP_DIR=\"relative\"\n");
  // A relative value in the file is ignored, and the HOME default applies.
  EXPECT_EQ(DesktopFolder(Environment(Vars{{"HOME", home}, {"XDG_CONFIG_HOME", home + "/bad"}})), home + "/Desktop");
  // Without HOME or any variable, the result is empty rather than a relative Desktop.
  EXPECT_EQ(DesktopFolder(Environment()), "");
}

}  // namespace
}  // namespace ombrix::file::posix
