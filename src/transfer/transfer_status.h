// What the outside world sees of a transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/transfer_error.h"
#include "transfer/transfer_params.h"
#include "transfer/transfer_state.h"

namespace ombrix {

// A file that a verification found bad, and why.
struct FailedFile {
  // NotInPackage: a file the installed package had and this version dropped.
  enum class Problem : std::uint8_t { Missing, Unreadable, Size, Mismatch, NotInPackage };

  std::string path;  // below the destination, as the package names it locally
  Problem problem = Problem::Mismatch;
  // For a person: "missing", "12 bytes, 20 expected", "bytes 0-1023 do not
  // match their checksum".
  std::string detail;

  bool operator==(const FailedFile&) const = default;
};

// A copyable snapshot returned by every transfer operation. A default-constructed
// status is the fresh status of an unknown transfer with the placeholder identifier.
struct TransferStatus {
  // The status of a transfer that was just made: `transferId`, every other text
  // "?", `state`, no error, all counts 0, no estimate.
  static TransferStatus Fresh(std::string transferId, TransferState state);
  // The status answered when a transfer cannot be created: empty transferId,
  // every other text "?", state Unknown, error Internal.
  static TransferStatus CreationFailed();

  std::string transferId = kUnsetText;
  std::string partnerId = kUnsetText;
  std::string packageId = kUnsetText;
  std::string versionId = kUnsetText;
  std::string destPath = kUnsetText;  // "?" while no destination is set
  TransferState state = TransferState::Unknown;
  TransferError error = TransferError::None;
  bool retryable = false;  // Retry can clear the error
  // What failed, where and the system's reason, for a person ("127.0.0.1:8080:
  // connection refused", "HTTP 404 from http://host/manifests/P/K/2"); empty
  // without an error. Never holds proxy credentials.
  std::string errorCause;
  // A verification that ended with ChecksumMismatch: every file it found bad, in
  // path order. Empty otherwise.
  std::vector<FailedFile> failedFiles;
  std::string run;                     // launch path below destPath; only when Complete
  std::uint64_t downloadedBytes = 0;   // received since the last periodic event
  std::uint64_t receivedBytes = 0;     // received since the transfer was created
  std::uint64_t transferredBytes = 0;  // counted as placed at the destination
  std::uint64_t verifiedBytes = 0;     // checksum confirmed
  std::uint64_t totalBytes = 0;        // package size; 0 until initialized
  std::uint64_t bytesPerSecond = 0;    // recent download rate
  std::int32_t secondsRemaining = -1;  // -1: unknown
};

inline bool IsTransferFinished(const TransferStatus& status) {
  return IsTransferFinished(status.state, status.error, status.retryable);
}

}  // namespace ombrix
