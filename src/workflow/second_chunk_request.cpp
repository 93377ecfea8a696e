/*
 * Watches a chunk's first request and, once it looks slow, runs one copy request for the same
 * range from another node on the network executor. Watch reports every accepted byte count to
 * OnProgress, which decides under the lock whether to launch. Run fetches into memory, checks the
 * bytes and, on a match, stores them as the winning copy and cancels the first request. Finish,
 * called when the first request returns, closes the race and hands over that copy; Cancel stops
 * both requests.
 */
#include "workflow/second_chunk_request.h"

#include <algorithm>

#include "common/crc32.h"
#include "common/millisecond_clock.h"
#include "common/sha256.h"
#include "http/limited_writer.h"
#include "http/request.h"
#include "http/request_concurrency.h"
#include "http/request_factory.h"
#include "manifest/node_manifest.h"
#include "manifest/node_statistics.h"
#include "selection/transfer_optimizer.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_work_interface.h"
#include "work/work_manager.h"
#include "workflow/optimized_request_chunk_work.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

namespace {

// However often blocks arrive, OnProgress estimates at most once per this many milliseconds.
constexpr std::uint32_t kCheckIntervalMilliseconds = 100;

// Appends every block to a text of its own.
class AppendWriter : public http::WriteCallback {
 public:
  explicit AppendWriter(std::string& bytes) : bytes(bytes) {}
  http::RequestResult Write(const char* data, std::size_t length) override {
    bytes.append(data, length);
    http::RequestResult result;
    result.state = http::State::Complete;
    result.bytesReceived = length;
    return result;
  }

 private:
  std::string& bytes;
};

std::uint32_t Now() { return SteadyMillisecondClock::Instance().Now(); }

}  // namespace

SecondChunkRequest::SecondChunkRequest(std::shared_ptr<TransferWorkInterface> transfer,
                                       const OptimizedRequestParams& first,
                                       std::shared_ptr<http::RequestConcurrency> requests)
    : transfer(std::move(transfer)),
      params(first),
      requests(std::move(requests)),
      start(Now()),
      size(first.ChunkData->upperBound - first.ChunkData->lowerBound + 1) {}

void SecondChunkRequest::SetFirst(std::shared_ptr<http::Request> request) {
  MutexLock held(lock);
  firstRequest = std::move(request);
}

http::RequestResult SecondChunkRequest::Watch::Write(const char* data, std::size_t length) {
  const http::RequestResult result = inner.Write(data, length);
  // Only what inner accepted is counted, so the progress matches the bytes the chunk really holds.
  accepted += result.bytesReceived;
  second.OnProgress(accepted);
  return result;
}

void SecondChunkRequest::OnProgress(std::uint64_t bytes) {
  const std::uint32_t now = Now();
  {
    MutexLock held(lock);
    if (launched || finished) return;
    // Both clock values are unsigned 32-bit, so the difference stays right across a wrap of the
    // clock.
    const std::uint32_t elapsed = now - start;
    const std::uint32_t typical = requests->TypicalMilliseconds();
    if (typical == 0 || bytes >= size) return;
    // With typical 150 ms the estimate waits until 300 ms have passed; with typical 60 ms the 200
    // ms minimum applies.
    if (elapsed < std::max(kMinimumMilliseconds, 2 * typical) || now - lastCheck < kCheckIntervalMilliseconds) return;
    lastCheck = now;
    // What the first request still needs at the rate it reached so far.
    const double remaining = static_cast<double>(size - bytes) * elapsed / std::max<std::uint64_t>(1, bytes);
    // Example: size 1000, 250 bytes after 400 ms gives 750 × 400 / 250 = 1200 ms, which is more
    // than 2 × 150, so a launch is tried.
    if (remaining <= 2.0 * typical) return;
    // A place granted here must go back through EndSecondRequest: Run's Release does that, and the
    // branch below does it when there is no executor.
    if (!requests->TryStartSecondRequest()) return;
    launched = true;
  }
  WorkManager* network = transfer->GetBehavior().networkExecutor;
  if (network == nullptr) {
    requests->EndSecondRequest();
    return;
  }
  // The captured shared pointer keeps this object alive until Run ends, even if the chunk work
  // lets it go first.
  network->Post([self = shared_from_this()] { self->Run(); });
}

bool SecondChunkRequest::Matches(const std::string& bytes) const {
  const TransferSharedMapData& chunk = *params.ChunkData;
  // The length and CRC-32 are checked first, so the SHA-256 is computed only for bytes that
  // already pass.
  if (bytes.size() != size || Crc32(bytes.data(), bytes.size()) != chunk.expectedChecksum) return false;
  return !chunk.expectedSha256 || Sha256Of(bytes) == *chunk.expectedSha256;
}

void SecondChunkRequest::Run() {
  struct Release {
    http::RequestConcurrency& requests;
    ~Release() { requests.EndSecondRequest(); }
  } release{*requests};
  const TransferBehavior& behavior = transfer->GetBehavior();
  const std::shared_ptr<NodeManifest> slow = params.SelectedNode;
  // The slow node is removed from this copy of the parameters, so the selector below picks again
  // without it.
  params.RemoveSelectedNode();
  const ChosenNode chosen(*behavior.transferOptimizer, params);
  if (!params.SelectedNode || params.SelectedNode == slow) return;  // no other node to ask

  std::string bytes;
  AppendWriter sink(bytes);
  http::LimitedWriter limited(sink, size);
  const http::RequestOptions options = params.ToRequestOptions(limited);
  const std::shared_ptr<http::Request> request =
      behavior.requestFactory->CreateRequest(options, transfer->GetSession());
  {
    MutexLock held(lock);
    // Finish or Cancel may have come while a node was chosen; then the request never starts.
    // Storing it lets them cancel it while it runs.
    if (finished) return;
    secondRequest = request;
  }
  const http::RequestResult result = request->Perform();
  {
    MutexLock held(lock);
    secondRequest.reset();  // from here on it may go back to the session's pool
  }
  if (const auto statistics = params.SelectedNode->GetStatistics()) statistics->Update(result);
  const WorkResult outcome = ChunkRequestResult(result.state);
  // Only successes and retryable errors reach the selector; other outcomes update only the node's
  // statistics above.
  if (outcome == WorkResult::Success || outcome == WorkResult::RetryableError) {
    behavior.transferOptimizer->ReportResult(params, result);
  }

  const bool whole = result.state == http::State::Complete && Matches(bytes);
  // Requests go back to their session's pool once their owner is done with them:
  // a request is cancelled only under the lock, while its owner cannot have let
  // it go, so no other chunk's request is ever cancelled by mistake. A request
  // never holds its own lock while its writer runs, so this order cannot deadlock.
  MutexLock held(lock);
  if (!whole || finished) return;
  // After finished is set, nothing is stored, so a copy can only win while the first request's
  // owner has not yet called Finish.
  won = Copy{std::move(bytes), result, params.SelectedNode, options.url};
  // Cancelling the first request makes its owner's wait end, so it calls Finish and takes this
  // copy.
  if (firstRequest) firstRequest->Cancel();
}

std::optional<SecondChunkRequest::Copy> SecondChunkRequest::Finish() {
  MutexLock held(lock);
  finished = true;
  // Dropping firstRequest here means a later win cannot cancel a request its owner has already let
  // go.
  firstRequest.reset();
  if (secondRequest) secondRequest->Cancel();
  std::optional<Copy> copy = std::move(won);
  // A moved-from optional stays engaged, so it is reset explicitly.
  won.reset();
  return copy;
}

void SecondChunkRequest::Cancel() {
  MutexLock held(lock);
  finished = true;
  if (firstRequest) firstRequest->Cancel();
  if (secondRequest) secondRequest->Cancel();
}

}  // namespace ombrix
