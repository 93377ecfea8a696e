/*
 * Describes a chunk whose bytes failed their checksum. Describe writes the computed values,
 * GetMessage builds a pipe-separated record, and Explain and FailedFiles name the file and the
 * byte range. The last three read through the shared chunk and its file data, and they tolerate
 * either being absent.
 */
#include "workflow/checksum_status_data.h"

#include <boost/property_tree/ptree.hpp>

#include "workflow/transfer_shared_file_data.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

ChecksumStatusData::ChecksumStatusData(std::string transferId, std::shared_ptr<TransferSharedMapData> chunk,
                                       std::uint32_t actualChecksum, std::optional<Sha256Digest> actualSha256)
    : transferId(std::move(transferId)),
      chunk(std::move(chunk)),
      actualChecksum(actualChecksum),
      actualSha256(actualSha256) {}

void ChecksumStatusData::Describe(boost::property_tree::ptree& tree) const {
  tree.add("actualChecksum", ChecksumText(actualChecksum));
  if (actualSha256) tree.add("actualSha256", HexText(*actualSha256));
}

std::string ChecksumStatusData::GetMessage() const {
  // The fields are, in order: the error code, the transfer id, the file size, the chunk's lower
  // bound, the expected checksum and the computed checksum. A missing chunk or missing file data
  // puts 0 in place of its values, so the field count stays fixed.
  std::string message = "error|" + std::to_string(static_cast<unsigned>(ToTransferError())) + "|" + transferId;
  const std::uint64_t fileSize = chunk && chunk->fileData ? chunk->fileData->fileSize : 0;
  message += "|" + std::to_string(fileSize);
  message += "|" + std::to_string(chunk ? chunk->lowerBound : 0);
  message += "|" + ChecksumText(chunk ? chunk->expectedChecksum : 0);
  message += "|" + ChecksumText(actualChecksum);
  return message;
}

namespace {

std::string RangeText(const TransferSharedMapData& chunk) {
  return "bytes " + std::to_string(chunk.lowerBound) + "-" + std::to_string(chunk.upperBound) +
         " do not match their checksum";
}

}  // namespace

std::string ChecksumStatusData::Explain() const {
  // Without file data there is no path to name, so the result is empty.
  if (!chunk || !chunk->fileData) return {};
  return chunk->fileData->filePath + ": " + RangeText(*chunk);
}

std::vector<FailedFile> ChecksumStatusData::FailedFiles() const {
  if (!chunk || !chunk->fileData) return {};
  return {FailedFile{chunk->fileData->filePath, FailedFile::Problem::Mismatch, RangeText(*chunk)}};
}

}  // namespace ombrix
