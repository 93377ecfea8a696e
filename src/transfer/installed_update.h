// Updates made atomic. While an update downloads, the new version's bytes wait in
// a staging folder below the destination and the installed files stay exactly as
// their record describes them. The update commits in one atomic step: the record
// is replaced by one that describes the new version and lists the steps that move
// the staged bytes into place (CommitStep). The steps then run; a run cut short
// (a crash, a kill, a full disk) leaves the record pending, and whoever reads the
// destination's record next finishes it before anything else, without the network:
// every byte it needs is staged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transfer/installed_record.h"

namespace ombrix {

namespace file {
class Filesystem;
}

// The folder below a destination that holds an update's staged files. A package
// may not name a file inside it.
inline constexpr std::string_view kStagingFolder = ".ombrix-update";

// Where an update stages the bytes of the local file `path`.
std::string StagedPath(const std::string& path);
// Whether the local path `path` lies in the staging folder.
bool IsStagingPath(std::string_view path);

// Gives each of record.files its stamp, taken once the file clock has passed every
// time the files show (so that any later change moves a time the record holds),
// and sets record.stampedAtNs. A file that cannot be stamped gets an empty stamp,
// which never matches a file: it is checked by its bytes next time.
void StampInstalledFiles(file::Filesystem& filesystem, InstalledRecord& record);

// Whether the file `file` describes holds its bytes below `destPath`: its stamp
// is the recorded one and was settled when recorded (`stampedAtNs`), or, when it
// is not, its size and every chunk's CRC-32 and SHA-256 (where recorded) match.
// Never throws.
bool HoldsRecordedBytes(file::Filesystem& filesystem, const std::string& destPath, const InstalledFile& file,
                        std::int64_t stampedAtNs, const std::optional<file::FileStamp>& stamp);

// Runs `steps` in `destPath`, in order: a dropped file removed, a staged file
// renamed over its file (Replace) or its ranges copied into it and synced (Patch),
// each with its execute right; then the folders they changed synced. A step
// already done is skipped: its staged file is gone. Answers the dropped files that
// could not be removed; throws the file exception of a step that failed.
std::vector<std::string> RunCommitSteps(file::Filesystem& filesystem, const std::string& destPath,
                                        const std::vector<CommitStep>& steps);

// Runs record.pending in record.destPath (RunCommitSteps; a dropped file that could
// not be removed stays listed, for the next run), then stamps the files
// (StampInstalledFiles), saves the record without steps and removes the staging
// folder. Throws the file exception of a step that failed, and the record then
// stays pending. Answers whether the completed record could be saved (the files
// are in place either way).
bool FinishCommit(file::Filesystem& filesystem, InstalledRecordStore& store, InstalledRecord& record);

// The record of `destPath`, with a commit it left pending finished first. Nothing
// when none is kept. Throws when a pending commit cannot be finished.
std::optional<InstalledRecord> LoadInstalled(file::Filesystem& filesystem, InstalledRecordStore& store,
                                             const std::string& destPath);

}  // namespace ombrix
