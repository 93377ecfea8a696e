// The application's only way into downloading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/transfer_status.h"

namespace ombrix {

// What a destination holds installed of one package, as far as it can be trusted
// without the network.
struct InstalledVersion {
  enum class State : std::uint8_t {
    None,      // nothing complete is there: never installed, or a file is missing or changed
    Complete,  // every file holds the bytes its installed record vouches for
    Refused,   // the record does not verify against its own signature: nothing there may start
  };
  State state = State::None;
  std::string versionId;  // when Complete
  std::string run;        // when Complete: the launch path below the destination, "/"-separated; "" when none
  std::string detail;     // why None or Refused, for a person and the log
};

// What a download of an initialized transfer would do in a folder, before it
// starts: the package's files and sizes, and the bytes it would fetch.
struct PlannedFile {
  std::string path;  // below the destination, as the package names it locally
  std::uint64_t size = 0;
  // At most what a run fetches for it: 0 for a file the destination's installed
  // record vouches for unchanged, else the bytes of its chunks that the installed
  // files do not already hold (a run also keeps chunks found in place).
  std::uint64_t fetchBytes = 0;
};
struct TransferPlan {
  bool known = false;  // false: no initialized transfer of that identifier
  std::string versionId;
  std::vector<PlannedFile> files;  // each local path once, in the package's order
  std::uint64_t totalBytes = 0;
  std::uint64_t fetchBytes = 0;
};

// Every operation names a transfer by its identifier, is safe from any thread and
// never throws: an unknown transfer answers the fresh Unknown status for that
// identifier (or false).
//
// The service keeps every live transfer, and the kKeptEndedTransfers most recently
// created of those that have ended (Complete, Canceled, or stopped by an error that
// Retry cannot clear), so that a caller polling a transfer that just ended still
// reads its final status. Older ended transfers are forgotten and answer Unknown.
//
// CancelTransfer(id, true) of a Complete transfer keeps its files and answers
// Complete; of a Suspended one (brought back from its record) it ends it: Canceled,
// record erased, files kept for whoever runs into that folder next.
class TransferContract {
 public:
  static constexpr std::size_t kKeptEndedTransfers = 32;

  TransferContract() = default;
  TransferContract(const TransferContract&) = delete;
  TransferContract& operator=(const TransferContract&) = delete;
  virtual ~TransferContract() = default;

  // The current version ("?").
  virtual TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId) = 0;
  virtual TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId,
                                        const std::string& versionId) = 0;
  // A transfer of the verification family: it checks what a folder holds of the
  // package against its manifest and writes nothing; the other operations drive
  // it as any. A service without that family answers CreationFailed.
  virtual TransferStatus CreateVerifyTransfer(const std::string& partnerId, const std::string& packageId,
                                              const std::string& versionId) {
    (void)partnerId;
    (void)packageId;
    (void)versionId;
    return TransferStatus::CreationFailed();
  }
  virtual bool CanTransferTo(const std::string& transferId, const std::string& destPath) = 0;
  // Keeps the destination the transfer already has ("?").
  virtual TransferStatus StartTransfer(const std::string& transferId) = 0;
  // `destPath` must be an absolute folder (UTF-8, "/" first). Anything else is
  // answered with BadRequest and a cause in errorCause, and the transfer stays as
  // it was. A transfer starts only from Initialized without an error, and keeps
  // the first destination it was started into.
  virtual TransferStatus StartTransfer(const std::string& transferId, const std::string& destPath) = 0;
  virtual TransferStatus GetStatus(const std::string& transferId) = 0;
  virtual TransferStatus PauseTransfer(const std::string& transferId) = 0;
  virtual TransferStatus ResumeTransfer(const std::string& transferId) = 0;
  virtual TransferStatus RetryTransfer(const std::string& transferId) = 0;
  virtual TransferStatus SuspendTransfer(const std::string& transferId) = 0;
  virtual TransferStatus RestoreTransfer(const std::string& transferId) = 0;
  virtual TransferStatus CancelTransfer(const std::string& transferId, bool cleanUp) = 0;
  // Erases the stored records of transfers into `folder` or below it that this
  // service does not hold, and answers how many; the files stay. Call it while
  // holding the folder's lock, so that no live run of another process holds them:
  // without it every killed or failed run leaves its record for ever, since a new
  // run makes new identifiers. A service that stores nothing answers 0.
  // The plan of a download of the transfer into `destPath` (an absolute folder),
  // once the transfer is initialized (it has its package); reads no file's bytes
  // and changes nothing. A service that cannot plan answers known false.
  virtual TransferPlan PlanTransfer(const std::string& transferId, const std::string& destPath) {
    (void)transferId;
    (void)destPath;
    return {};
  }
  virtual std::size_t EraseStoredTransfers(const std::string& folder) {
    (void)folder;
    return 0;
  }
  // The complete version of the package installed in `destPath`, checked without
  // the network: an update that was being committed there is finished first; the
  // record must verify against its own signature (an expired one still does: the
  // bytes were vouched for when installed) and every file must hold its recorded
  // bytes (by its stamp, else by reading it). Safe from any thread; does not touch
  // live transfers. A service that keeps no records answers None.
  virtual InstalledVersion GetInstalledVersion(const std::string& partnerId, const std::string& packageId,
                                               const std::string& destPath) {
    (void)partnerId;
    (void)packageId;
    (void)destPath;
    return {};
  }
};

}  // namespace ombrix
