/*
 * Fills the service's view of the outside world from the process environment and the deployment's
 * constants. It also answers whether a trust key is configured and whether analytics documents may
 * be posted.
 */
#include "service/service_environment.h"

#include <optional>

#include "deployment.h"
#include "manifest/manifest_trust.h"

namespace ombrix {

ServiceEnvironment::ServiceEnvironment()
    : environment(Environment::Current()),
      analyticsEventsUrl(deployment::kAnalyticsEventsUrl),
      analyticsTransfersUrl(deployment::kAnalyticsTransfersUrl),
      trustKey(deployment::kTrustKey) {
  trustPolicy.minimumSerial = deployment::kMinSerial;
}

bool ServiceEnvironment::HasTrustKey() const {
  return ombrix::HasTrustKey(environment.Get(kTrustKeyFileVariable), trustKey);
}

bool ServiceEnvironment::PostsAnalytics() const {
  const std::optional<std::string> doNotTrack = environment.Get("DO_NOT_TRACK");
  // DO_NOT_TRACK unset, empty or "0" keeps posting on, while a value such as "1" turns it off.
  return analytics && (!doNotTrack || doNotTrack->empty() || *doNotTrack == "0");
}

}  // namespace ombrix
