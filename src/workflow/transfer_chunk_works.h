// The work tree that downloads the chunks of one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "manifest/file_manifest.h"
#include "work/conditional_work.h"
#include "work/lazy_parallel_work.h"
#include "work/limited_retry_sequential_work.h"
#include "work/sequential_work.h"
#include "workflow/install_plan.h"
#include "workflow/request_shares.h"
#include "workflow/transfer_work.h"

namespace ombrix {

namespace http {
class RequestConcurrency;
}

class FrameRuns;
class TransferSharedFileData;
class TransferSharedMapData;

// The retry budget of a chunk work: the larger of `setting` and one retry per
// other node (nodeCount − 1). A negative setting counts as 0 and an empty node
// list adds nothing, so no budget wraps to billions of retries.
unsigned ChunkRetryBudget(std::int32_t setting, std::size_t nodeCount);

// Download and check, retried as a whole (from another node) while the budget
// allows when the downloaded bytes do not match the checksum: children
// OptimizedRequestChunkWork (chunkRequestRetries budget) and VerifyChunkWork.
class RetryableTransferChunkWork : public TransferWork, public LimitedRetrySequentialWork {
 public:
  RetryableTransferChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                             std::shared_ptr<TransferSharedMapData> chunk, unsigned maxRetries);
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<TransferSharedMapData> chunk;
};

// Skips a chunk whose bytes already match: condition VerifyChunkWork, then
// NoOpWork on a match; else, each tried only when the one before did not give the
// chunk: its bytes copied from `sources` on disk (CopyLocalChunkWork) when there
// are any, each of its `compressed` copies in order (a delta, then a frame),
// fetched and expanded, and RetryableTransferChunkWork (chunkTransferRetries
// budget) for its bytes. Every way ends in the same checks of the chunk.
class ConditionalTransferChunkWork : public TransferWork, public ConditionalWork {
 public:
  ConditionalTransferChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                               std::shared_ptr<TransferSharedMapData> chunk, std::vector<ChunkSource> sources = {},
                               std::vector<CompressedChunk> compressed = {});
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<TransferSharedMapData> chunk;
};

// One chunk: creates its record, then runs CreateChunkMapWork, PrefetchChunkWork,
// ConditionalTransferChunkWork and ReleaseChunkMapWork over it; a chunk `known` to
// be in place (InstallPlan::IsKnownChunk) only KnownChunkWork, which reads nothing.
class TransferSingleChunkWork : public TransferWork, public SequentialWork {
 public:
  TransferSingleChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                          std::shared_ptr<TransferSharedFileData> fileData, std::uint64_t lowerBound,
                          std::uint64_t upperBound, std::uint32_t expectedChecksum,
                          std::optional<Sha256Digest> expectedSha256 = std::nullopt,
                          std::vector<ChunkSource> sources = {}, bool known = false,
                          std::vector<CompressedChunk> compressed = {});
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<TransferSharedMapData> chunk;
};

// The children a download keeps in work: `fixed`, or as many as chunk requests
// may be in flight now when that is more, so that every request the path takes
// has a chunk to fetch. Without `requests`, `fixed`.
std::uint32_t InWorkCapacity(std::uint32_t fixed, const http::RequestConcurrency* requests);

// Every chunk of one file in chunk order. With `capacity` 0, InWorkCapacity of
// chunkConcurrency (at least 1) and the transfer's requests in flight; otherwise
// at most `capacity` in flight. With a `seat`, no more than the file's share of
// the requests (RequestShares) while other files share them, and the seat is
// left once the last chunk is started. A file without chunks must not get this
// work: it would never complete.
class LazyParallelTransferMultipleChunksWork : public TransferWork, public LazyParallelWork {
 public:
  LazyParallelTransferMultipleChunksWork(std::shared_ptr<TransferWorkInterface> transfer,
                                         std::shared_ptr<const FileManifest> file,
                                         std::shared_ptr<TransferSharedFileData> fileData, std::uint32_t capacity = 0,
                                         std::shared_ptr<const InstallPlan> plan = nullptr,
                                         std::shared_ptr<RequestShares::Seat> seat = nullptr);
  void Describe(boost::property_tree::ptree& tree) const override;
  std::shared_ptr<Work> CreateNextChild() override;
  std::uint32_t CurrentCapacity() const override;

  const std::shared_ptr<const FileManifest> file;
  const std::shared_ptr<TransferSharedFileData> fileData;

 private:
  const std::shared_ptr<const InstallPlan> plan;             // where chunks may lie on disk; may be empty
  const std::shared_ptr<http::RequestConcurrency> requests;  // empty for a fixed capacity
  const std::shared_ptr<RequestShares::Seat> seat;           // may be empty
  std::shared_ptr<FrameRuns> runs;                           // the file's frames in runs; empty without frames
};

}  // namespace ombrix
