/*
 * Builds the verification of a file's chunks. LazyParallelVerifyMultipleChunksWork creates one
 * MapAndVerifyChunkWork per manifest chunk, in chunk order, all sharing the file record. Each
 * MapAndVerifyChunkWork runs four children in sequence over a chunk record of its own. The parent
 * gathers checksum failures under its recursive mutex and reports them once the children in flight
 * are back.
 */
#include "workflow/verify_chunks_works.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "manifest/file_manifest.h"
#include "transfer/transfer_behavior.h"
#include "workflow/checksum_status_data.h"
#include "workflow/chunk_map_works.h"
#include "workflow/transfer_shared_file_data.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

// The chunk record is built from this->transfer because the parameter has already been moved into
// the TransferWork base.
MapAndVerifyChunkWork::MapAndVerifyChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                                             std::shared_ptr<TransferSharedFileData> fileData, std::uint64_t lowerBound,
                                             std::uint64_t upperBound, std::uint32_t expectedChecksum,
                                             std::optional<Sha256Digest> expectedSha256)
    : SequentialWork(WorkLogCompleteCallback(*transfer, false), 4),
      TransferWork(std::move(transfer)),
      chunk(std::make_shared<TransferSharedMapData>(std::move(fileData), lowerBound, upperBound, expectedChecksum,
                                                    this->transfer->GetProgressUpdater(), expectedSha256)) {
  AddChild(std::make_shared<CreateChunkMapWork>(this->transfer, chunk));
  AddChild(std::make_shared<PrefetchChunkWork>(this->transfer, chunk));
  AddChild(std::make_shared<VerifyChunkWork>(this->transfer, chunk));
  AddChild(std::make_shared<ReleaseChunkMapWork>(this->transfer, chunk));
}

void MapAndVerifyChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "MapAndVerifyChunkWork");
  DescribeTransfer(tree, true);
  chunk->Describe(tree);
}

LazyParallelVerifyMultipleChunksWork::LazyParallelVerifyMultipleChunksWork(
    std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<const FileManifest> file,
    std::shared_ptr<TransferSharedFileData> fileData)
    : LazyParallelWork(WorkLogCompleteCallback(*transfer, false), ChunkConcurrencyOf(transfer->GetBehavior().settings)),
      TransferWork(std::move(transfer)),
      file(std::move(file)),
      fileData(std::move(fileData)) {
  // A null manifest is rejected too, since every child reads its chunk bounds and checksum by
  // index.
  if (!this->file || this->file->GetChecksums().size() < this->file->GetChunkCount()) {
    throw std::logic_error("LazyParallelVerifyMultipleChunksWork constructed with fewer checksums than chunks");
  }
}

std::shared_ptr<Work> LazyParallelVerifyMultipleChunksWork::CreateNextChild() {
  const std::uint64_t index = GetCreatedCount();
  // A recorded mismatch stops creation, so chunks not yet created are never checked.
  if (mismatch || index >= file->GetChunkCount()) return nullptr;
  return std::make_shared<MapAndVerifyChunkWork>(transfer, fileData, file->GetChunkFirst(index),
                                                 file->GetChunkLast(index), file->GetChecksums()[index],
                                                 file->ChunkSha256(index));
}

void LazyParallelVerifyMultipleChunksWork::Reset() {
  RecursiveMutexLock lock(Mutex());
  LazyParallelWork::Reset();
  // Clearing mismatch makes a retried run judge the file again from its first chunk.
  mismatch.reset();
}

WorkProgress LazyParallelVerifyMultipleChunksWork::OnChildComplete(const std::shared_ptr<Work>& child,
                                                                   const WorkStatus& status) {
  RecursiveMutexLock lock(Mutex());
  if (status.result != WorkResult::Failure) {
    const WorkProgress progress = LazyParallelWork::OnChildComplete(child, status);
    // A run whose children all ended well still fails when a mismatch was held back.
    if (progress.complete && progress.status.result == WorkResult::Success && mismatch) {
      return WorkProgress(WorkStatus(WorkResult::Failure, mismatch));
    }
    return progress;
  }
  const auto bad = std::dynamic_pointer_cast<const ChecksumStatusData>(status.data);
  // A Failure without a chunk's checksum data becomes an Error carrying the same data.
  if (!bad || !bad->chunk) return WorkProgress(WorkStatus(WorkResult::Error, status.data));
  // The first bad chunk in file order, whichever came back first.
  if (!mismatch || bad->chunk->lowerBound < mismatch->chunk->lowerBound) mismatch = bad;
  // The bad chunk is then passed on as a success, so the base counts it as done and can finish the
  // work; the recursive mutex allows the relock. If the chunks at 8 MiB and 0 both fail and the 8
  // MiB one returns first, mismatch ends on the chunk at 0.
  return OnChildComplete(child, WorkStatus(WorkResult::Success));
}

void LazyParallelVerifyMultipleChunksWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "LazyParallelVerifyMultipleChunksWork");
  DescribeTransfer(tree, true);
  if (fileData) fileData->Describe(tree);
}

}  // namespace ombrix
