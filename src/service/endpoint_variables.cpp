#include "service/endpoint_variables.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/environment.h"
#include "common/transfer_settings.h"
#include "service/service_context.h"

namespace ombrix {

namespace {

constexpr std::size_t kMaxUrlBytes = 2048;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The value of `name` when set; std::invalid_argument when it is no usable address.
std::optional<std::string> EndpointOf(const Environment& environment, const char* name) {
  std::optional<std::string> url = environment.Get(name);
  if (url) CheckEndpointUrl(name, *url);
  return url;
}

}  // namespace

void CheckEndpointUrl(const std::string& name, const std::string& url) {
  const auto refuse = [&name](const std::string& why) {
    return std::invalid_argument(name + " " + why +
                                 " (an http:// or https:// address, e.g. http://127.0.0.1:8080/analytics)");
  };
  std::size_t hostStart = 0;
  if (StartsWithNoCase(url, "http://")) {
    // `hostStart` is the length of the matched scheme, so the authority begins right after "//".
    hostStart = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    hostStart = 8;
  } else {
    throw refuse("is not an http:// or https:// address");
  }
  if (url.size() > kMaxUrlBytes) throw refuse("is longer than 2048 bytes");
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') throw refuse("holds a space or a control character");
  }
  const std::string authority = url.substr(hostStart, url.find_first_of("/?#", hostStart) - hostStart);
  if (authority.empty() || authority[0] == ':') throw refuse("names no host");
  // Never echoed: the refused value may hold a password.
  if (authority.find('@') != std::string::npos) throw refuse("holds user information");
}

// All three values are fetched and checked first, so a throw from the second or third leaves
// `settings` and `service` untouched.
void ApplyEndpointVariables(const Environment& environment, TransferSettings& settings, ServiceEnvironment& service) {
  const auto events = EndpointOf(environment, kAnalyticsEventsVariable);
  const auto transfers = EndpointOf(environment, kAnalyticsTransfersVariable);
  const auto geolocation = EndpointOf(environment, kGeolocationVariable);
  if (events) service.analyticsEventsUrl = *events;
  if (transfers) service.analyticsTransfersUrl = *transfers;
  if (geolocation) settings.geolocationUrl = *geolocation;
}

}  // namespace ombrix
