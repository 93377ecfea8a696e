// The file level of a download and of a verification: which files run in which
// order, and opening, sizing and closing each local file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer/transfer_status.h"
#include "work/lazy_parallel_work.h"
#include "work/sequential_work.h"
#include "work/simple_work.h"
#include "workflow/transfer_chunk_works.h"
#include "workflow/transfer_work.h"

namespace ombrix {

class FileManifest;
class InstallPlan;
class TransferSharedFileData;

using FileList = std::vector<std::shared_ptr<const FileManifest>>;

// The run files one after another, then the other files with bounded parallelism,
// then the folders that hold them made durable; their chunks are looked for in
// `plan`'s installed files before they are fetched. std::logic_error
// "TransferMultipleFilesWork constructed with empty file set" when both lists are
// empty.
class TransferMultipleFilesWork : public TransferWork, public SequentialWork {
 public:
  TransferMultipleFilesWork(std::shared_ptr<TransferWorkInterface> transfer, const FileList& runFiles,
                            const FileList& otherFiles, std::shared_ptr<const InstallPlan> plan = nullptr);
  void Describe(boost::property_tree::ptree& tree) const override;
};

// Decides once per download whether files get their full size at open: not on a
// USB volume, where files grow front to back instead.
class CheckPreallocateWork : public TransferWork, public SimpleWork {
 public:
  explicit CheckPreallocateWork(std::shared_ptr<TransferWorkInterface> transfer);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}
};

// The run files one after another, in list order. Each file's work is built when
// its turn comes, after the preallocation check, so its chunk capacity follows
// the destination it is written to.
class SequentialTransferMultipleFilesWork : public TransferWork, public LazyParallelWork {
 public:
  SequentialTransferMultipleFilesWork(std::shared_ptr<TransferWorkInterface> transfer, FileList files,
                                      std::shared_ptr<const InstallPlan> plan = nullptr);
  void Describe(boost::property_tree::ptree& tree) const override;
  std::shared_ptr<Work> CreateNextChild() override;

 private:
  const FileList files;
  const std::shared_ptr<const InstallPlan> plan;
};

// The other files, as many in work at once as InWorkCapacity gives, in list
// order; the files in work share the requests in flight (RequestShares), so that
// one whose node stalls does not hold up the others.
class LazyParallelTransferMultipleFilesWork : public TransferWork, public LazyParallelWork {
 public:
  LazyParallelTransferMultipleFilesWork(std::shared_ptr<TransferWorkInterface> transfer, FileList files,
                                        std::shared_ptr<const InstallPlan> plan = nullptr);
  void Describe(boost::property_tree::ptree& tree) const override;
  std::shared_ptr<Work> CreateNextChild() override;
  // Many small files need as many in work as requests are in flight.
  std::uint32_t CurrentCapacity() const override { return InWorkCapacity(GetCapacity(), requests.get()); }

 private:
  const FileList files;
  const std::shared_ptr<const InstallPlan> plan;
  const std::shared_ptr<http::RequestConcurrency> requests;
  const std::shared_ptr<RequestShares> shares;
};

// Open and size, the chunks, close. Files of size 0 have no chunk work. In an
// update (InstallPlan::Stages) the bytes go to the file's staged path; the
// installed file is only read. On a
// destination without preallocation the chunks of a file are fetched one at a
// time, so that at most one write cache per file holds memory. With `shares`, a
// file with chunks takes its seat among the files sharing the requests as it is
// made.
class TransferSingleFileWork : public TransferWork, public SequentialWork {
 public:
  TransferSingleFileWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<const FileManifest> file,
                         std::shared_ptr<const InstallPlan> plan = nullptr,
                         std::shared_ptr<RequestShares> shares = nullptr);
  // Releases the record's handle of the file.
  ~TransferSingleFileWork() override;
  void Describe(boost::property_tree::ptree& tree) const override;

 private:
  const std::shared_ptr<TransferSharedFileData> fileData;
};

// Opens (creating folders and the file), sizes or replaces the local file, and
// denies execution of programs until the download ends. Opens never leave the
// destination nor follow a link planted in it.
class OpenAndAllocateFileWork : public TransferWork, public SimpleWork {
 public:
  OpenAndAllocateFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                          std::shared_ptr<TransferSharedFileData> fileData);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<TransferSharedFileData> fileData;
};

// Makes the entries of a download's files durable once every file is closed: each
// folder that holds a file is synced once, with the folders above it up to the
// destination's parent, instead of once per file. `files` are written where
// `plan` writes them (InstallPlan::WritePathOf; their local paths without a plan).
class SyncFoldersWork : public TransferWork, public SimpleWork {
 public:
  SyncFoldersWork(std::shared_ptr<TransferWorkInterface> transfer, const FileList& files,
                  const InstallPlan* plan = nullptr);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  std::vector<std::string> representatives;  // one file of each folder
};

// Empties the record's file handle. With `durable` (downloads), the file's bytes
// are first made durable (its entry is SyncFoldersWork's), and a failure there
// fails the work.
class CloseFileWork : public TransferWork, public SimpleWork {
 public:
  CloseFileWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<TransferSharedFileData> fileData,
                bool durable);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<TransferSharedFileData> fileData;
  const bool durable;
};

// Every file of an installed package checked, read-only, then the files its
// installed record lists that the package no longer has (FindDroppedFilesWork). A
// bad file does not stop the others: each file that ends with Failure is collected
// (the detail's FailedFiles), and once every file is checked the work ends with
// Success when none was bad, else with Error carrying a VerificationFailedData that lists them
// all (ChecksumMismatch). std::logic_error "LazyParallelVerifyMultipleFilesWork
// constructed with empty package" when empty.
class LazyParallelVerifyMultipleFilesWork : public TransferWork, public LazyParallelWork {
 public:
  LazyParallelVerifyMultipleFilesWork(std::shared_ptr<TransferWorkInterface> transfer, FileList files);
  void Describe(boost::property_tree::ptree& tree) const override;
  std::shared_ptr<Work> CreateNextChild() override;
  void Reset() override;
  WorkProgress OnChildComplete(const std::shared_ptr<Work>& child, const WorkStatus& status) override;

 private:
  const FileList files;
  std::vector<FailedFile> failed GUARDED_BY(Mutex());
};

// Open, the chunks, close. A file found bad ends it with Failure, and is closed
// at once (its CloseFileWork does not run then).
class VerifySingleFileWork : public TransferWork, public SequentialWork {
 public:
  VerifySingleFileWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<const FileManifest> file);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkProgress OnChildComplete(const std::shared_ptr<Work>& child, const WorkStatus& status) override;

 private:
  const std::shared_ptr<TransferSharedFileData> fileData;
};

// Opens an existing file read-only. A missing, unreadable or differently sized
// file ends it with Failure carrying a FailedFileData; other storage failures
// (out of memory, say) are errors as in a download.
class OpenExistingFileWork : public TransferWork, public SimpleWork {
 public:
  OpenExistingFileWork(std::shared_ptr<TransferWorkInterface> transfer,
                       std::shared_ptr<TransferSharedFileData> fileData);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<TransferSharedFileData> fileData;
};

}  // namespace ombrix
