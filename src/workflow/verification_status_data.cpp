/*
 * Builds the messages of verification failures from each failed file's path and detail, as
 * "<path>: <detail>".
 */
#include "workflow/verification_status_data.h"

#include <stdexcept>

namespace ombrix {

namespace {

std::string Line(const FailedFile& file) { return file.path + ": " + file.detail; }

std::string Summary(const std::vector<FailedFile>& files) {
  if (files.empty()) throw std::logic_error("VerificationFailedData constructed without a failed file");
  std::string text = Line(files.front());
  // Three files give the first file's line followed by " (and 2 more files)".
  if (files.size() > 1) text += " (and " + std::to_string(files.size() - 1) + " more files)";
  return text;
}

}  // namespace

FailedFileData::FailedFileData(FailedFile file)
    : TransferErrorData(TransferError::ChecksumMismatch, Line(file)), file(std::move(file)) {}

// The base is built before the member, so Summary and the count read files before it is moved.
VerificationFailedData::VerificationFailedData(std::vector<FailedFile> files)
    : TransferErrorData(TransferError::ChecksumMismatch, std::to_string(files.size()) + " files failed verification",
                        Summary(files)),
      files(std::move(files)) {}

}  // namespace ombrix
