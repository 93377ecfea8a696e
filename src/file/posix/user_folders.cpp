/*
 * Finds per-user folders from environment variables: the temporary folder, the state folders and
 * the desktop. Only absolute values are used, with trailing slashes removed, and each lookup falls
 * through a fixed order of sources to "" when none applies. TemporaryFolder accepts its candidate
 * only after lstat shows a private folder. OpenStateFolders makes the state path, resolves links
 * in it, opens the folders below with OpenPrivateFolders and restates a refusal in the caller's
 * spelling.
 */
#include "file/posix/user_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/paths.h"
#include "file/posix/private_folders.h"

namespace ombrix::file::posix {

namespace {

bool IsAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Reads the XDG_DESKTOP_DIR line of a user-dirs.dirs file: XDG_DESKTOP_DIR="$HOME/Desk".
std::string DesktopFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    // Only the first line that starts with the key is used, even when its value is then refused.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) return "";
      // substr(5) skips the five characters of "$HOME": "$HOME/Desk" with home "/home/u" becomes
      // "/home/u/Desk".
      value = home + value.substr(5);
    }
    // A value that is still relative after expansion is refused.
    return value.empty() || value.front() != '/' ? "" : value;
  }
  return "";
}

}  // namespace

std::string TemporaryFolderCandidate(const Environment& environment) {
  // TMPDIR is returned as it is and is never created.
  if (auto tmp = environment.Get("TMPDIR"); IsAbsolute(tmp)) return StripTrailingSlashes(*tmp);
  std::string cache;
  if (auto xdg = environment.Get("XDG_CACHE_HOME"); IsAbsolute(xdg)) {
    cache = StripTrailingSlashes(*xdg);
  } else if (auto home = environment.Get("HOME"); IsAbsolute(home)) {
    cache = JoinPath(StripTrailingSlashes(*home), ".cache");
  } else {
    return "";
  }
  // The result of mkdir is ignored; TemporaryFolder checks the folder afterwards.
  if (!IsDirectory(cache)) ::mkdir(cache.c_str(), 0700);
  return cache;
}

std::string TemporaryFolder(const Environment& environment) {
  std::string candidate = TemporaryFolderCandidate(environment);
  struct stat info {};
  if (candidate.empty() || ::lstat(candidate.c_str(), &info) != 0 || !IsPrivateFolder(info)) return "";
  return candidate;
}

PrivateFolder OpenStateFolders(const std::string& stateFolder, const std::string& relative) {
  if (stateFolder.empty() || stateFolder.front() != '/') {
    return PrivateFolder(-1, stateFolder, {"is not an absolute path", ""});
  }
  std::filesystem::path made;
  for (const auto& element : std::filesystem::path(stateFolder)) {
    // Each prefix is made in turn, "/a" then "/a/b". Failures, including folders that already
    // exist, are ignored, and canonical below reports a path that cannot be reached.
    made /= element;
    ::mkdir(made.c_str(), 0700);
  }
  std::error_code error;
  const std::string resolved = std::filesystem::canonical(stateFolder, error).string();
  if (error) return PrivateFolder(-1, stateFolder, {"cannot be opened: " + error.message(), ""});
  PrivateFolder opened = OpenPrivateFolders(resolved, relative, true);
  // A success, or a refusal outside the resolved state folder, needs no renaming.
  if (opened || opened.refused().rfind(resolved, 0) != 0) return opened;
  // Named as the user names it, not as the link resolves.
  const std::string named = StripTrailingSlashes(stateFolder) + opened.refused().substr(resolved.size());
  FolderProblem problem = opened.problem();
  const std::string quoted = ShellQuoted(opened.refused());
  if (const auto at = problem.fix.find(quoted); at != std::string::npos) {
    problem.fix.replace(at, quoted.size(), ShellQuoted(named));
  }
  return PrivateFolder(-1, named, std::move(problem));
}

std::string DesktopFolder(const Environment& environment) {
  if (auto desktop = environment.Get("XDG_DESKTOP_DIR"); IsAbsolute(desktop)) {
    return StripTrailingSlashes(*desktop);
  }
  std::string home;
  if (auto value = environment.Get("HOME"); IsAbsolute(value)) home = StripTrailingSlashes(*value);
  std::string config;
  if (auto xdg = environment.Get("XDG_CONFIG_HOME"); IsAbsolute(xdg)) {
    config = StripTrailingSlashes(*xdg);
  } else if (!home.empty()) {
    config = JoinPath(home, ".config");
  }
  if (!config.empty()) {
    // $HOME is passed so that a "$HOME" value in the file can be expanded.
    std::string fromFile = DesktopFromUserDirs(JoinPath(config, "user-dirs.dirs"), home);
    if (!fromFile.empty()) return StripTrailingSlashes(fromFile);
  }
  // The last fallback is $HOME/Desktop, and "" when HOME is not absolute.
  return home.empty() ? "" : JoinPath(home, "Desktop");
}

}  // namespace ombrix::file::posix
