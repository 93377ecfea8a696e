#include "common/zstd_frame.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ombrix {

namespace {

// The smallest window that holds `bytes`, within what zstd allows on 64 bits
// (2^10 to 2^31 bytes; the bounds are in zstd's experimental interface only).
int WindowLogFor(std::uint64_t bytes) {
  const int log = bytes <= 1 ? 0 : static_cast<int>(std::bit_width(bytes - 1));
  return std::clamp(log, 10, 31);
}

}  // namespace

std::string CompressFrame(std::string_view data, int level, std::string_view prefix) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) throw std::runtime_error("zstd: out of memory");
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  std::size_t size = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(size)) size = ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
  // The window spans the prefix and the data, so matches reach back into the prefix.
  if (!ZSTD_isError(size) && !prefix.empty()) {
    size = ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, WindowLogFor(prefix.size() + data.size()));
    if (!ZSTD_isError(size)) size = ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    if (!ZSTD_isError(size)) size = ZSTD_CCtx_refPrefix(context, prefix.data(), prefix.size());
  }
  if (!ZSTD_isError(size)) size = ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
  frame.resize(size);
  return frame;
}

struct BoundedFrameDecoder::Context {
  ZSTD_DCtx* stream = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(stream); }
};

BoundedFrameDecoder::BoundedFrameDecoder(std::uint64_t length, std::string_view prefix)
    : context_(std::make_unique<Context>()), length_(length) {
  failed_ = context_->stream == nullptr ||
            ZSTD_isError(
                ZSTD_DCtx_setParameter(context_->stream, ZSTD_d_windowLogMax, WindowLogFor(prefix.size() + length))) ||
            (!prefix.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(context_->stream, prefix.data(), prefix.size())));
}

BoundedFrameDecoder::~BoundedFrameDecoder() = default;

bool BoundedFrameDecoder::Feed(const char* data, std::size_t size, const Sink& sink) {
  if (failed_) return false;
  ZSTD_inBuffer in{data, size, 0};
  char piece[64 << 10];
  // A full piece may leave output inside zstd after the last input: drain it too.
  bool full = false;
  while (!ended_ && (in.pos < in.size || full)) {
    ZSTD_outBuffer out{piece, sizeof piece, 0};
    const std::size_t hint = ZSTD_decompressStream(context_->stream, &out, &in);
    if (ZSTD_isError(hint)) return !(failed_ = true);
    produced_ += out.pos;
    if (produced_ > length_ || (out.pos > 0 && !sink(piece, out.pos))) return !(failed_ = true);
    ended_ = hint == 0;
    full = out.pos == out.size;
  }
  // Bytes after the frame's end: not the one frame the manifest promised.
  if (in.pos < in.size) failed_ = true;
  return !failed_;
}

}  // namespace ombrix
