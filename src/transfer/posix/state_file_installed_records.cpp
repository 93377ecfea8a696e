/*
 * Keeps installed records per destination and cached documents per URL as files below a per-user
 * state folder, each file named by the hex SHA-256 of its key. Load, Save, Find and Keep build
 * that name and go through Read or Write, which turn failures and exceptions into nullopt or
 * false. Only Write takes the mutex. A file counts only if it parses and names the key asked for.
 */
#include "transfer/state_file_installed_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file/posix/private_folders.h"
#include "file/posix/small_files.h"

namespace ombrix {

namespace {

constexpr const char* kRecords = "installed";
constexpr const char* kDocuments = "documents";

// The state folder and its missing parents, made as the XDG rules ask (0700).
void MakeStateFolder(const std::string& path) {
  // Builds the path one element at a time, so "/a/b" tries "/", "/a", then "/a/b"; mkdir results
  // go unchecked, so folders that already exist pass.
  std::filesystem::path current;
  for (const auto& element : std::filesystem::path(path)) {
    current /= element;
    ::mkdir(current.c_str(), 0700);
  }
}

}  // namespace

StateFileInstalledRecords::StateFileInstalledRecords(const Environment& environment, std::string folder)
    : stateFolder(StateFolder(environment)), folder(std::move(folder)) {}

std::optional<std::string> StateFileInstalledRecords::Read(const std::string& subfolder, const std::string& name) {
  try {
    const std::string relative = folder + "/" + subfolder;
    // An unknown state folder, or a subfolder that fails the private-folder check, reads as
    // absent.
    if (stateFolder.empty() || !file::posix::OpenPrivateFolders(stateFolder, relative, false)) return std::nullopt;
    return file::posix::ReadSmallFile(std::filesystem::path(stateFolder) / relative / name, kMaxBytes);
  } catch (...) {
    return std::nullopt;
  }
}

bool StateFileInstalledRecords::Write(const std::string& subfolder, const std::string& name, const std::string& text) {
  try {
    if (stateFolder.empty()) return false;
    const std::string relative = folder + "/" + subfolder;
    MutexLock held(lock);
    MakeStateFolder(stateFolder);
    if (!file::posix::MakeFolders(stateFolder, relative)) return false;
    return file::posix::WriteFileDurably(std::filesystem::path(stateFolder) / relative, name, text,
                                         file::posix::Existing::Replace);
  } catch (...) {
    return false;
  }
}

std::optional<InstalledRecord> StateFileInstalledRecords::Load(const std::string& destPath) {
  const auto text = Read(kRecords, HexText(Sha256Of(destPath)) + ".installed");
  auto record = text ? ReadInstalledRecord(*text) : std::nullopt;
  // Comparing the stored destPath rejects a file that parses but was written for another
  // destination under this name.
  if (!record || record->destPath != destPath) return std::nullopt;
  return record;
}

bool StateFileInstalledRecords::Save(const InstalledRecord& record) {
  return Write(kRecords, HexText(Sha256Of(record.destPath)) + ".installed", WriteInstalledRecord(record));
}

std::optional<CachedDocument> StateFileInstalledRecords::Find(const std::string& url) {
  const auto text = Read(kDocuments, HexText(Sha256Of(url)) + ".document");
  auto document = text ? ReadCachedDocument(*text) : std::nullopt;
  if (!document || document->url != url) return std::nullopt;
  return document;
}

void StateFileInstalledRecords::Keep(const CachedDocument& document) {
  // Write's result is dropped, so a document that cannot be stored is just not cached.
  Write(kDocuments, HexText(Sha256Of(document.url)) + ".document", WriteCachedDocument(document));
}

}  // namespace ombrix
