/*
 * Calls UrlScheme for its own check, then throws std::invalid_argument with the process CA
 * bundle's problem text when the bundle reports one.
 */
#include "http/transport_environment.h"

#include <stdexcept>

#include "common/url_scheme.h"
#include "http/ca_bundle.h"

namespace ombrix::http {

void CheckTransportEnvironment() {
  UrlScheme();
  if (const CaBundle* bundle = CaBundle::ForProcess(); bundle != nullptr && !bundle->GetProblem().empty()) {
    throw std::invalid_argument(bundle->GetProblem());
  }
}

}  // namespace ombrix::http
