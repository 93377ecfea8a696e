// The status detail of one chunk request: which node answered and how.
#pragma once

#include <string>

#include "http/request_result.h"
#include "transfer/transfer_status_data.h"

namespace ombrix {

// Immutable once built. The transfer error follows the request state; a write
// that failed because the disk is full is InsufficientSpace (worth a retry once
// space is freed) instead of StorageWrite.
// Describe: "httpResult", "httpResponseCode", "requestTimeMs", "resolveTimeMs",
// "connectTimeMs", "firstByteTimeMs", "bytesWritten", "hostname", "ip",
// "proxyConfig", "proxyUrl", "errorSummary", "errorDetails".
// GetMessage: empty for None; otherwise "error|" ["proxy|"] <error> "|" <state> "|"
// <errorSummary>. Explain: ExplainRequestFailure at the URL (the host without one),
// or the full disk.
// The analytics label of a failed request: empty for None; otherwise `prefix`
// ("error|" or "error|manifest|"), "proxy|" when a proxy was used, the error and
// the request state in decimal, and the error summary, separated by "|".
std::string RequestFailureLabel(const char* prefix, TransferError error, const http::RequestResult& result);

// The cause of a failed request for a person: `where` (the URL, or host:port when
// the URL is unknown) and what happened there: the name not resolved, the
// connection refused, a time-out, the HTTP status. Names no proxy, so no proxy
// credential reaches it.
std::string ExplainRequestFailure(const std::string& where, const http::RequestResult& result);

class HttpTransferStatusData : public TransferStatusData {
 public:
  HttpTransferStatusData(std::string hostname, http::RequestResult result, bool insufficientSpace = false,
                         std::string url = {});

  TransferError ToTransferError() const override;
  void Describe(boost::property_tree::ptree& tree) const override;
  std::string GetMessage() const override;
  std::string Explain() const override;

  const std::string hostname;
  const http::RequestResult result;
  const std::string url;

 private:
  const bool insufficientSpace_;
};

// The transfer error a request that ended in `state` means.
TransferError TransferErrorForState(http::State state);

}  // namespace ombrix
