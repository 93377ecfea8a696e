// Publication serials on disk: kept below the state folder the environment names,
// and refused, naming the file, whenever they cannot be trusted to be kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "manifest/manifest_exceptions.h"
#include "support/temp_dir.h"
#include "transfer/state_file_publication_serials.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "Co/App/publications";

std::string Text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Why Admit refuses, or "" when it admits.
std::string Refusal(StateFilePublicationSerials& serials, const std::string& package, std::uint64_t serial) {
  try {
    serials.Admit(package, serial);
    return "";
  } catch (const ManifestSignatureException& e) {
    return e.what();
  }
}

TEST(StateFilePublicationSerialsTest, KeptBelowTheStateFolderTheEnvironmentNames) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    const char* stateFolder;  // below dir
  } cases[] = {
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", (dir.path() / "state").string()}, {"HOME", dir.str()}}, "state"},
      {"HOME, XDG_STATE_HOME being relative",
       {{"XDG_STATE_HOME", "state"}, {"HOME", (dir.path() / "a").string()}},
       "a/.local/state"},
      {"HOME", {{"HOME", (dir.path() / "b").string()}}, "b/.local/state"},
  };
  for (const Case& c : cases) {
    StateFilePublicationSerials serials(Environment(c.variables), kFolder);
    EXPECT_EQ(Refusal(serials, "K", 20), "") << c.what;
    EXPECT_EQ(Refusal(serials, "a b", 5), "") << c.what;
    const fs::path folder = dir.path() / c.stateFolder / kFolder;
    EXPECT_EQ(Text(folder / "K.serial"), "20\n") << c.what;
    EXPECT_EQ(Text(folder / "a%20b.serial"), "5\n") << c.what;
    EXPECT_EQ(Mode(folder), 0700u) << c.what;
    EXPECT_EQ(Mode(folder.parent_path().parent_path()), 0700u) << c.what;
    EXPECT_EQ(Mode(folder / "K.serial"), 0600u) << c.what;
    StateFilePublicationSerials again(Environment(c.variables), kFolder);
    EXPECT_NE(Refusal(again, "K", 19).find("older than publication 20"), std::string::npos) << c.what;
  }
  const std::map<std::string, std::string> relativeOnly{{"XDG_STATE_HOME", "state"}};
  StateFilePublicationSerials nowhere{Environment(relativeOnly), kFolder};
  EXPECT_NE(Refusal(nowhere, "K", 1).find("neither XDG_STATE_HOME nor HOME"), std::string::npos);
}

// A store that forgot a serial would let an older publication back in, so
// whatever keeps one from being read or kept refuses the update, naming what.
TEST(StateFilePublicationSerialsTest, FailsClosedNamingTheFile) {
  const auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  struct Case {
    const char* what;
    std::function<void(const fs::path& state)> plant;  // after serial 1 of K was kept
    const char* named;                                 // below the state folder
    const char* reason;
    bool asRoot = false;  // needs the right to give a file away
  } cases[] = {
      {"a serial file that holds no serial", [&](auto& s) { write(s / kFolder / "K.serial", "twenty\n"); },
       "Co/App/publications/K.serial", "does not hold a serial"},
      {"an empty serial file", [&](auto& s) { write(s / kFolder / "K.serial", ""); }, "Co/App/publications/K.serial",
       "does not hold a serial"},
      {"a serial file too large for a serial", [&](auto& s) { write(s / kFolder / "K.serial", std::string(65, '1')); },
       "Co/App/publications/K.serial", "cannot be read as a serial"},
      {"a serial file that is a folder",
       [](auto& s) {
         fs::remove(s / kFolder / "K.serial");
         fs::create_directory(s / kFolder / "K.serial");
       },
       "Co/App/publications/K.serial", "is not a regular file"},
      {"a serial file that is a symbolic link",
       [&](auto& s) {
         write(s / "elsewhere", "1\n");
         fs::remove(s / kFolder / "K.serial");
         fs::create_symlink(s / "elsewhere", s / kFolder / "K.serial");
       },
       "Co/App/publications/K.serial", "is a symbolic link"},
      {"a serial file others may write", [](auto& s) { fs::permissions(s / kFolder / "K.serial", fs::perms(0666)); },
       "Co/App/publications/K.serial", "may be written by other users"},
      {"a serial file of another user",
       [](auto& s) { ASSERT_EQ(::chown((s / kFolder / "K.serial").c_str(), 65534, 65534), 0); },
       "Co/App/publications/K.serial", "belongs to another user", true},
      {"a serial folder that is a symbolic link",
       [](auto& s) {
         fs::rename(s / kFolder, s / "moved");
         fs::create_directory_symlink(s / "moved", s / kFolder);
       },
       "Co/App/publications", "is a symbolic link"},
      {"a serial folder others may write", [](auto& s) { fs::permissions(s / "Co/App", fs::perms(0777)); }, "Co/App",
       "may be written by other users"},
      {"a serial folder of another user", [](auto& s) { ASSERT_EQ(::chown((s / "Co").c_str(), 65534, 65534), 0); },
       "Co", "belongs to another user", true},
      {"a serial folder that is a file",
       [&](auto& s) {
         fs::remove_all(s / "Co/App");
         write(s / "Co/App", "");
       },
       "Co/App", "is not a folder"},
      {"a write that fails", [](auto& s) { fs::create_directory(s / kFolder / "K.serial.tmp"); },
       "Co/App/publications/K.serial", "cannot be written"},
      // Whoever may rename a folder of the tree away can make the serials start over.
      {"a state folder others may write", [](auto& s) { fs::permissions(s, fs::perms(0777)); }, "",
       "may be written by other users: by everyone (mode 0777); to fix it, run: chmod go-w"},
      {"a state folder of another user", [](auto& s) { ASSERT_EQ(::chown(s.c_str(), 65534, 65534), 0); }, "",
       "belongs to another user", true},
      {"a state folder that is a file",
       [&](auto& s) {
         fs::remove_all(s);
         write(s, "");
       },
       "", "is not a folder"},
  };
  for (const Case& c : cases) {
    if (c.asRoot && ::geteuid() != 0) continue;
    test::TempDir dir;
    const fs::path state = dir.path() / "state";
    StateFilePublicationSerials serials(Environment({{"XDG_STATE_HOME", state.string()}}), kFolder);
    ASSERT_EQ(Refusal(serials, "K", 1), "") << c.what;
    c.plant(state);
    const std::string refusal = Refusal(serials, "K", 2);
    const std::string named = (*c.named ? state / c.named : state).string();
    EXPECT_NE(refusal.find(named + " " + c.reason), std::string::npos) << c.what << ": " << refusal;
  }
}

}  // namespace
}  // namespace ombrix
