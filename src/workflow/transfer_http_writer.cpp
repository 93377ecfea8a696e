/*
 * Provides the body writers for chunk requests. TransferHttpWriter writes through a bounded writer
 * over the chunk's map, marks the file record as written before the first byte, and counts each
 * accepted byte. FrameChunkWriter decodes a compressed frame and passes each expanded piece to an
 * inner writer. FrameRunWriter sends a response's leading bytes to such a writer and keeps the
 * later frames in memory.
 */
#include "workflow/transfer_http_writer.h"

#include <algorithm>

#include "transfer/transfer_progress_updater.h"
#include "workflow/transfer_shared_file_data.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

// The handles base is built first, so map already holds the moved pointer when the bounded writer
// binds to it.
TransferHttpWriter::TransferHttpWriter(std::shared_ptr<file::MemoryMappedData> map,
                                       std::shared_ptr<TransferSharedMapData> chunk,
                                       std::shared_ptr<TransferProgressUpdater> progress)
    : detail::TransferHttpWriterHandles{std::move(map), std::move(chunk), std::move(progress)},
      BoundedDataWriter(*this->map) {}

http::RequestResult TransferHttpWriter::Write(const char* data, std::size_t length) {
  if (length != 0 && !wroteChunk && chunk->fileData) {
    // Before the first byte lands (once per attempt: the record takes a lock).
    wroteChunk = true;
    chunk->fileData->MarkWritten();
    chunk->fileData->MarkChunkWritten(chunk->lowerBound);
  }
  http::RequestResult result = BoundedDataWriter::Write(data, length);
  // Only accepted bytes count: if 600 of 1000 bytes are accepted, every counter grows by 600.
  const std::uint64_t accepted = result.bytesReceived;
  if (accepted != 0) {
    chunk->fileProgressBytes += accepted;
    if (progress) {
      progress->AddTransferredBytes(accepted);
      progress->AddDownloadedBytes(accepted);
    }
  }
  return result;
}

http::RequestResult FrameChunkWriter::Write(const char* data, std::size_t length) {
  const bool expanded = decoder_.Feed(data, length, [this](const char* piece, std::size_t size) {
    http::RequestResult wrote = inner_.Write(piece, size);
    if (wrote.state == http::State::Complete && wrote.bytesReceived == size) return true;
    innerFailure_ = std::move(wrote);
    return false;
  });
  // innerFailure_ stays set once filled, so every later call returns the same refusal.
  if (innerFailure_.state != http::State::Idle) return innerFailure_;
  http::RequestResult result;
  if (expanded) {
    result.state = http::State::Complete;
    // Reports the compressed bytes consumed, not the number of expanded bytes.
    result.bytesReceived = length;
  } else {
    result.state = http::State::WriteFailed;
    result.errorSummary = "the chunk's frame does not expand to the chunk";
  }
  return result;
}

FrameRunWriter::FrameRunWriter(http::WriteCallback& first, std::uint32_t firstSize, std::vector<std::uint32_t> sizes)
    : first_(first), firstSize_(firstSize), sizes_(std::move(sizes)) {
  kept_.reserve(sizes_.size());
}

http::RequestResult FrameRunWriter::Write(const char* data, std::size_t length) {
  std::size_t done = 0;
  if (firstWritten_ < firstSize_) {
    const std::size_t mine = std::min<std::uint64_t>(length, firstSize_ - firstWritten_);
    http::RequestResult wrote = first_.Write(data, mine);
    if (wrote.state != http::State::Complete) return wrote;
    firstWritten_ += mine;
    done = mine;
  }
  while (done < length) {
    // A new buffer starts when none exists or the last one is full. For sizes {3, 5} and 6 bytes,
    // 3 bytes fill the first buffer and 3 start the second.
    if (kept_.empty() || kept_.back().size() == sizes_[kept_.size() - 1]) {
      if (kept_.size() == sizes_.size()) {
        http::RequestResult beyond;
        beyond.state = http::State::RangeError;
        beyond.errorSummary = "more bytes than the run of frames holds";
        return beyond;
      }
      const std::size_t next = kept_.size();
      kept_.emplace_back().reserve(sizes_[next]);
    }
    std::string& frame = kept_.back();
    const std::size_t take = std::min<std::size_t>(length - done, sizes_[kept_.size() - 1] - frame.size());
    frame.append(data + done, take);
    done += take;
  }
  http::RequestResult result;
  result.state = http::State::Complete;
  result.bytesReceived = length;
  return result;
}

bool FrameRunWriter::Whole() const {
  // Earlier frames are full, because a new frame starts only once the previous one reached its
  // size.
  return firstWritten_ == firstSize_ && kept_.size() == sizes_.size() &&
         (kept_.empty() || kept_.back().size() == sizes_.back());
}

}  // namespace ombrix
