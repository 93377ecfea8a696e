#include "workflow/optimized_request_chunk_work.h"

#include <boost/property_tree/ptree.hpp>
#include <condition_variable>
#include <memory>
#include <new>
#include <optional>

#include "common/crc32.h"
#include "common/millisecond_clock.h"
#include "common/sha256.h"
#include "file/file_exceptions.h"
#include "file/filesystem.h"
#include "http/request_concurrency.h"
#include "http/request_factory.h"
#include "manifest/node_manifest.h"
#include "manifest/node_statistics.h"
#include "selection/transfer_optimizer.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_work_interface.h"
#include "workflow/frame_runs.h"
#include "workflow/http_transfer_status_data.h"
#include "workflow/second_chunk_request.h"
#include "workflow/transfer_http_writer.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

namespace {

// Wakes the chunk requests that wait for room on a node whenever a request ends
// (or a stop comes).
Mutex roomLock;
std::condition_variable roomChanged;

void RoomChanged() {
  MutexLock held(roomLock);
  roomChanged.notify_all();
}

bool Refused(const http::RequestResult& result) {
  return (result.state == http::State::ClientError || result.state == http::State::ServerError) &&
         (result.responseCode == 503 || result.responseCode == 429);
}

}  // namespace

WorkResult ChunkRequestResult(http::State state) {
  using http::State;
  switch (state) {
    case State::Complete:
      return WorkResult::Success;
    case State::Cancelled:
      return WorkResult::Interrupted;
    case State::BadRequest:
    case State::ResolveFailed:
    case State::ConnectFailed:
    case State::ClientError:
    case State::ServerError:
    case State::NetworkError:
    case State::RangeError:
    case State::TimedOut:
    case State::OtherError:
    case State::SecurityError:
      return WorkResult::RetryableError;
    default:
      return WorkResult::Error;
  }
}

OptimizedRequestChunkWork::OptimizedRequestChunkWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                     std::shared_ptr<TransferSharedMapData> chunk, unsigned maxRetries,
                                                     std::optional<CompressedChunk> compressed)
    : TransferWork(transfer),
      LimitedRetrySimpleWork(WorkLogCompleteCallback(*transfer, false), maxRetries),
      chunk(chunk),
      params(transfer->GetNodeList(), transfer->Params(), chunk) {
  params.compressed = std::move(compressed);
  AddRetryCallback(WorkLogRetryCallback(*transfer, false));
}

void OptimizedRequestChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "OptimizedRequestChunkWork");
  DescribeTransfer(tree, true);
  chunk->Describe(tree);
}

bool OptimizedRequestChunkWork::ShouldRetry() {
  if (diskFull) return false;
  if (params.freeRetry && freeRetryCount <= maxRetries) {
    ++freeRetryCount;
    return true;
  }
  return LimitedRetrySimpleWork::ShouldRetry();
}

void OptimizedRequestChunkWork::Reset() {
  LimitedRetrySimpleWork::Reset();
  freeRetryCount = 0;
  refusals = 0;
  diskFull = false;
}

void OptimizedRequestChunkWork::Interrupt() {
  {
    MutexLock lock(requestLock);
    if (currentRequest) currentRequest->Cancel();
    if (currentSecond) currentSecond->Cancel();
  }
  RoomChanged();
}

std::unique_ptr<ChosenNode> OptimizedRequestChunkWork::AdmitToANode(std::uint32_t most) {
  const std::vector<std::shared_ptr<NodeManifest>> all = params.candidateNodes;
  for (;;) {
    if (IsStopRequested()) return nullptr;
    const std::uint32_t now = SteadyMillisecondClock::Instance().Now();
    std::vector<std::shared_ptr<NodeManifest>> open;
    std::uint32_t wait = 100;  // a request that ends wakes this one sooner
    for (const auto& node : all) {
      const auto statistics = node->GetStatistics();
      if (!statistics || statistics->Admission().HasRoom(most, now)) {
        open.push_back(node);
      } else if (const std::uint32_t rest = statistics->Admission().RestLeft(now); rest > 0) {
        wait = std::min(wait, rest);
      }
    }
    if (!open.empty()) {
      // The selector bets among the nodes with room; the chunk's own list of nodes
      // still to try stays as it was.
      params.candidateNodes = std::move(open);
      auto chosen = std::make_unique<ChosenNode>(*transfer->GetBehavior().transferOptimizer, params);
      params.candidateNodes = all;
      const auto statistics = params.SelectedNode ? params.SelectedNode->GetStatistics() : nullptr;
      if (!statistics || statistics->Admission().TryAdmit(most, SteadyMillisecondClock::Instance().Now())) {
        return chosen;
      }
      continue;  // another request took the last place first
    }
    MutexLock held(roomLock);
    held.WaitFor(roomChanged, std::chrono::milliseconds(wait));
  }
}

void OptimizedRequestChunkWork::SetCurrentRequest(std::shared_ptr<http::Request> request,
                                                  std::shared_ptr<SecondChunkRequest> second) {
  MutexLock lock(requestLock);
  currentRequest = std::move(request);
  currentSecond = std::move(second);
}

WorkStatus OptimizedRequestChunkWork::ExecuteTask() {
  const std::shared_ptr<file::MemoryMappedData> map = chunk->GetMap();
  if (!map) {
    return WorkStatus(WorkResult::Error,
                      std::make_shared<TransferErrorData>(TransferError::Internal,
                                                          "OptimizedRequestChunkWork::ExecuteTask has no shared map"));
  }
  try {
    WorkStatus status = Attempt(map);
    // A frame that does not come whole is no reason to stop or wait: the chunk's
    // bytes are fetched instead.
    if (params.compressed && (status.result == WorkResult::Error || status.result == WorkResult::RetryableError)) {
      status.result = WorkResult::Failure;
    }
    return status;
  } catch (const std::bad_alloc&) {
    SetCurrentRequest(nullptr, nullptr);
    return WorkStatus(WorkResult::Error,
                      std::make_shared<TransferExceptionData>(TransferError::OutOfMemory, std::current_exception()));
  } catch (...) {
    SetCurrentRequest(nullptr, nullptr);
    return WorkStatus(WorkResult::Error,
                      std::make_shared<TransferExceptionData>(TransferError::Internal, std::current_exception()));
  }
}

std::shared_ptr<file::MemoryMappedData> OptimizedRequestChunkWork::CheckedPrefix(const DeltaPrefix& prefix) const {
  const InstalledFile& from = prefix.record->files.at(prefix.file);
  const std::uint64_t first = from.ChunkRange(prefix.first).first;
  const std::uint64_t last = from.ChunkRange(prefix.last).second;
  try {
    const auto file = transfer->GetBehavior().filesystem->OpenFileBeneath(transfer->Params().destPath, from.path,
                                                                          file::OpenMode::ReadOnly, true, first, last);
    if (file->GetSize() != from.stamp.size) return nullptr;
    auto bytes = file->Map(first, last);
    const std::uint8_t* data = bytes->GetData();
    for (std::uint64_t index = prefix.first; index <= prefix.last; ++index) {
      if (prefix.checked->Has(prefix.file, index)) continue;
      const auto [at, end] = from.ChunkRange(index);
      const std::uint8_t* piece = data + (at - first);
      const auto size = static_cast<std::uint32_t>(end - at + 1);
      if (Crc32(piece, size) != from.checksums[index]) return nullptr;
      if (index < from.chunkSha256.size() &&
          Sha256Of(std::string_view(reinterpret_cast<const char*>(piece), size)) != from.chunkSha256[index]) {
        return nullptr;
      }
      prefix.checked->Add(prefix.file, index);
    }
    return bytes;
  } catch (const file::Exception&) {
    return nullptr;
  }
}

WorkStatus OptimizedRequestChunkWork::ExpandTaken(const std::shared_ptr<file::MemoryMappedData>& map,
                                                  const std::string& frame) {
  chunk->ResetProgress();
  TransferHttpWriter writer(map, chunk, transfer->GetProgressUpdater());
  FrameChunkWriter expander(writer, chunk->upperBound - chunk->lowerBound + 1);
  const http::RequestResult wrote = expander.Write(frame.data(), frame.size());
  if (wrote.state == http::State::Complete && expander.Finished()) return WorkStatus(WorkResult::Success);
  return WorkStatus(WorkResult::Failure,
                    std::make_shared<TransferErrorData>(TransferError::ChecksumMismatch,
                                                        "the chunk's frame does not expand to the chunk"));
}

namespace {

// Hands a run's frames to the works of its other chunks when it ends, however it
// ends: whole frames after a complete request, none otherwise.
class RunDelivery {
 public:
  RunDelivery(FrameRuns* runs, std::uint64_t first, std::uint64_t last) : runs(runs), first(first), last(last) {}
  ~RunDelivery() {
    if (runs != nullptr) runs->Deliver(first, last, std::move(frames));
  }
  RunDelivery(const RunDelivery&) = delete;
  RunDelivery& operator=(const RunDelivery&) = delete;

  std::vector<std::string> frames;  // set when the run came whole

 private:
  FrameRuns* const runs;
  const std::uint64_t first;
  const std::uint64_t last;
};

}  // namespace

WorkStatus OptimizedRequestChunkWork::Attempt(const std::shared_ptr<file::MemoryMappedData>& map) {
  const TransferBehavior& behavior = transfer->GetBehavior();
  FrameRuns::Claim claim;
  FrameRuns* const runs = params.compressed ? params.compressed->runs.get() : nullptr;
  if (runs != nullptr) {
    claim = runs->ClaimFrame(params.compressed->chunk, [this] { return IsStopRequested(); });
    if (claim.kind == FrameRuns::Claim::Kind::Take) return ExpandTaken(map, claim.frame);
  }
  const bool leads = claim.kind == FrameRuns::Claim::Kind::Lead && claim.last > params.compressed->chunk;
  RunDelivery delivery(leads ? runs : nullptr, leads ? params.compressed->chunk : 0, claim.last);
  if (params.candidateNodes.empty()) params.Refill();
  const std::uint32_t most = std::max<std::uint32_t>(1, behavior.settings.maxConnectionsPerNode);
  if (params.candidateNodes.empty()) {
    // Every node answered a range request with the whole file: no chunk can come
    // from any of them, and waiting would not change that.
    const std::string host = params.nodeList && !params.nodeList->GetNodes().empty()
                                 ? params.nodeList->GetNodes().front()->GetHost()
                                 : std::string("the content node");
    return WorkStatus(WorkResult::Error,
                      std::make_shared<TransferErrorData>(
                          TransferError::ContentUnavailable,
                          host + " does not serve byte ranges (it answers a range request with the whole file), "
                                 "and no other node does"));
  }
  // A place on a node first: no node gets more requests at once than it takes.
  // A chunk refused as busy tries again after 100 ms, then 200, 400, ... at most 2 s:
  // attempts spaced out, not fired within milliseconds at a busy host.
  if (refusals > 0) {
    const auto pause = std::chrono::milliseconds(std::min<std::uint32_t>(2000, 100u << std::min(refusals - 1, 5u)));
    const auto until = std::chrono::steady_clock::now() + pause;
    MutexLock held(roomLock);
    while (!IsStopRequested() && held.WaitUntil(roomChanged, until) == std::cv_status::no_timeout) {
    }
  }
  const std::unique_ptr<ChosenNode> chosen = AdmitToANode(most);
  if (!chosen) return WorkStatus(WorkResult::Interrupted);
  const std::shared_ptr<NodeStatistics> admitted = params.SelectedNode->GetStatistics();

  const std::shared_ptr<http::RequestConcurrency> requests = transfer->GetRequestConcurrency();

  // The writers outlive the request's use of them: the request is dropped (and
  // currentRequest cleared) before the writers go.
  std::shared_ptr<file::MemoryMappedData> prefix;
  if (params.compressed && params.compressed->prefix) {
    prefix = CheckedPrefix(*params.compressed->prefix);
    if (!prefix) {
      return WorkStatus(WorkResult::Failure,
                        std::make_shared<TransferErrorData>(TransferError::ChecksumMismatch,
                                                            "the installed bytes a delta needs have changed"));
    }
  }
  TransferHttpWriter writer(map, chunk, transfer->GetProgressUpdater());
  std::optional<FrameChunkWriter> expander;
  if (params.compressed) {
    expander.emplace(writer, chunk->upperBound - chunk->lowerBound + 1,
                     prefix ? std::string_view(reinterpret_cast<const char*>(prefix->GetData()), prefix->Size())
                            : std::string_view());
  }
  // A request that turns out slow may get a second one from another node.
  std::shared_ptr<SecondChunkRequest> second;
  std::optional<SecondChunkRequest::Watch> watch;
  if (requests && behavior.networkExecutor != nullptr && !expander) {
    second = std::make_shared<SecondChunkRequest>(transfer, params, requests);
    watch.emplace(writer, *second);
  }
  std::optional<FrameRunWriter> run;
  if (leads) {
    std::vector<std::uint32_t> sizes;
    for (std::uint64_t next = params.compressed->chunk + 1; next <= claim.last; ++next) {
      sizes.push_back(runs->frames[next].size);
    }
    run.emplace(*expander, params.compressed->frame.size, std::move(sizes));
  }
  http::WriteCallback& sink = run        ? static_cast<http::WriteCallback&>(*run)
                              : expander ? static_cast<http::WriteCallback&>(*expander)
                                         : writer;
  http::RequestOptions options = params.ToRequestOptions(watch ? static_cast<http::WriteCallback&>(*watch) : sink);
  if (leads) options.rangeLast = runs->frames[claim.last].offset + runs->frames[claim.last].size - 1;
  std::shared_ptr<http::Request> request = behavior.requestFactory->CreateRequest(options, transfer->GetSession());
  SetCurrentRequest(request, second);
  if (second) second->SetFirst(request);

  chunk->ResetProgress();
  // A stop raised before the request was visible to Interrupt still cancels it.
  if (IsStopRequested()) request->Cancel();

  const std::uint32_t begun = SteadyMillisecondClock::Instance().Now();
  http::RequestResult result = request->Perform();
  std::uint32_t took = SteadyMillisecondClock::Instance().Now() - begun;

  if (admitted) {
    admitted->Update(result);
    // A node may serve ranges of the files and not of the frame pack (a rule for
    // one path); only the files' answers decide whether it serves ranges.
    if (result.state == http::State::RangeError && result.responseCode == 200 && !params.compressed) {
      admitted->MarkWithoutRanges();
    }
    admitted->Admission().End(Refused(result), result.state == http::State::Complete, result.retryAfterSeconds,
                              SteadyMillisecondClock::Instance().Now());
    RoomChanged();
  }
  // The selector learns only about what the node did, not about our own disk.
  WorkResult stateResult = ChunkRequestResult(result.state);
  if (stateResult == WorkResult::Success || stateResult == WorkResult::RetryableError) {
    behavior.transferOptimizer->ReportResult(params, result);
  }

  if (run && result.state == http::State::Complete && run->Whole()) delivery.frames = run->TakeFrames();
  // The node served what was asked; a frame that ends early is the publication's
  // fault, not the node's, so only the chunk's attempt fails.
  if (expander && result.state == http::State::Complete && !expander->Finished()) {
    result.state = http::State::WriteFailed;
    result.errorSummary = "the chunk's frame ended early";
    stateResult = ChunkRequestResult(result.state);
  }
  std::string host = params.SelectedNode->GetHost();
  std::string url = options.url;
  bool insufficientSpace = writer.FailedForInsufficientSpace();
  std::optional<SecondChunkRequest::Copy> copy = second ? second->Finish() : std::nullopt;
  if (copy && result.state == http::State::Cancelled) {
    // The second request brought the chunk whole and stopped this one, whose
    // writes are over: the copy goes in through a writer like any download, and
    // the chunk is checked after it as always.
    chunk->ResetProgress();
    TransferHttpWriter copyWriter(map, chunk, transfer->GetProgressUpdater());
    const http::RequestResult wrote = copyWriter.Write(copy->bytes.data(), copy->bytes.size());
    result = copy->result;
    if (wrote.state != http::State::Complete) result.state = wrote.state;
    insufficientSpace = copyWriter.FailedForInsufficientSpace();
    host = copy->node->GetHost();
    url = copy->url;
    stateResult = ChunkRequestResult(result.state);
    took = 0;  // the second request's time is not this path's measure
  }

  const auto status = std::make_shared<HttpTransferStatusData>(host, result, insufficientSpace, url);
  // A full disk is worth a retry once space is freed, but not at once from another
  // node: the transfer waits for a retry instead. Any other broken write is fatal.
  diskFull = result.state == http::State::WriteFailed && insufficientSpace;
  const WorkResult workResult = diskFull ? WorkResult::RetryableError : stateResult;
  // What the path gave sizes the requests in flight; a cancelled request says nothing of it.
  if (requests && stateResult != WorkResult::Interrupted) {
    requests->OnRequestEnd(result.bytesReceived, stateResult == WorkResult::RetryableError,
                           stateResult == WorkResult::Success ? took : 0);
  }
  if (workResult != WorkResult::Interrupted) params.RemoveSelectedNode();
  if (result.state == http::State::TimedOut && params.timeoutsCanGrow) params.freeRetry = true;
  // A node that says it is busy did not fail the chunk: the retry costs no try.
  refusals = Refused(result) ? refusals + 1 : 0;
  if (refusals > 0) params.freeRetry = true;

  SetCurrentRequest(nullptr, nullptr);
  return WorkStatus(workResult, status);
}

}  // namespace ombrix
