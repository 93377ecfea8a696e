/*
 * Builds the work tree that fetches one file's chunks. LazyParallelTransferMultipleChunksWork
 * creates one TransferSingleChunkWork per chunk on demand in chunk order, keeping as many in work
 * as CurrentCapacity allows from its fixed capacity, the request limit and the file's seat share.
 * Each single-chunk work either only handles a chunk the plan knows, or maps it, prefetches it and
 * runs ConditionalTransferChunkWork. That work checks the bytes in place and otherwise chains its
 * fallbacks: a disk copy, each compressed copy, then a retried fetch. The frame runs built once in
 * the constructor are shared by every chunk's frame copy.
 */
#include "workflow/transfer_chunk_works.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>

#include "http/request_concurrency.h"
#include "manifest/node_list_manifest.h"
#include "transfer/transfer_behavior.h"
#include "work/no_op_work.h"
#include "workflow/chunk_map_works.h"
#include "workflow/frame_runs.h"
#include "workflow/optimized_request_chunk_work.h"
#include "workflow/transfer_shared_file_data.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

namespace {

std::size_t NodeCount(TransferWorkInterface& transfer) {
  const auto nodeList = transfer.GetNodeList();
  // No node list counts as zero nodes, which adds nothing to the retry budget.
  return nodeList ? nodeList->GetNodes().size() : 0;
}

}  // namespace

unsigned ChunkRetryBudget(std::int32_t setting, std::size_t nodeCount) {
  const std::uint64_t fromSetting = setting > 0 ? static_cast<std::uint64_t>(setting) : 0;
  const std::uint64_t fromNodes = nodeCount > 0 ? nodeCount - 1 : 0;
  // Examples: setting 2 with 5 nodes gives max(2, 4) = 4, and setting −1 with no nodes gives 0.
  // The cap keeps the narrowing to unsigned from cutting off high bits.
  return static_cast<unsigned>(std::min<std::uint64_t>(std::max(fromSetting, fromNodes), UINT32_MAX));
}

RetryableTransferChunkWork::RetryableTransferChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                       std::shared_ptr<TransferSharedMapData> chunk,
                                                       unsigned maxRetries)
    : TransferWork(transfer),
      LimitedRetrySequentialWork(WorkLogCompleteCallback(*transfer, false), maxRetries),
      chunk(chunk) {
  // This budget is for the request work inside each attempt; maxRetries above bounds how often the
  // download-and-verify pair reruns.
  const unsigned requestRetries =
      ChunkRetryBudget(transfer->GetBehavior().settings.chunkRequestRetries, NodeCount(*transfer));
  // Download first, then verify, so a mismatch fails the sequence after the bytes are written.
  AddChild(std::make_shared<OptimizedRequestChunkWork>(transfer, chunk, requestRetries));
  AddChild(std::make_shared<VerifyChunkWork>(transfer, chunk));
}

void RetryableTransferChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "RetryableTransferChunkWork");
  DescribeTransfer(tree, true);
  chunk->Describe(tree);
}

namespace {

// The chunk's compressed copy fetched and expanded (OptimizedRequestChunkWork with
// it) and checked (VerifyChunkWork), once: any failure is a Failure, so the
// caller goes another way to the chunk.
class FrameChunkWork : public TransferWork, public SequentialWork {
 public:
  FrameChunkWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<TransferSharedMapData> chunk,
                 CompressedChunk compressed)
      : TransferWork(transfer), SequentialWork(WorkLogCompleteCallback(*transfer, false)), chunk(chunk) {
    // A retry budget of 0 means one attempt: any failure passes straight to the fallback that
    // wraps this work.
    AddChild(std::make_shared<OptimizedRequestChunkWork>(transfer, chunk, 0, std::move(compressed)));
    AddChild(std::make_shared<VerifyChunkWork>(transfer, chunk));
  }
  void Describe(boost::property_tree::ptree& tree) const override {
    tree.add("name", "FrameChunkWork");
    DescribeTransfer(tree, true);
    chunk->Describe(tree);
  }

 private:
  const std::shared_ptr<TransferSharedMapData> chunk;
};

// The chunk by `first` way, else by `otherwise`: "LocalOrFetchedChunkWork" copies
// it from disk, "FrameOrFetchedChunkWork" expands a compressed copy.
class ChunkOrFallbackWork : public TransferWork, public ConditionalWork {
 public:
  ChunkOrFallbackWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<TransferSharedMapData> chunk,
                      const char* name, std::shared_ptr<Work> first, std::shared_ptr<Work> otherwise)
      : TransferWork(transfer), ConditionalWork(WorkLogCompleteCallback(*transfer, false)), chunk(chunk), name(name) {
    SetCondition(std::move(first));
    // A success needs no further step; only a failure runs otherwise.
    SetOnSuccess(NoOpWork::Create(WorkLogCompleteCallback(*transfer, false)));
    SetOnFailure(std::move(otherwise));
  }
  void Describe(boost::property_tree::ptree& tree) const override {
    tree.add("name", name);
    DescribeTransfer(tree, true);
    chunk->Describe(tree);
  }

 private:
  const std::shared_ptr<TransferSharedMapData> chunk;
  const char* const name;
};

}  // namespace

ConditionalTransferChunkWork::ConditionalTransferChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                           std::shared_ptr<TransferSharedMapData> chunk,
                                                           std::vector<ChunkSource> sources,
                                                           std::vector<CompressedChunk> compressed)
    : TransferWork(transfer), ConditionalWork(WorkLogCompleteCallback(*transfer, false)), chunk(chunk) {
  const unsigned transferRetries =
      ChunkRetryBudget(transfer->GetBehavior().settings.chunkTransferRetries, NodeCount(*transfer));
  SetCondition(std::make_shared<VerifyChunkWork>(transfer, chunk));
  SetOnSuccess(NoOpWork::Create(WorkLogCompleteCallback(*transfer, false)));
  // The plain fetch is the innermost way, reached only when every way wrapped around it has
  // failed.
  std::shared_ptr<Work> fetch = std::make_shared<RetryableTransferChunkWork>(transfer, chunk, transferRetries);
  // Iterating in reverse makes the first compressed copy outermost. For [delta, frame], fetch
  // becomes FoF(delta, FoF(frame, fetch)), so the delta is tried first, then the frame, then the
  // plain fetch.
  for (auto copy = compressed.rbegin(); copy != compressed.rend(); ++copy) {
    fetch = std::make_shared<ChunkOrFallbackWork>(transfer, chunk, "FrameOrFetchedChunkWork",
                                                  std::make_shared<FrameChunkWork>(transfer, chunk, std::move(*copy)),
                                                  std::move(fetch));
  }
  if (!sources.empty()) {
    // The disk copy wraps everything else, so it is tried before any download.
    fetch = std::make_shared<ChunkOrFallbackWork>(
        transfer, chunk, "LocalOrFetchedChunkWork",
        std::make_shared<CopyLocalChunkWork>(transfer, chunk, std::move(sources)), std::move(fetch));
  }
  SetOnFailure(std::move(fetch));
}

void ConditionalTransferChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "ConditionalTransferChunkWork");
  DescribeTransfer(tree, true);
  chunk->Describe(tree);
}

TransferSingleChunkWork::TransferSingleChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                 std::shared_ptr<TransferSharedFileData> fileData,
                                                 std::uint64_t lowerBound, std::uint64_t upperBound,
                                                 std::uint32_t expectedChecksum,
                                                 std::optional<Sha256Digest> expectedSha256,
                                                 std::vector<ChunkSource> sources, bool known,
                                                 std::vector<CompressedChunk> compressed)
    : TransferWork(transfer),
      SequentialWork(WorkLogCompleteCallback(*transfer, false)),
      chunk(std::make_shared<TransferSharedMapData>(std::move(fileData), lowerBound, upperBound, expectedChecksum,
                                                    transfer->GetProgressUpdater(), expectedSha256)) {
  // A known chunk gets only KnownChunkWork: no map, no prefetch and no checks.
  if (known) {
    AddChild(std::make_shared<KnownChunkWork>(transfer, chunk));
    return;
  }
  // The map is created before the steps that use it and released after them, in this order.
  AddChild(std::make_shared<CreateChunkMapWork>(transfer, chunk));
  AddChild(std::make_shared<PrefetchChunkWork>(transfer, chunk));
  AddChild(std::make_shared<ConditionalTransferChunkWork>(transfer, chunk, std::move(sources), std::move(compressed)));
  AddChild(std::make_shared<ReleaseChunkMapWork>(transfer, chunk));
}

void TransferSingleChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "TransferSingleChunkWork");
  DescribeTransfer(tree, true);
  chunk->Describe(tree);
}

LazyParallelTransferMultipleChunksWork::LazyParallelTransferMultipleChunksWork(
    std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<const FileManifest> file,
    std::shared_ptr<TransferSharedFileData> fileData, std::uint32_t capacity, std::shared_ptr<const InstallPlan> plan,
    std::shared_ptr<RequestShares::Seat> seat)
    : TransferWork(transfer),
      LazyParallelWork(WorkLogCompleteCallback(*transfer, false),
                       capacity != 0 ? capacity : ChunkConcurrencyOf(transfer->GetBehavior().settings)),
      file(std::move(file)),
      fileData(std::move(fileData)),
      plan(std::move(plan)),
      requests(capacity == 0 ? transfer->GetRequestConcurrency() : nullptr),
      seat(std::move(seat)) {
  const auto& frames = this->file->GetFrames();
  // Without frames, runs stays empty.
  if (frames.empty()) return;
  // A chunk will need its frame unless it is known in place, can be copied from
  // disk or has a delta: only those join runs.
  std::vector<bool> wanted(frames.size());
  for (std::uint64_t index = 0; index < frames.size(); ++index) {
    const std::uint64_t length = this->file->GetChunkLast(index) - this->file->GetChunkFirst(index) + 1;
    // A frame size of 0 means the chunk has no frame. Without a plan, every chunk with a frame is
    // wanted.
    wanted[index] = frames[index].size != 0 &&
                    (!this->plan || (!this->plan->IsKnownChunk(this->fileData->filePath, *this->file, index) &&
                                     this->plan->SourcesOf(this->file->GetChecksums()[index], length).empty() &&
                                     !this->plan->DeltaOf(this->fileData->filePath, index)));
  }
  runs = std::make_shared<FrameRuns>(frames, std::move(wanted));
}

std::uint32_t InWorkCapacity(std::uint32_t fixed, const http::RequestConcurrency* requests) {
  // Example: fixed 4 with a limit of 10 gives 10, and with a limit of 2 gives 4.
  return requests != nullptr ? std::max(fixed, requests->Limit()) : fixed;
}

std::uint32_t LazyParallelTransferMultipleChunksWork::CurrentCapacity() const {
  const std::uint32_t wanted = InWorkCapacity(GetCapacity(), requests.get());
  // The seat can only lower the value: alone, the file keeps it, and with others it gets its
  // share, at least 1.
  return seat ? seat->ChunksInWork(wanted) : wanted;
}

void LazyParallelTransferMultipleChunksWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "LazyParallelTransferMultipleChunksWork");
  DescribeTransfer(tree, true);
  fileData->Describe(tree);
}

std::shared_ptr<Work> LazyParallelTransferMultipleChunksWork::CreateNextChild() {
  // The count of children created so far is the index of the next chunk.
  const std::uint64_t index = GetCreatedCount();
  if (index >= file->GetChunkCount()) {
    // Leaving once every chunk has started lets the other files' shares grow while this file's
    // last chunks finish.
    if (seat) seat->Leave();
    return nullptr;
  }
  const std::uint64_t first = file->GetChunkFirst(index);
  const std::uint64_t last = file->GetChunkLast(index);
  const std::uint32_t checksum = file->GetChecksums().at(index);
  // A known chunk needs no sources or compressed copies.
  if (plan && plan->IsKnownChunk(fileData->filePath, *file, index)) {
    return std::make_shared<TransferSingleChunkWork>(transfer, fileData, first, last, checksum,
                                                     file->ChunkSha256(index), std::vector<ChunkSource>(), true);
  }
  // The length uses inclusive bounds, as last − first + 1.
  std::vector<ChunkSource> sources = plan ? plan->SourcesOf(checksum, last - first + 1) : std::vector<ChunkSource>();
  // A staged chunk may already lie at its place in the file the update replaces
  // when no record vouches for that file's bytes (changed by hand, or --repair).
  if (fileData->writePath != fileData->filePath && !plan->Vouches(fileData->filePath)) {
    // The same range of the file being replaced is offered as one more disk source.
    sources.push_back({fileData->filePath, first, last});
  }
  // A delta first (the smallest when it was published), then the frame.
  std::vector<CompressedChunk> compressed;
  // The delta is pushed before the frame, so ConditionalTransferChunkWork tries it first.
  if (auto delta = plan ? plan->DeltaOf(fileData->filePath, index) : std::nullopt) compressed.push_back(*delta);
  if (const auto frame = file->FrameOf(index))
    compressed.push_back({kFramePackPath, *frame, std::nullopt, runs, index});
  return std::make_shared<TransferSingleChunkWork>(transfer, fileData, first, last, checksum, file->ChunkSha256(index),
                                                   std::move(sources), false, std::move(compressed));
}

}  // namespace ombrix
