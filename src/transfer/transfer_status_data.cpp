/*
 * Implements the status details that carry a transfer error. Each one adds a "transferError"
 * member to the base description and puts "error|<value>|" in front of its base message. The file
 * exception detail chooses its error and whether a retry is worthwhile only once, by rethrowing
 * the captured exception against a fixed list of types.
 */
#include "transfer/transfer_status_data.h"

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <new>
#include <string>

#include "file/file_exceptions.h"

namespace ombrix {

namespace {
// StorageAccess, value 5, gives "error|5|".
std::string ErrorPrefix(TransferError error) { return "error|" + std::to_string(static_cast<unsigned>(error)) + "|"; }
}  // namespace

TransferErrorData::TransferErrorData(TransferError error, std::string message, std::string explanation)
    : WorkErrorData(std::move(message)), error_(error), explanation_(std::move(explanation)) {}

std::string TransferErrorData::Explain() const {
  return explanation_.empty() ? WorkErrorData::GetMessage() : explanation_;
}

void TransferErrorData::Describe(boost::property_tree::ptree& tree) const {
  tree.add("transferError", static_cast<unsigned>(error_));
  WorkErrorData::Describe(tree);
}

std::string TransferErrorData::GetMessage() const { return ErrorPrefix(error_) + WorkErrorData::GetMessage(); }

TransferExceptionData::TransferExceptionData(TransferError error, std::exception_ptr exception)
    : WorkExceptionData(std::move(exception)), error_(error) {}

// Takes the same fields as the public constructor; the swapped argument order only keeps it a
// separate, protected overload.
TransferExceptionData::TransferExceptionData(std::exception_ptr exception, TransferError error)
    : WorkExceptionData(std::move(exception)), error_(error) {}

void TransferExceptionData::Describe(boost::property_tree::ptree& tree) const {
  tree.add("transferError", static_cast<unsigned>(error_));
  WorkExceptionData::Describe(tree);
}

std::string TransferExceptionData::GetMessage() const { return ErrorPrefix(error_) + WorkExceptionData::GetMessage(); }

std::string TransferExceptionData::Explain() const {
  try {
    // Rethrowing the stored exception is how its type and system error are read back; a file
    // exception whose system error is 0 explains nothing.
    Rethrow();
  } catch (const file::Exception& e) {
    return e.SystemError() != 0 ? std::strerror(e.SystemError()) : std::string();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

TransferFileExceptionData::TransferFileExceptionData(std::exception_ptr exception)
    : TransferExceptionData(exception, TransferError::Internal) {
  try {
    // Catch clauses are tried in order, so each specific file exception is matched before the
    // general file::Exception clause.
    if (exception) std::rethrow_exception(exception);
  } catch (const file::BadPathException&) {
    error_ = TransferError::StorageAccess;
  } catch (const file::NotFoundException&) {
    error_ = TransferError::StorageAccess;
  } catch (const file::InUseException&) {
    error_ = TransferError::StorageAccess;
    retryWorthy_ = true;
  } catch (const file::InaccessibleException&) {
    error_ = TransferError::StorageAccess;
    retryWorthy_ = true;
  } catch (const file::InsufficientSpaceException&) {
    error_ = TransferError::InsufficientSpace;
    retryWorthy_ = true;
  } catch (const file::OutOfBoundsException&) {
    error_ = TransferError::Internal;
  } catch (const file::Exception&) {
    error_ = TransferError::StorageWrite;
  } catch (const std::bad_alloc&) {
    error_ = TransferError::OutOfMemory;
  } catch (...) {
    error_ = TransferError::Internal;
  }
}

}  // namespace ombrix
