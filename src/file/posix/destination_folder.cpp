/*
 * Finds the first folder that would let someone other than the user change what lands in a
 * download folder. FindFolderOthersCanChange first walks the ancestors from "/" downwards and
 * judges each with ProblemOnTheWay. It then checks the folder itself and every directory beneath
 * it with PrivateFolderProblem. The first failure is returned together with its path.
 */
#include "file/posix/destination_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ombrix::file::posix {

namespace {

namespace fs = std::filesystem;

// The problem of a folder on the way to the destination (described by lstat).
FolderProblem ProblemOnTheWay(const std::string& path, const struct stat& info) {
  // A non-folder, or a folder owned by neither the user nor root, gets PrivateFolderProblem's
  // verdict directly.
  if (!S_ISDIR(info.st_mode)) return PrivateFolderProblem(path, info);
  const bool own = info.st_uid == ::geteuid();
  if (!own && info.st_uid != 0) return PrivateFolderProblem(path, info);  // another user's
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  const bool othersWrite =
      (info.st_mode & S_IWOTH) != 0 ||
      ((info.st_mode & S_IWGRP) != 0 && (HasAccessAcl(path) || !IsPrivateGroupOf(info.st_gid, ::geteuid())));
  // Example: root's /tmp at 01777 passes because it is sticky, while a root-owned folder at 0777
  // yields "may be written by other users (mode 0777) and is not sticky: …".
  if (sticky || !othersWrite) return {};
  FolderProblem problem = PrivateFolderProblem(path, info);
  if (!own) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = {std::string("may be written by other users (mode ") + mode + ")", ""};
  }
  problem.why += " and is not sticky: they could move what lies below it away";
  return problem;
}

}  // namespace

std::optional<FolderRefusal> FindFolderOthersCanChange(const std::string& folder) {
  const fs::path target(folder);
  fs::path path;
  for (const fs::path& element : target) {
    path /= element;
    // The walk stops at the folder itself: for "/home/u/dl" it judges "/", "/home" and "/home/u",
    // but not "/home/u/dl".
    if (path == target) break;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      return FolderRefusal{path.string(), {std::string("cannot be read: ") + std::strerror(errno), ""}};
    }
    FolderProblem problem = ProblemOnTheWay(path.string(), info);
    if (!problem.why.empty()) return FolderRefusal{path.string(), std::move(problem)};
  }
  const auto check = [](const fs::path& below) -> std::optional<FolderRefusal> {
    struct stat info {};
    if (::lstat(below.c_str(), &info) != 0) {
      return FolderRefusal{below.string(), {std::string("cannot be read: ") + std::strerror(errno), ""}};
    }
    FolderProblem problem = PrivateFolderProblem(below.string(), info);
    if (problem.why.empty()) return std::nullopt;
    return FolderRefusal{below.string(), std::move(problem)};
  };
  if (auto refused = check(target)) return refused;
  std::error_code error;
  fs::recursive_directory_iterator walk(target, error), end;
  if (error) return FolderRefusal{folder, {"cannot be read: " + error.message(), ""}};
  for (; walk != end; walk.increment(error)) {
    // Links are neither followed nor judged: a download writes through none.
    if (walk->symlink_status().type() != fs::file_type::directory) continue;
    if (auto refused = check(walk->path())) return refused;
  }
  // If an error stopped the walk, the whole folder is refused rather than passed with only part of
  // it checked.
  if (error) return FolderRefusal{folder, {"cannot be read: " + error.message(), ""}};
  return std::nullopt;
}

}  // namespace ombrix::file::posix
