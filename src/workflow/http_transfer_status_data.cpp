/*
 * Turns the outcome of an HTTP request into a transfer error, an analytics label and a readable
 * explanation. TransferErrorForState maps each request state to an error. HttpTransferStatusData
 * refines that error for codes that http::IsTryLater accepts and for a full disk, and its
 * GetMessage and Explain build on RequestFailureLabel and ExplainRequestFailure, which the
 * manifest status data uses too.
 */
#include "workflow/http_transfer_status_data.h"

#include <boost/property_tree/ptree.hpp>

namespace ombrix {

TransferError TransferErrorForState(http::State state) {
  using http::State;
  // Complete and Cancelled mean no error, so RequestFailureLabel gives an empty label for them;
  // any state not listed becomes Internal.
  switch (state) {
    case State::Complete:
    case State::Cancelled:
      return TransferError::None;
    case State::ClientError:
    case State::RangeError:
      return TransferError::ContentUnavailable;
    case State::ResolveFailed:
    case State::ConnectFailed:
    case State::ServerError:
    case State::NetworkError:
    case State::TimedOut:
    case State::SecurityError:
      return TransferError::Network;
    case State::OutOfMemory:
      return TransferError::OutOfMemory;
    case State::WriteFailed:
      return TransferError::StorageWrite;
    case State::BadRequest:
    case State::OtherError:
      return TransferError::BadRequest;
    default:
      return TransferError::Internal;
  }
}

HttpTransferStatusData::HttpTransferStatusData(std::string hostname, http::RequestResult result, bool insufficientSpace,
                                               std::string url)
    : hostname(std::move(hostname)),
      result(std::move(result)),
      url(std::move(url)),
      insufficientSpace_(insufficientSpace) {}

TransferError HttpTransferStatusData::ToTransferError() const {
  // This check runs before the state mapping: a client error whose code http::IsTryLater accepts
  // counts as a network error, not as unavailable content.
  if (result.state == http::State::ClientError && http::IsTryLater(result.responseCode)) return TransferError::Network;
  const TransferError error = TransferErrorForState(result.state);
  // The full-disk flag changes only StorageWrite. For example, a flagged request that ended in
  // NetworkError stays Network.
  if (insufficientSpace_ && error == TransferError::StorageWrite) return TransferError::InsufficientSpace;
  return error;
}

void HttpTransferStatusData::Describe(boost::property_tree::ptree& tree) const {
  // The state goes in as its numeric value, the same number RequestFailureLabel writes into the
  // message.
  tree.add("httpResult", static_cast<unsigned>(result.state));
  tree.add("httpResponseCode", result.responseCode);
  tree.add("requestTimeMs", result.totalMs);
  tree.add("resolveTimeMs", result.nameLookupMs);
  tree.add("connectTimeMs", result.connectMs);
  tree.add("firstByteTimeMs", result.startTransferMs);
  tree.add("bytesWritten", result.bytesReceived);
  tree.add("hostname", hostname);
  tree.add("ip", result.ip);
  tree.add("proxyConfig", result.proxyConfig);
  tree.add("proxyUrl", result.proxyUrl);
  tree.add("errorSummary", result.errorSummary);
  tree.add("errorDetails", result.errorDetails);
}

std::string HttpTransferStatusData::GetMessage() const {
  return RequestFailureLabel("error|", ToTransferError(), result);
}

std::string HttpTransferStatusData::Explain() const {
  // This is checked first, so a full disk is reported instead of the host and the request state.
  if (ToTransferError() == TransferError::InsufficientSpace) return "the disk is full";
  return ExplainRequestFailure(url.empty() ? hostname : url, result);
}

std::string ExplainRequestFailure(const std::string& where, const http::RequestResult& result) {
  using http::State;
  // Each case either returns a sentence or breaks to the ending at the bottom. That ending names
  // the error summary, or the state's text when there is no summary.
  switch (result.state) {
    case State::Complete:
    case State::Cancelled:
      return {};
    case State::ResolveFailed:
      return where + ": name not resolved";
    case State::ConnectFailed:
      // Through a proxy the refusal is the proxy's: the origin was never asked.
      if (!result.proxyUrl.empty()) return "the proxy " + result.proxyUrl + " refused the connection (for " + where + ")";
      return where + ": connection refused";
    case State::TimedOut:
      return where + ": timed out";
    case State::SecurityError:
      // Only a 3xx code under a security error gets the redirect wording; any other security error
      // takes the ending at the bottom.
      if (result.responseCode >= 300 && result.responseCode < 400) {
        return where + ": HTTP " + std::to_string(result.responseCode) +
               ", a redirect to another address, which is not followed";
      }
      break;
    case State::ClientError:
    case State::ServerError:
      if (result.responseCode == 404) return where + ": HTTP 404 (not found)";
      // The proxy's URL is named only when the result has one. With an empty proxyUrl the text
      // reads "the proxy refused its credentials (HTTP 407, for ...)".
      if (result.responseCode == 407) {
        return "the proxy " + (result.proxyUrl.empty() ? std::string() : result.proxyUrl + " ") +
               "refused its credentials (HTTP 407, for " + where + ")";
      }
      // A 503 is explained as a busy server even when http::IsTryLater does not accept it.
      if (http::IsTryLater(result.responseCode) || result.responseCode == 503) {
        return where + ": HTTP " + std::to_string(result.responseCode) + " (the server is busy; try again later)";
      }
      // A response code of 0 or below falls through to the ending at the bottom, which names the
      // summary or the state.
      if (result.responseCode > 0) return where + ": HTTP " + std::to_string(result.responseCode);
      break;
    case State::RangeError:
      return where + ": the server does not answer with the byte range asked for" +
             (result.errorSummary.empty() ? std::string() : " (" + result.errorSummary + ")");
    default:
      break;
  }
  return where + ": " + (result.errorSummary.empty() ? http::ToString(result.state) : result.errorSummary);
}

std::string RequestFailureLabel(const char* prefix, TransferError error, const http::RequestResult& result) {
  // With prefix "error|", a proxy configured, an error of value 3, a state of value 7 and the
  // summary "reset", the label is "error|proxy|3|7|reset".
  if (error == TransferError::None) return {};
  std::string message = prefix;
  // The proxy marker follows the prefix directly, before the numbers; proxyConfig decides it, not
  // proxyUrl.
  if (!result.proxyConfig.empty()) message += "proxy|";
  message += std::to_string(static_cast<unsigned>(error));
  message += '|';
  message += std::to_string(static_cast<unsigned>(result.state));
  message += '|';
  message += result.errorSummary;
  return message;
}

}  // namespace ombrix
