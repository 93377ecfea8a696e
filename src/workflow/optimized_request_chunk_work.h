// The leaf that downloads one chunk from a node the selector chooses.
#pragma once

#include <memory>
#include <optional>

#include "common/mutex.h"
#include "http/request.h"
#include "selection/transfer_optimizer.h"
#include "work/limited_retry_simple_work.h"
#include "workflow/optimized_request_params.h"
#include "workflow/transfer_work.h"

namespace ombrix {

class SecondChunkRequest;

// What a chunk request that ended in `state` means for its work: Complete is
// Success, Cancelled Interrupted, a failure of the node or the path (network,
// server, client, range) RetryableError, anything else Error.
WorkResult ChunkRequestResult(http::State state);

// One attempt asks the selector for a node and limits, requests the chunk's range
// from it straight into the chunk's map, and accounts the outcome in the node's
// statistics (always) and in the selector (for Success and RetryableError only).
// Results: Complete is Success, Cancelled Interrupted, network, server, client and
// range failures RetryableError, a full disk RetryableError (InsufficientSpace)
// without an inline retry,
// any other write failure, OutOfMemory and anything unexpected Error. A failed
// node leaves the candidates until every node was tried in this pass.
//
// Retries: maxRetries counted retries per run; an attempt that timed out while the
// shared timeouts can still grow, or one made on a node chosen for exploration, is
// retried without counting — at most maxRetries + 1 times per run, so a chunk that
// always times out still ends. Reset renews both budgets and keeps the candidates.
//
// With a `compressed` copy the request fetches the chunk's frame from its pack
// and expands it into the map (FrameChunkWriter); a delta's prefix is first read
// from the installed file and checked against the installed record. A prefix
// that no longer holds its bytes, or a frame that does not expand to exactly the
// chunk, fails the attempt, and every failed attempt is a Failure (the caller
// falls back to another way to the chunk); no second request is made. A frame
// with `runs` is fetched in a run with the frames of the chunks after it, or
// taken from the run another chunk's work fetched (FrameRuns).
//
// A request that turns out slow may get a second request for the same range from
// another node (SecondChunkRequest); when that one brings the chunk whole first,
// its bytes go in through the same writer and checks, and the attempt answers the
// second node's result. Both requests count in their nodes' statistics.
//
// Thread-safety: ExecuteTask runs on one thread at a time; Interrupt may run
// concurrently from the workflow's thread and only touches currentRequest and
// currentSecond under requestLock.
class OptimizedRequestChunkWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  OptimizedRequestChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                            std::shared_ptr<TransferSharedMapData> chunk, unsigned maxRetries,
                            std::optional<CompressedChunk> compressed = std::nullopt);

  void Describe(boost::property_tree::ptree& tree) const override;
  bool ShouldRetry() override;
  void Reset() override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override EXCLUDES(requestLock);
  // The request waits on the node for most of its time.
  bool WaitsOnNetwork() const override { return true; }

  // Attempts retried without counting in this run.
  unsigned GetFreeRetryCount() const { return freeRetryCount; }

 private:
  WorkStatus Attempt(const std::shared_ptr<file::MemoryMappedData>& map);
  // The prefix of the chunk's delta, read from the installed file, or null when
  // it no longer holds the bytes the installed record gives it.
  std::shared_ptr<file::MemoryMappedData> CheckedPrefix(const DeltaPrefix& prefix) const;
  // Expands `frame`, which a run brought, into the chunk's map.
  WorkStatus ExpandTaken(const std::shared_ptr<file::MemoryMappedData>& map, const std::string& frame);
  // Chooses a node among the candidates that have room for one more request
  // (NodeAdmission, at most `most` at once) and takes its place, waiting while
  // every candidate is full or resting; the choice lives as long as the request.
  // Null when the work is stopped meanwhile.
  std::unique_ptr<ChosenNode> AdmitToANode(std::uint32_t most);
  void SetCurrentRequest(std::shared_ptr<http::Request> request, std::shared_ptr<SecondChunkRequest> second)
      EXCLUDES(requestLock);

  const std::shared_ptr<TransferSharedMapData> chunk;
  OptimizedRequestParams params;
  Mutex requestLock;
  std::shared_ptr<http::Request> currentRequest GUARDED_BY(requestLock);
  std::shared_ptr<SecondChunkRequest> currentSecond GUARDED_BY(requestLock);
  unsigned freeRetryCount = 0;  // touched by the running thread only
  bool diskFull = false;        // the last attempt found the disk full
  unsigned refusals = 0;        // attempts in a row the node refused as busy
};

}  // namespace ombrix
