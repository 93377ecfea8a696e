/*
 * Builds the default settings, with three counts derived from the number of processors. Also
 * builds a copy of a settings record in which every connect timeout is capped by connectTimeout.
 */
#include "common/transfer_settings.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "deployment.h"

namespace ombrix {

std::uint32_t ProcessorDerivedDefault(std::uint32_t processors) {
  const std::uint32_t n = processors < 1 ? 1 : processors;
  // Example: 8 processors give 10. A count of 0, which hardware_concurrency returns when it cannot
  // tell, gives 3.
  return n > std::numeric_limits<std::uint32_t>::max() - 2 ? n : n + 2;
}

TransferSettings::TransferSettings() : TransferSettings(std::thread::hardware_concurrency()) {}

TransferSettings::TransferSettings(std::uint32_t processors)
    : manifestHost(deployment::kManifestHost),
      taskThreads(static_cast<std::int32_t>(ProcessorDerivedDefault(processors))),
      workflowConcurrency(ProcessorDerivedDefault(processors)),
      chunkConcurrency(ProcessorDerivedDefault(processors)),
      geolocationUrl(deployment::kGeolocationUrl) {}

TransferSettings WithConnectTimeout(const TransferSettings& settings) {
  TransferSettings bounded = settings;
  const std::uint32_t most = settings.connectTimeout;
  // A connectTimeout of 0 means no cap, so the copy is returned unchanged.
  if (most == 0) return bounded;
  for (std::uint32_t* seconds : {&bounded.manifestConnectTimeout, &bounded.minConnectTimeout, &bounded.maxConnectTimeout,
                                 &bounded.analyticsConnectTimeout, &bounded.geolocationConnectTimeout}) {
    *seconds = std::min(*seconds, most);
  }
  // Only a positive exploration timeout is capped; a value of 0 or below is left as it is.
  if (bounded.explorationConnectTimeout > 0) {
    bounded.explorationConnectTimeout = static_cast<std::int32_t>(
        std::min(static_cast<std::uint32_t>(bounded.explorationConnectTimeout), most));
  }
  // The proxy timeout is in milliseconds, so the cap in seconds is scaled by 1000 in 64 bits,
  // where it cannot overflow. The result fits back into 32 bits because it is never larger than
  // the old value.
  bounded.proxyConnectTimeout = std::min<std::uint64_t>(bounded.proxyConnectTimeout, std::uint64_t{most} * 1000);
  return bounded;
}

}  // namespace ombrix
