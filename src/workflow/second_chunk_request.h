// A second request for a chunk whose first request is slow, so that one slow node
// never holds the end of a download.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "http/request_result.h"
#include "http/write_callback.h"
#include "workflow/optimized_request_params.h"

namespace ombrix {

namespace http {
class Request;
class RequestConcurrency;
}  // namespace http

class TransferWorkInterface;

// Guarantees:
// - Launched at most once per first request, and only when the first request has
//   run for twice as long as requests that end well take in this run (at least
//   kMinimumMilliseconds) and, at the rate it reaches, would still need more than
//   twice that long, and the run's RequestConcurrency grants a place. The second
//   request goes to another node the selector chooses (never the first request's
//   node), on the network executor. A slow node thus neither holds the end of a
//   download nor keeps places of the requests in flight for long.
// - It never writes into the file: its bytes land in memory of its own, checked
//   against the chunk's CRC-32 (and SHA-256 when the chunk has one). Only a whole,
//   matching copy wins; winning cancels the first request. The first request's
//   owner takes the copy (Finish) once its own request has returned, and writes it
//   through the same writer and checks as any download, so two requests never
//   write one range at once.
// - Finish before a win cancels the second request and discards whatever it
//   brought. Both requests count in their nodes' statistics and in the selector.
// Thread-safe: OnProgress from the first request's writer, Finish and Cancel from
// the chunk work, the request itself on a network thread.
class SecondChunkRequest : public std::enable_shared_from_this<SecondChunkRequest> {
 public:
  static constexpr std::uint32_t kMinimumMilliseconds = 200;

  // What a second request that won brought.
  struct Copy {
    std::string bytes;
    http::RequestResult result;
    std::shared_ptr<NodeManifest> node;
    std::string url;
  };

  SecondChunkRequest(std::shared_ptr<TransferWorkInterface> transfer, const OptimizedRequestParams& first,
                     std::shared_ptr<http::RequestConcurrency> requests);

  // The first request, to cancel when the copy wins.
  void SetFirst(std::shared_ptr<http::Request> request) EXCLUDES(lock);
  // The first request has `bytes` of the chunk; may launch the second request.
  void OnProgress(std::uint64_t bytes) EXCLUDES(lock);
  // The first request returned: the copy when the second request won, otherwise
  // nothing (and the second request, if running, is cancelled).
  std::optional<Copy> Finish() EXCLUDES(lock);
  // Cancels both requests (the chunk work is interrupted).
  void Cancel() EXCLUDES(lock);

  // A writer that tells OnProgress of every block `inner` accepts.
  class Watch : public http::WriteCallback {
   public:
    Watch(http::WriteCallback& inner, SecondChunkRequest& second) : inner(inner), second(second) {}
    http::RequestResult Write(const char* data, std::size_t length) override;

   private:
    http::WriteCallback& inner;
    SecondChunkRequest& second;
    std::uint64_t accepted = 0;
  };

 private:
  void Run() EXCLUDES(lock);
  bool Matches(const std::string& bytes) const;

  const std::shared_ptr<TransferWorkInterface> transfer;
  OptimizedRequestParams params;  // a copy: the second request's own node choice
  const std::shared_ptr<http::RequestConcurrency> requests;
  const std::uint32_t start;
  const std::uint64_t size;

  Mutex lock;
  std::uint32_t lastCheck GUARDED_BY(lock) = 0;
  bool launched GUARDED_BY(lock) = false;
  bool finished GUARDED_BY(lock) = false;
  std::shared_ptr<http::Request> firstRequest GUARDED_BY(lock);
  std::shared_ptr<http::Request> secondRequest GUARDED_BY(lock);
  std::optional<Copy> won GUARDED_BY(lock);
};

}  // namespace ombrix
