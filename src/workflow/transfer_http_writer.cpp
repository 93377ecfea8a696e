#include "workflow/transfer_http_writer.h"

#include "transfer/transfer_progress_updater.h"
#include "workflow/transfer_shared_file_data.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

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
  if (innerFailure_.state != http::State::Idle) return innerFailure_;
  http::RequestResult result;
  if (expanded) {
    result.state = http::State::Complete;
    result.bytesReceived = length;
  } else {
    result.state = http::State::WriteFailed;
    result.errorSummary = "the chunk's frame does not expand to the chunk";
  }
  return result;
}

}  // namespace ombrix
