// The factory of libcurl requests.
#pragma once

#include "common/rate_limit.h"
#include "http/ca_bundle.h"
#include "http/request_factory.h"

namespace ombrix::http {

// Creates CurlRequest objects that trust the system's CAs plus `caBundle` (not
// owned; by default the process's, see CaBundle::ForProcess). Thread-safe.
class CurlRequestFactory : public RequestFactory {
 public:
  // `rateLimit` (not owned, may be null) paces what every request receives.
  explicit CurlRequestFactory(ProxyFactory& proxyFactory, const CaBundle* caBundle = CaBundle::ForProcess(),
                              RateLimit* rateLimit = nullptr)
      : RequestFactory(proxyFactory), caBundle_(caBundle), rateLimit_(rateLimit) {}
  using RequestFactory::CreateRequest;

  std::shared_ptr<Request> CreateRequest(const RequestOptions& options, std::shared_ptr<Proxy> proxy) override;

 private:
  const CaBundle* const caBundle_;
  RateLimit* const rateLimit_;
};

}  // namespace ombrix::http
