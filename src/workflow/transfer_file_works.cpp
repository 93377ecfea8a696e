#include "workflow/transfer_file_works.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>

#include "file/file_exceptions.h"
#include "file/filesystem.h"
#include "file/shared_file.h"
#include "file/volume.h"
#include "manifest/file_manifest.h"
#include "manifest/node_list_manifest.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_status_data.h"
#include "transfer/transfer_work_interface.h"
#include "workflow/installed_state_works.h"
#include "workflow/transfer_chunk_works.h"
#include "workflow/transfer_shared_file_data.h"
#include "workflow/verification_status_data.h"
#include "workflow/verify_chunks_works.h"

namespace ombrix {

namespace {

std::uint32_t ChunkConcurrency(TransferWorkInterface& transfer) {
  return ChunkConcurrencyOf(transfer.GetBehavior().settings);
}

// The requests that can be in flight at once, for the files to share: no more
// than the content nodes take together (maxConnectionsPerNode each), nor, without
// a controller of the requests in flight, than the chunks one file keeps in work.
std::uint32_t SharedPlaces(TransferWorkInterface& transfer) {
  const TransferSettings& settings = transfer.GetBehavior().settings;
  std::uint64_t places =
      transfer.GetRequestConcurrency() ? std::numeric_limits<std::uint32_t>::max() : ChunkConcurrencyOf(settings);
  if (const auto nodeList = transfer.GetNodeList(); nodeList && !nodeList->GetNodes().empty()) {
    places = std::min<std::uint64_t>(
        places, nodeList->GetNodes().size() * std::max<std::uint64_t>(1, settings.maxConnectionsPerNode));
  }
  return static_cast<std::uint32_t>(places);
}

std::shared_ptr<TransferSharedFileData> FileData(const FileManifest& file, const InstallPlan* plan = nullptr) {
  const std::string path = ToLocalPath(file.GetPath());
  if (plan == nullptr || !plan->Stages()) return std::make_shared<TransferSharedFileData>(path, file.GetSize());
  return std::make_shared<TransferSharedFileData>(path, file.GetSize(), plan->WritePathOf(path),
                                                  plan->PatchesInPlace(path, file));
}

// The nearest folder of `path` that exists: a destination not made yet lives on
// the volume of its closest existing parent.
std::string NearestExisting(file::Filesystem& filesystem, const std::string& path) {
  std::filesystem::path probe(path);
  while (probe.has_relative_path() && !filesystem.ExistsQuietly(probe.string())) probe = probe.parent_path();
  return probe.string();
}

}  // namespace

// --- the download tree -------------------------------------------------------------

TransferMultipleFilesWork::TransferMultipleFilesWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                     const FileList& runFiles, const FileList& otherFiles,
                                                     std::shared_ptr<const InstallPlan> plan)
    : TransferWork(transfer), SequentialWork(WorkLogCompleteCallback(*transfer, false)) {
  if (runFiles.empty() && otherFiles.empty()) {
    throw std::logic_error("TransferMultipleFilesWork constructed with empty file set");
  }
  if (!runFiles.empty()) AddChild(std::make_shared<SequentialTransferMultipleFilesWork>(transfer, runFiles, plan));
  if (!otherFiles.empty()) {
    AddChild(std::make_shared<LazyParallelTransferMultipleFilesWork>(transfer, otherFiles, plan));
  }
  FileList all = runFiles;
  all.insert(all.end(), otherFiles.begin(), otherFiles.end());
  AddChild(std::make_shared<SyncFoldersWork>(transfer, all, plan.get()));
}

SyncFoldersWork::SyncFoldersWork(std::shared_ptr<TransferWorkInterface> transfer, const FileList& files,
                                 const InstallPlan* plan)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)) {
  std::set<std::string> folders;
  for (const auto& file : files) {
    const std::string local = ToLocalPath(file->GetPath());
    const std::string path = plan != nullptr ? plan->WritePathOf(local) : local;
    const std::size_t slash = path.find_last_of('/');
    if (folders.insert(slash == std::string::npos ? "" : path.substr(0, slash)).second) {
      representatives.push_back(path);
    }
  }
}

void SyncFoldersWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "SyncFoldersWork");
  DescribeTransfer(tree, true);
  tree.add("folders", std::to_string(representatives.size()));
}

WorkStatus SyncFoldersWork::ExecuteTask() {
  try {
    // A transfer reports success only once the entries of its files (and of the
    // folders it made) survive a crash.
    file::Filesystem& filesystem = *transfer->GetBehavior().filesystem;
    for (const std::string& path : representatives) filesystem.SyncFoldersBeneath(transfer->Params().destPath, path);
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return WorkStatus(WorkResult::Error, std::make_shared<TransferFileExceptionData>(std::current_exception()));
  }
}

void TransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "TransferMultipleFilesWork");
  DescribeTransfer(tree, true);
}

CheckPreallocateWork::CheckPreallocateWork(std::shared_ptr<TransferWorkInterface> transfer)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)) {}

void CheckPreallocateWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "CheckPreallocateWork");
  DescribeTransfer(tree, true);
  tree.add("preallocate", transfer->GetParams().preallocate ? "true" : "false");
}

WorkStatus CheckPreallocateWork::ExecuteTask() {
  try {
    file::Filesystem& filesystem = *transfer->GetBehavior().filesystem;
    const std::string destination = NearestExisting(filesystem, transfer->GetParams().destPath);
    try {
      transfer->SetPreallocate(!filesystem.GetVolume(destination)->IsUsb());
    } catch (const file::InaccessibleException&) {
      transfer->SetPreallocate(true);
      return WorkStatus(WorkResult::Success,
                        std::make_shared<TransferErrorData>(TransferError::None, "Volume::IsUsb threw an exception"));
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return FileExceptionStatus(std::current_exception());
  }
}

SequentialTransferMultipleFilesWork::SequentialTransferMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> transfer, FileList files, std::shared_ptr<const InstallPlan> plan)
    : TransferWork(transfer),
      LazyParallelWork(WorkLogCompleteCallback(*transfer, true), 1),
      files(std::move(files)),
      plan(std::move(plan)) {
  if (this->files.empty()) throw std::logic_error("SequentialTransferMultipleFilesWork constructed with empty cluster");
}

std::shared_ptr<Work> SequentialTransferMultipleFilesWork::CreateNextChild() {
  const std::uint64_t index = GetCreatedCount();
  if (index >= files.size()) return nullptr;
  return std::make_shared<TransferSingleFileWork>(transfer, files[index], plan);
}

void SequentialTransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "SequentialTransferMultipleFilesWork");
  DescribeTransfer(tree, true);
}

LazyParallelTransferMultipleFilesWork::LazyParallelTransferMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> transfer, FileList files, std::shared_ptr<const InstallPlan> plan)
    : TransferWork(transfer),
      LazyParallelWork(WorkLogCompleteCallback(*transfer, true), ChunkConcurrency(*transfer)),
      files(std::move(files)),
      plan(std::move(plan)),
      requests(transfer->GetRequestConcurrency()),
      shares(std::make_shared<RequestShares>(requests, SharedPlaces(*transfer))) {
  if (this->files.empty())
    throw std::logic_error("LazyParallelTransferMultipleFilesWork constructed with empty cluster");
}

void LazyParallelTransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "LazyParallelTransferMultipleFilesWork");
  DescribeTransfer(tree, true);
}

std::shared_ptr<Work> LazyParallelTransferMultipleFilesWork::CreateNextChild() {
  const std::uint64_t index = GetCreatedCount();
  if (index >= files.size()) return nullptr;
  return std::make_shared<TransferSingleFileWork>(transfer, files[index], plan, shares);
}

TransferSingleFileWork::TransferSingleFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                                               std::shared_ptr<const FileManifest> file,
                                               std::shared_ptr<const InstallPlan> plan,
                                               std::shared_ptr<RequestShares> shares)
    : TransferWork(transfer),
      SequentialWork(WorkLogCompleteCallback(*transfer, true)),
      fileData(FileData(*file, plan.get())) {
  AddChild(std::make_shared<OpenAndAllocateFileWork>(transfer, fileData));
  if (file->GetSize() != 0) {
    // Without preallocation every chunk past the file's end waits in a write
    // cache; one chunk at a time keeps that to one cache per file. Otherwise the
    // chunks in work follow the requests in flight (capacity 0).
    const std::uint32_t capacity = transfer->Params().preallocate ? 0 : 1;
    AddChild(std::make_shared<LazyParallelTransferMultipleChunksWork>(transfer, file, fileData, capacity,
                                                                      std::move(plan),
                                                                      shares ? shares->TakeSeat() : nullptr));
  }
  AddChild(std::make_shared<CloseFileWork>(transfer, fileData, true));
}

// The file was registered for removal when it was opened; registering again here
// would take the transfer's lock from inside a parent's lock (this runs when a
// parent lets its finished child go).
TransferSingleFileWork::~TransferSingleFileWork() { fileData->SetFile(nullptr); }

void TransferSingleFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "TransferSingleFileWork");
  DescribeTransfer(tree, true);
  fileData->Describe(tree);
}

OpenAndAllocateFileWork::OpenAndAllocateFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                 std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)), fileData(std::move(fileData)) {}

void OpenAndAllocateFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "OpenAndAllocateFileWork");
  DescribeTransfer(tree, true);
  fileData->Describe(tree);
}

namespace {

// Opens and sizes the local file. A file of another size keeps its bytes up to
// the smaller size: the chunks that still match are found and kept, not fetched
// again. Every successful return has passed the execute protection
// (ProtectUntilWritten).
std::shared_ptr<file::SharedFile> OpenAndAllocate(TransferWorkInterface& transfer, TransferSharedFileData& fileData) {
  const TransferParams& params = transfer.Params();
  const TransferBehavior& behavior = transfer.GetBehavior();
  file::Filesystem& filesystem = *behavior.filesystem;
  const std::uint64_t expected = fileData.fileSize;
  filesystem.CreateDirectories(params.destPath);
  std::shared_ptr<file::SharedFile> file = filesystem.OpenFileBeneath(
      params.destPath, fileData.writePath, file::OpenMode::OpenAlways, true, 0, expected == 0 ? 0 : expected - 1);
  // Registered at once: a cancel with clean-up removes it even while it runs. An
  // update registers only its staged file: the installed one is never removed.
  transfer.RemoveFileOnCancel(fileData.writePath);
  const std::uint64_t size = file->GetSize();
  if (size == 0 && expected != 0 && fileData.sparse) {
    // Holes read as zeros, and only the ranges the update changes take space.
    file->ResizeSparse(expected);
    fileData.MarkWritten();
    fileData.MarkZeroFilled();
  } else if (size == 0 && expected != 0 && params.preallocate && file->Allocate(expected)) {
    fileData.MarkWritten();
    fileData.MarkZeroFilled();
  } else if (size != expected && (params.preallocate || size > expected)) {
    // Without preallocation a shorter file grows as its chunks are written.
    file->Resize(expected);
    fileData.MarkWritten();
  }
  // The first bytes of the file, read on our own descriptor; a file this open
  // sized from empty holds nothing to look at yet.
  std::string head;
  if (!fileData.IsZeroFilled() && file->GetSize() != 0) {
    char bytes[4] = {};
    file->SetPosition(0);
    head.assign(bytes,
                file->Read(bytes, static_cast<std::uint32_t>(std::min<std::uint64_t>(file->GetSize(), sizeof bytes))));
  }
  // Execute rights go only when this run changes the file: now for a file it just
  // sized, at the first write otherwise. A re-run that never writes into an
  // installed program, or fails before it does, leaves it as runnable as it was.
  if (behavior.settings.allowExecute) {
    try {
      // The file was opened beneath the destination without following links, so
      // its own name and bytes decide: no path needs resolving again.
      if (file::Filesystem::IsProgram(fileData.filePath, head)) {
        fileData.ProtectUntilWritten();
        if (fileData.WasWritten()) file->DenyExecute();
      }
    } catch (...) {
      // Protection is best effort; the download does not depend on it.
    }
  }
  return file;
}

}  // namespace

WorkStatus OpenAndAllocateFileWork::ExecuteTask() {
  try {
    fileData->SetFile(OpenAndAllocate(*transfer, *fileData));
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return FileExceptionStatus(std::current_exception());
  }
}

CloseFileWork::CloseFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                             std::shared_ptr<TransferSharedFileData> fileData, bool durable)
    : TransferWork(transfer),
      SimpleWork(WorkLogCompleteCallback(*transfer, false)),
      fileData(std::move(fileData)),
      durable(durable) {}

void CloseFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "CloseFileWork");
  DescribeTransfer(tree, true);
  fileData->Describe(tree);
}

WorkStatus CloseFileWork::ExecuteTask() {
  try {
    if (durable) {
      // A transfer reports success only once its bytes survive a crash, also the
      // bytes an earlier run (or a copy by hand) left in the page cache: every file
      // is synced (a clean one costs a system call). A late write-back error shows
      // up here instead of being lost.
      if (const std::shared_ptr<file::SharedFile> file = fileData->GetFile()) file->Flush();
    }
    fileData->SetFile(nullptr);
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Never retryable: after a failed write-back the kernel marks the pages clean,
    // so a second flush would succeed while the bytes are lost.
    fileData->SetFile(nullptr);
    return WorkStatus(WorkResult::Error, std::make_shared<TransferFileExceptionData>(std::current_exception()));
  }
}

// --- the verification tree ----------------------------------------------------------

LazyParallelVerifyMultipleFilesWork::LazyParallelVerifyMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> transfer, FileList files)
    : TransferWork(transfer),
      LazyParallelWork(WorkLogCompleteCallback(*transfer, true), ChunkConcurrency(*transfer)),
      files(std::move(files)) {
  if (this->files.empty()) throw std::logic_error("LazyParallelVerifyMultipleFilesWork constructed with empty package");
}

void LazyParallelVerifyMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "LazyParallelVerifyMultipleFilesWork");
  DescribeTransfer(tree, true);
}

std::shared_ptr<Work> LazyParallelVerifyMultipleFilesWork::CreateNextChild() {
  const std::uint64_t index = GetCreatedCount();
  if (index == files.size()) return std::make_shared<FindDroppedFilesWork>(transfer);
  if (index > files.size()) return nullptr;
  return std::make_shared<VerifySingleFileWork>(transfer, files[index]);
}

void LazyParallelVerifyMultipleFilesWork::Reset() {
  RecursiveMutexLock lock(Mutex());
  LazyParallelWork::Reset();
  failed.clear();
}

WorkProgress LazyParallelVerifyMultipleFilesWork::OnChildComplete(const std::shared_ptr<Work>& child,
                                                                  const WorkStatus& status) {
  RecursiveMutexLock lock(Mutex());
  if (status.result == WorkResult::Failure) {
    const auto detail = std::dynamic_pointer_cast<const TransferStatusData>(status.data);
    const std::vector<FailedFile> found = detail ? detail->FailedFiles() : std::vector<FailedFile>();
    if (found.empty()) return WorkProgress(WorkStatus(WorkResult::Error, status.data));
    failed.insert(failed.end(), found.begin(), found.end());
    return OnChildComplete(child, WorkStatus(WorkResult::Success));
  }
  const WorkProgress progress = LazyParallelWork::OnChildComplete(child, status);
  if (!progress.complete || progress.status.result != WorkResult::Success || failed.empty()) return progress;
  std::vector<FailedFile> sorted = failed;
  std::sort(sorted.begin(), sorted.end(), [](const FailedFile& a, const FailedFile& b) { return a.path < b.path; });
  return WorkProgress(WorkStatus(WorkResult::Error, std::make_shared<VerificationFailedData>(std::move(sorted))));
}

VerifySingleFileWork::VerifySingleFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                                           std::shared_ptr<const FileManifest> file)
    : TransferWork(transfer), SequentialWork(WorkLogCompleteCallback(*transfer, true)), fileData(FileData(*file)) {
  AddChild(std::make_shared<OpenExistingFileWork>(transfer, fileData));
  if (file->GetSize() != 0) AddChild(std::make_shared<LazyParallelVerifyMultipleChunksWork>(transfer, file, fileData));
  AddChild(std::make_shared<CloseFileWork>(transfer, fileData, false));
}

void VerifySingleFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "VerifySingleFileWork");
  DescribeTransfer(tree, true);
  fileData->Describe(tree);
}

WorkProgress VerifySingleFileWork::OnChildComplete(const std::shared_ptr<Work>& child, const WorkStatus& status) {
  if (status.result == WorkResult::Failure) fileData->SetFile(nullptr);
  return SequentialWork::OnChildComplete(child, status);
}

OpenExistingFileWork::OpenExistingFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                                           std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)), fileData(std::move(fileData)) {}

void OpenExistingFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "OpenExistingFileWork");
  DescribeTransfer(tree, true);
  fileData->Describe(tree);
}

namespace {

// Why a file could not be opened for verification, from the system's reason.
std::string UnreadableDetail(const file::Exception& e) {
  return e.SystemError() != 0 ? std::string("cannot be read: ") + std::strerror(e.SystemError())
                              : std::string("cannot be read");
}

}  // namespace

WorkStatus OpenExistingFileWork::ExecuteTask() {
  const auto failed = [this](FailedFile::Problem problem, std::string detail) {
    return WorkStatus(WorkResult::Failure,
                      std::make_shared<FailedFileData>(FailedFile{fileData->filePath, problem, std::move(detail)}));
  };
  try {
    const std::uint64_t expected = fileData->fileSize;
    std::shared_ptr<file::SharedFile> file = transfer->GetBehavior().filesystem->OpenFileBeneath(
        transfer->Params().destPath, fileData->filePath, file::OpenMode::ReadOnly, true, 0,
        expected == 0 ? 0 : expected - 1);
    if (const std::uint64_t size = file->GetSize(); size != expected) {
      return failed(FailedFile::Problem::Size,
                    std::to_string(size) + " bytes, " + std::to_string(expected) + " expected");
    }
    fileData->SetFile(std::move(file));
    return WorkStatus(WorkResult::Success);
  } catch (const file::NotFoundException&) {
    return failed(FailedFile::Problem::Missing, "missing");
  } catch (const file::BadPathException& e) {
    return failed(FailedFile::Problem::Unreadable, UnreadableDetail(e));
  } catch (const file::InaccessibleException& e) {
    return failed(FailedFile::Problem::Unreadable, UnreadableDetail(e));
  } catch (const file::InsufficientSpaceException& e) {  // a file too large to open
    return failed(FailedFile::Problem::Unreadable, UnreadableDetail(e));
  } catch (...) {
    return FileExceptionStatus(std::current_exception());
  }
}

}  // namespace ombrix
