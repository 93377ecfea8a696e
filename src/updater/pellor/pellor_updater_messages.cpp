/*
 * The Pellor updater's English texts, which serve as the message identifiers the locale
 * translates. Titles and launch texts hold a "{1}" for the caller to fill through the locale's
 * Format calls. Error texts are chosen by transfer error kind, and some append the support host.
 */
#include "updater/pellor/pellor_updater_messages.h"

#include "deployment.h"
#include "transfer/transfer_error.h"

namespace ombrix::updater::pellor {

std::string PellorUpdaterMessages::GetDomain() const { return "pellor-updater"; }

// The kind arrives as a raw byte and is read as a TransferError. Any value without its own case,
// including unknown ones, gets the generic text.
std::string PellorUpdaterMessages::GetErrorText(std::uint8_t kind) const {
  switch (static_cast<TransferError>(kind)) {
    case TransferError::Network:
      return "Internet connection not established. Check the Internet connection and please try again.";
    case TransferError::OutOfMemory:
      return "Out of memory. Free up some memory and try again.";
    case TransferError::InsufficientSpace:
      return "Not enough storage. Free some space and please try again.";
    case TransferError::StorageAccess:
    // Both storage kinds share one text because the user's remedy, permissions, is the same.
    case TransferError::StorageWrite:
      return "Trouble writing to storage. Make sure the user account has sufficient permissions and please try "
             "again.";
    case TransferError::Geofence:
      // The host is appended at run time, so the identifier sent for translation already contains
      // it and must match the catalog's key exactly.
      return std::string("This download is not available in your location. Please visit ") + deployment::kSupportHost +
             " for more information.";
    default:
      return std::string("An unexpected error occurred. For more information please visit ") + deployment::kSupportHost;
  }
}

// "{1}" is left in place; Translate and then Format replace it.
std::string PellorUpdaterMessages::GetTitle() const { return "Pellor Update ({1})"; }
std::string PellorUpdaterMessages::GetErrorTitle() const { return "Pellor Update ({1}) Error"; }
std::string PellorUpdaterMessages::GetLaunchingText() const { return "Launching Pellor Update ({1})"; }

std::string PellorUpdaterMessages::GetLaunchFailedText() const {
  return std::string("Pellor Update ({1}) could not be launched. Please visit ") + deployment::kSupportHost +
         " for further assistance.";
}

}  // namespace ombrix::updater::pellor
