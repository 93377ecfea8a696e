// The body writer of a chunk request: bytes go straight into the chunk's map.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/zstd_frame.h"
#include "file/memory_mapped_data.h"
#include "workflow/bounded_data_writer.h"

namespace ombrix {

class TransferProgressUpdater;
class TransferSharedMapData;

namespace detail {
// Holds the map and the chunk before the writer's base is built over the map.
struct TransferHttpWriterHandles {
  std::shared_ptr<file::MemoryMappedData> map;
  std::shared_ptr<TransferSharedMapData> chunk;
  std::shared_ptr<TransferProgressUpdater> progress;
};
}  // namespace detail

// Writes at the map's cursor, refusing anything outside the chunk's range, and
// counts every accepted byte in the chunk's fileProgressBytes and in the transfer's
// transferred and downloaded counters. Keeps the map and the chunk alive for its
// whole life, so a chunk record that drops its map meanwhile cannot pull the
// mapping from under a running request. Used by one thread at a time.
class TransferHttpWriter : private detail::TransferHttpWriterHandles, public BoundedDataWriter {
 public:
  // `map` must not be empty.
  TransferHttpWriter(std::shared_ptr<file::MemoryMappedData> map, std::shared_ptr<TransferSharedMapData> chunk,
                     std::shared_ptr<TransferProgressUpdater> progress);

  http::RequestResult Write(const char* data, std::size_t length) override;

 private:
  bool wroteChunk = false;  // the chunk is recorded as written in its file's record
};

// The body writer of a chunk fetched as its compressed frame: expands the frame
// (made against `prefix`, for a delta) into `inner` (the chunk's own writer) as
// its bytes arrive, never past the chunk's `length`. Bytes that are not one frame of at most that many bytes fail
// the write (WriteFailed); Finished tells, once the request completed, whether the
// frame ended whole with exactly `length` bytes. Used by one thread at a time.
class FrameChunkWriter : public http::WriteCallback {
 public:
  FrameChunkWriter(http::WriteCallback& inner, std::uint64_t length, std::string_view prefix = {})
      : inner_(inner), decoder_(length, prefix) {}

  http::RequestResult Write(const char* data, std::size_t length) override;
  bool Finished() const { return decoder_.Finished(); }

 private:
  http::WriteCallback& inner_;
  BoundedFrameDecoder decoder_;
  http::RequestResult innerFailure_;  // the inner writer's refusal, if any
};

// The body writer of a run of frames: the first `firstSize` bytes go to `first`
// (the leading chunk's FrameChunkWriter), the rest are kept, frame by frame, in
// `sizes` order. More bytes than the run holds are a RangeError.
class FrameRunWriter : public http::WriteCallback {
 public:
  FrameRunWriter(http::WriteCallback& first, std::uint32_t firstSize, std::vector<std::uint32_t> sizes);

  http::RequestResult Write(const char* data, std::size_t length) override;
  // True when every byte of the run arrived.
  bool Whole() const;
  // The frames after the first, once Whole.
  std::vector<std::string> TakeFrames() { return std::move(kept_); }

 private:
  http::WriteCallback& first_;
  const std::uint32_t firstSize_;
  const std::vector<std::uint32_t> sizes_;
  std::uint64_t firstWritten_ = 0;
  std::vector<std::string> kept_;
};

}  // namespace ombrix
