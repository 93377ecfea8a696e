/*
 * Reads and adjusts package records. Read builds a complete record in a local
 * StandardPackageManifest, checks it and then move-assigns it, so a throw leaves the current
 * record intact. SetSignedFacts rebuilds the files with signed facts and repoints every file
 * reference. DistinctFiles and DistinctSize deduplicate by local path.
 */
#include "manifest/package_manifest.h"

#include <limits>
#include <map>
#include <set>

#include <boost/property_tree/ptree.hpp>

#include "manifest/file_manifest.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

void StandardPackageManifest::Read(const boost::property_tree::ptree& tree) {
  const auto& package = RequiredChild(tree, "package");
  // Format 1 cuts every file into chunks of one size; format 2 may give chunk
  // lengths. An older client would misread the lengths, so it must see the format
  // it does not know and say so.
  const std::string format = OptionalText(package, "format").value_or("1");
  // Only the first 16 characters of an unknown format go into the exception.
  if (format != "1" && format != "2") throw ManifestFormatException(format.substr(0, 16));
  StandardPackageManifest read;
  read.id = RequiredText(package, "id");
  read.name = RequiredText(package, "name");
  read.partnerId = RequiredText(package, "partnerId");
  read.versionId = RequiredText(package, "versionId");
  read.run = OptionalText(package, "run").value_or("");
  // A value that does not convert counts as absent.
  read.isActive = ParseBoolean(OptionalText(package, "isActive").value_or("")).value_or(true);

  if (const auto* versionNode = OptionalChild(package, "version")) {
    auto versionRecord = std::make_unique<PackageVersionManifest>();
    versionRecord->Read(*versionNode);
    read.version = std::move(versionRecord);
  }

  const auto& filesNode = RequiredChild(package, "files");
  read.files.reserve(filesNode.size());
  for (const auto& [key, fileNode] : filesNode) {
    // Unlike in the node list, an unexpected child under "files" fails the read instead of being
    // skipped.
    if (key != "file") throw ManifestParseException();
    auto file = std::make_shared<StandardFileManifest>();
    file->Read(fileNode);
    // Chunk ends belong to format 2; a format 1 file that lists them fails.
    if (format == "1" && !file->GetChunkEnds().empty()) throw ManifestParseException();
    read.files.push_back(std::move(file));
  }

  if (read.id.empty() || read.name.empty() || read.partnerId.empty() || read.versionId.empty()) {
    throw ManifestParseException();
  }

  for (const auto& file : read.files) {
    if (file->GetPath() == read.run) {
      read.runFiles.push_back(file);
      // runFile is overwritten on each match, so it ends as the last run file.
      read.runFile = file;
    } else {
      read.otherFiles.push_back(file);
    }
  }
  // A named run file must exist among the files; an empty run needs none.
  if (!read.run.empty() && !read.runFile) throw ManifestParseException();
  // The run file is launched by this name: it may not hide a control character even
  // if a file's path check were ever relaxed.
  if (HasControlCharacter(read.run)) throw ManifestParseException();

  // Example: versionId "7" with a version record of id "8" fails even when the run paths agree.
  if (read.version && (read.version->GetId() != read.versionId || read.version->GetRun() != read.run)) {
    throw ManifestParseException();
  }
  *this = std::move(read);
}

void StandardPackageManifest::SetSignedFacts(const std::function<SignedFileFacts(const FileManifest&)>& factsOf) {
  // Keyed by the old object's address: the run and other lists hold the same objects as files, so
  // each lookup finds its replacement. The swaps run only after every factsOf call has returned.
  std::map<const FileManifest*, std::shared_ptr<const FileManifest>> replaced;
  for (const auto& file : files) {
    SignedFileFacts facts = factsOf(*file);
    replaced[file.get()] = std::make_shared<StandardFileManifest>(
        file->GetPath(), file->GetChunkSize(), file->GetSize(), file->GetChecksums(), std::move(facts.chunkSha256),
        facts.executable, file->GetChunkEnds(), file->GetFrames());
  }
  const auto swap = [&replaced](Files& list) {
    for (auto& file : list) file = replaced.at(file.get());
  };
  swap(files);
  swap(runFiles);
  swap(otherFiles);
  if (runFile) runFile = replaced.at(runFile.get());
}

const std::string& PackageManifest::GetDocument() const {
  // A function-local static, so the returned reference stays valid for every record that keeps no
  // document.
  static const std::string none;
  return none;
}

const std::string& PackageManifest::GetSignatureDocument() const { return GetDocument(); }

bool StandardPackageManifest::HasGeofence() const {
  return version &&
         (version->GetPolicy() == GeofencePolicy::Whitelist || version->GetPolicy() == GeofencePolicy::Blacklist);
}

bool StandardPackageManifest::IsAllowed(const std::string& countryCode) const {
  return !version || version->IsAllowed(countryCode);
}

PackageManifest::Files DistinctFiles(const PackageManifest::Files& files) {
  std::set<std::string> seen;
  PackageManifest::Files distinct;
  for (const auto& file : files) {
    // insert reports false for a local path already seen, so only the first entry for each path is
    // kept.
    if (seen.insert(ToLocalPath(file->GetPath())).second) distinct.push_back(file);
  }
  return distinct;
}

std::optional<std::uint64_t> DistinctSize(const PackageManifest& package) {
  std::uint64_t total = 0;
  for (const auto& file : DistinctFiles(package.GetFiles())) {
    // Checked before adding, so a sum past the uint64 maximum becomes nothing instead of wrapping.
    if (file->GetSize() > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += file->GetSize();
  }
  return total;
}

}  // namespace ombrix
