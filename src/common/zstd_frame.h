// One zstd frame per chunk: what a publisher compresses and a client expands.
// The client treats every frame as hostile: the output is bounded by the length
// the signed manifest gives, the window the frame asks for by that length (so a
// frame cannot make the client reserve more memory than the chunk it yields),
// and anything but exactly one whole frame is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ombrix {

// `data` as one zstd frame at `level` (1 to 22), its content size recorded.
// `prefix`, when given, is the content the frame was made against: only a decoder
// given the same prefix can expand it. Throws std::runtime_error when zstd fails.
std::string CompressFrame(std::string_view data, int level, std::string_view prefix = {});

// Expands one frame fed in pieces, handing on every piece of output.
// Not thread-safe; one decoder per frame.
class BoundedFrameDecoder {
 public:
  // Receives each piece of output in order; false stops the decoding.
  using Sink = std::function<bool(const char* data, std::size_t size)>;

  // A frame that must yield exactly `length` bytes; `prefix` (which must outlive
  // the decoder) as the frame was compressed against.
  explicit BoundedFrameDecoder(std::uint64_t length, std::string_view prefix = {});
  ~BoundedFrameDecoder();
  BoundedFrameDecoder(const BoundedFrameDecoder&) = delete;
  BoundedFrameDecoder& operator=(const BoundedFrameDecoder&) = delete;

  // False, for good, once the input is not a frame, asks for a larger window,
  // yields more than `length` bytes, goes on past the frame's end, or the sink
  // refused a piece.
  bool Feed(const char* data, std::size_t size, const Sink& sink);
  // True when one whole frame was fed and it gave exactly `length` bytes.
  bool Finished() const { return !failed_ && ended_ && produced_ == length_; }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  const std::uint64_t length_;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace ombrix
