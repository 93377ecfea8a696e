#include "transfer/state_file_installed_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/paths.h"
#include "file/posix/private_folders.h"
#include "file/posix/small_files.h"

namespace ombrix {

namespace {

std::string FileName(const std::string& destPath) { return HexText(Sha256Of(destPath)) + ".installed"; }

// The state folder and its missing parents, made as the XDG rules ask (0700).
void MakeStateFolder(const std::string& path) {
  std::filesystem::path current;
  for (const auto& element : std::filesystem::path(path)) {
    current /= element;
    ::mkdir(current.c_str(), 0700);
  }
}

}  // namespace

StateFileInstalledRecords::StateFileInstalledRecords(const Environment& environment, std::string folder)
    : stateFolder(StateFolder(environment)), folder(std::move(folder)) {}

std::optional<InstalledRecord> StateFileInstalledRecords::Load(const std::string& destPath) {
  try {
    if (stateFolder.empty() || !file::posix::OpenPrivateFolders(stateFolder, folder, false)) return std::nullopt;
    const auto text =
        file::posix::ReadSmallFile(std::filesystem::path(stateFolder) / folder / FileName(destPath), kMaxBytes);
    if (!text) return std::nullopt;
    auto record = ReadInstalledRecord(*text);
    if (!record || record->destPath != destPath) return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

bool StateFileInstalledRecords::Save(const InstalledRecord& record) {
  try {
    if (stateFolder.empty()) return false;
    MutexLock held(lock);
    MakeStateFolder(stateFolder);
    if (!file::posix::MakeFolders(stateFolder, folder)) return false;
    return file::posix::WriteFileDurably(std::filesystem::path(stateFolder) / folder, FileName(record.destPath),
                                         WriteInstalledRecord(record), file::posix::Existing::Replace);
  } catch (...) {
    return false;
  }
}

}  // namespace ombrix
