// The status details of a verification that found bad files.
#pragma once

#include <vector>

#include "transfer/transfer_status.h"
#include "transfer/transfer_status_data.h"

namespace ombrix {

// One file that failed before its chunks could be checked: missing, unreadable,
// or of another size than the package says. Always ChecksumMismatch. Immutable.
// GetMessage: "error|6|<path>: <detail>"; Explain: "<path>: <detail>".
class FailedFileData : public TransferErrorData {
 public:
  explicit FailedFileData(FailedFile file);

  std::vector<FailedFile> FailedFiles() const override { return {file}; }

  const FailedFile file;
};

// Every file a verification found bad, in path order (at least one). Always
// ChecksumMismatch. Immutable. GetMessage: "error|6|<count> files failed
// verification"; Explain: the first file and its detail, then how many more.
class VerificationFailedData : public TransferErrorData {
 public:
  explicit VerificationFailedData(std::vector<FailedFile> files);

  std::vector<FailedFile> FailedFiles() const override { return files; }

  const std::vector<FailedFile> files;
};

}  // namespace ombrix
