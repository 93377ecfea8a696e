// The requests a download keeps in flight, shared out among the files it fetches
// at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ombrix {

namespace http {
class RequestConcurrency;
}

// Request slots are handed out in path order, so without shares the first file
// in work would take every one of them: a node that stalls on that file (its
// requests waiting, then tried again) would hold the whole package. With shares,
// each file that still has chunks to start keeps at most its share of chunks in
// work: the requests that can be in flight now (RequestConcurrency::Limit, at
// most `places`; `places` when there is no controller) divided by those files,
// rounded up, at least one. A file alone keeps what it wants. So a file whose
// requests wait holds at most its share, and with two places or more the other
// files always get theirs. Thread-safe: a seat may be taken, read and left from
// any thread.
class RequestShares : public std::enable_shared_from_this<RequestShares> {
 public:
  // One file's place among those that share: counted from construction until
  // Leave (or destruction).
  class Seat {
   public:
    explicit Seat(std::shared_ptr<RequestShares> shares);
    ~Seat() { Leave(); }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

    // The file starts no more chunks; further calls do nothing.
    void Leave();
    // The chunks the file may keep in work now, when it would like `wanted`.
    std::uint32_t ChunksInWork(std::uint32_t wanted) const;

   private:
    const std::shared_ptr<RequestShares> shares;
    std::atomic<bool> left{false};
  };

  // `requests` may be empty: `places` is then what is shared.
  RequestShares(std::shared_ptr<http::RequestConcurrency> requests, std::uint32_t places);
  RequestShares(const RequestShares&) = delete;
  RequestShares& operator=(const RequestShares&) = delete;

  std::shared_ptr<Seat> TakeSeat() { return std::make_shared<Seat>(shared_from_this()); }
  std::uint32_t SeatedFiles() const { return seated.load(std::memory_order_relaxed); }

 private:
  std::uint32_t Share(std::uint32_t wanted) const;

  const std::shared_ptr<http::RequestConcurrency> requests;
  const std::uint32_t places;
  std::atomic<std::uint32_t> seated{0};
};

}  // namespace ombrix
