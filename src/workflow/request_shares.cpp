/*
 * A Seat adds one to the shared seat counter when built and removes it once on Leave; ChunksInWork
 * passes through Share, which divides the places by that count, so every seated file's cap shrinks
 * as files join and grows as they leave.
 */
#include "workflow/request_shares.h"

#include <algorithm>

#include "http/request_concurrency.h"

namespace ombrix {

RequestShares::Seat::Seat(std::shared_ptr<RequestShares> shares) : shares(std::move(shares)) {
  this->shares->seated.fetch_add(1, std::memory_order_relaxed);
}

void RequestShares::Seat::Leave() {
  // The exchange lets only the first of Leave and the destructor subtract, so the count never
  // drops twice for one seat.
  if (!left.exchange(true)) shares->seated.fetch_sub(1, std::memory_order_relaxed);
}

std::uint32_t RequestShares::Seat::ChunksInWork(std::uint32_t wanted) const {
  return shares->Share(wanted);
}

RequestShares::RequestShares(std::shared_ptr<http::RequestConcurrency> requests, std::uint32_t places)
    : requests(std::move(requests)), places(std::max<std::uint32_t>(1, places)) {}

std::uint32_t RequestShares::Share(std::uint32_t wanted) const {
  const std::uint32_t files = SeatedFiles();
  if (files <= 1) return wanted;
  const std::uint64_t shared = requests ? std::min(requests->Limit(), places) : places;
  // Rounded up: with Limit 8 and 3 files, (8 + 2) / 3 gives 3, and the clamp then keeps it between
  // 1 and wanted.
  const auto share = static_cast<std::uint32_t>((shared + files - 1) / files);
  return std::clamp<std::uint32_t>(share, 1, std::max<std::uint32_t>(1, wanted));
}

}  // namespace ombrix
