/*
 * Stores transfer records as "<id>.json" files in transfersFolder below the filesystem's temporary
 * path. Each method asks for that path first, and Load, Save and Erase refuse identifiers that
 * fail IsRecordId, so only 32 lowercase hex digits become file names. Save serializes through
 * TransferManifest::Write and WriteRecordJson; Load reverses this through ReadRecordJson and
 * TransferManifest::Read. Failures and caught exceptions become false or an empty list.
 */
#include "transfer/temp_file_manifest_store.h"

#include <boost/property_tree/ptree.hpp>
#include <filesystem>

#include "file/filesystem.h"
#include "file/posix/private_folders.h"
#include "file/posix/small_files.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

using file::posix::Existing;

TempFileManifestStore::TempFileManifestStore(file::Filesystem& filesystem, std::string transfersFolder)
    : filesystem(filesystem), transfersFolder(std::move(transfersFolder)) {}

bool TempFileManifestStore::IsRecordId(const std::string& id) {
  // Uppercase digits fail, so an identifier that differs only in case from a stored one names no
  // record.
  if (id.size() != 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool TempFileManifestStore::Load(const std::string& id, TransferManifest& manifest) {
  const std::string temp = filesystem.GetTempPath();
  // A record is read only from a folder nobody else could have planted it in.
  if (!IsRecordId(id) || temp.empty() || !file::posix::OpenPrivateFolders(temp, transfersFolder, false)) return false;
  const std::filesystem::path path = std::filesystem::path(temp) / transfersFolder / (id + ".json");
  const auto text = file::posix::ReadSmallFile(path, kMaxRecordBytes);
  if (!text) return false;
  const auto tree = ReadRecordJson(*text);
  if (!tree) return false;
  try {
    TransferManifest read;
    read.Read(*tree);
    // A file whose record names another transfer counts as no record; `manifest` is assigned only
    // after every check passes, so a false answer leaves it untouched.
    if (read.params.transferId != id) return false;
    manifest = std::move(read);
    return true;
  } catch (const ManifestException&) {
    return false;
  }
}

bool TempFileManifestStore::Save(const std::string& id, const TransferManifest& manifest) {
  const std::string temp = filesystem.GetTempPath();
  if (!IsRecordId(id) || temp.empty()) return false;
  try {
    boost::property_tree::ptree tree;
    manifest.Write(tree);
    const std::string text = WriteRecordJson(tree);
    // Folders are made only once serialization has succeeded; the write keeps an existing file, so
    // a second Save for one id leaves the first record in place.
    if (!file::posix::MakeFolders(temp, transfersFolder)) return false;
    return file::posix::WriteFileDurably(std::filesystem::path(temp) / transfersFolder, id + ".json", text,
                                         Existing::Keep);
  } catch (const std::exception&) {
    return false;
  }
}

bool TempFileManifestStore::Erase(const std::string& id) {
  const std::string temp = filesystem.GetTempPath();
  if (!IsRecordId(id) || temp.empty()) return false;
  try {
    const std::string record = (std::filesystem::path(transfersFolder) / (id + ".json")).string();
    // The record path is passed relative to temp, so the removal stays beneath the temporary
    // folder.
    return filesystem.RemoveFileBeneath(temp, record, false);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> TempFileManifestStore::List() {
  std::vector<std::string> ids;
  const std::string temp = filesystem.GetTempPath();
  if (temp.empty() || !file::posix::OpenPrivateFolders(temp, transfersFolder, false)) return ids;
  std::error_code error;
  // The error_code overloads end the loop on an unreadable folder or entry instead of throwing,
  // and the ids found so far are returned.
  for (std::filesystem::directory_iterator entry(std::filesystem::path(temp) / transfersFolder, error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // 37 is the 32 id characters plus the 5 of ".json"; a name like "abc.json" or one with
    // uppercase digits is skipped.
    if (name.size() == 37 && name.compare(32, 5, ".json") == 0 && IsRecordId(name.substr(0, 32))) {
      ids.push_back(name.substr(0, 32));
    }
  }
  return ids;
}

}  // namespace ombrix
