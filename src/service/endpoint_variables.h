// Run-time replacements of the deployment's analytics and geolocation endpoints,
// so that a test or a staging server receives what a run reports.
#pragma once

#include <string>

namespace ombrix {

class Environment;
struct ServiceEnvironment;
struct TransferSettings;

inline constexpr const char* kAnalyticsEventsVariable = "OMBRIX_ANALYTICS_EVENTS_URL";
inline constexpr const char* kAnalyticsTransfersVariable = "OMBRIX_ANALYTICS_TRANSFERS_URL";
inline constexpr const char* kGeolocationVariable = "OMBRIX_GEOLOCATION_URL";

// Puts the value of each of the three variables that `environment` sets in place
// of the endpoint it names: the analytics events and transfers addresses of
// `service`, the geolocation address of `settings`. A value must be an absolute
// http:// or https:// address with a host and without user information (a
// password there would reach the work log), spaces or control characters, of at
// most 2048 bytes; otherwise std::invalid_argument names the variable and nothing
// is changed. A secure-execution process never sees these variables (Environment).
void ApplyEndpointVariables(const Environment& environment, TransferSettings& settings, ServiceEnvironment& service);

// Throws std::invalid_argument naming `name` (a variable or an option) and why,
// never echoing `url`, unless `url` is such an address: absolute http:// or
// https://, with a host and without user information, spaces or control
// characters, of at most 2048 bytes.
void CheckEndpointUrl(const std::string& name, const std::string& url);

}  // namespace ombrix
