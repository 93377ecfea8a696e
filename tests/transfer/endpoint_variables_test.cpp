// The endpoint variables: each replaces its endpoint, and a value that is no
// usable address is refused by name, before anything changes and without echoing it.
#include "service/endpoint_variables.h"

#include <gtest/gtest.h>

#include "common/environment.h"
#include "common/transfer_settings.h"
#include "service/service_context.h"

namespace ombrix {
namespace {

struct Endpoints {
  TransferSettings settings;
  ServiceEnvironment service;
};

Endpoints Defaults() {
  Endpoints endpoints;
  endpoints.settings.geolocationUrl = "http://build/geo";
  endpoints.service.analyticsEventsUrl = "http://build/events";
  endpoints.service.analyticsTransfersUrl = "http://build/transfers";
  return endpoints;
}

TEST(EndpointVariables, EachReplacesItsOwnEndpoint) {
  Endpoints endpoints = Defaults();
  ApplyEndpointVariables(Environment(), endpoints.settings, endpoints.service);
  EXPECT_EQ(endpoints.settings.geolocationUrl, "http://build/geo");
  EXPECT_EQ(endpoints.service.analyticsEventsUrl, "http://build/events");

  ApplyEndpointVariables(Environment({{kAnalyticsEventsVariable, "http://127.0.0.1:8080/analytics/events"},
                                      {kAnalyticsTransfersVariable, "HTTPS://127.0.0.1:8443/t?x=1"},
                                      {kGeolocationVariable, "http://[::1]:9/geo.json"}}),
                         endpoints.settings, endpoints.service);
  EXPECT_EQ(endpoints.service.analyticsEventsUrl, "http://127.0.0.1:8080/analytics/events");
  EXPECT_EQ(endpoints.service.analyticsTransfersUrl, "HTTPS://127.0.0.1:8443/t?x=1");
  EXPECT_EQ(endpoints.settings.geolocationUrl, "http://[::1]:9/geo.json");
}

TEST(EndpointVariables, RefusesWhatIsNoAddressByNameWithoutEchoingIt) {
  const struct Case {
    const char* value;
    const char* why;
  } cases[] = {
      {"", "is not an http:// or https:// address"},
      {"127.0.0.1:8080", "is not an http:// or https:// address"},
      {"file:///etc/passwd", "is not an http:// or https:// address"},
      {"ftp://host/x", "is not an http:// or https:// address"},
      {"http://", "names no host"},
      {"http:///path", "names no host"},
      {"http://:80/path", "names no host"},
      {"http://user:s3cret@host/", "holds user information"},
      {"http://host/a b", "holds a space or a control character"},
      {"http://host/\n", "holds a space or a control character"},
      {"http://host/\x7f", "holds a space or a control character"},
  };
  for (const char* variable : {kAnalyticsEventsVariable, kAnalyticsTransfersVariable, kGeolocationVariable}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variable) + "=" + c.value);
      Endpoints endpoints = Defaults();
      // A good variable beside the bad one is not applied either.
      const char* other = variable == kGeolocationVariable ? kAnalyticsEventsVariable : kGeolocationVariable;
      const Environment environment({{variable, c.value}, {other, "http://127.0.0.1/other"}});
      try {
        ApplyEndpointVariables(environment, endpoints.settings, endpoints.service);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(std::string(variable) + " " + c.why, 0), 0u) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
      }
      EXPECT_EQ(endpoints.settings.geolocationUrl, "http://build/geo");
      EXPECT_EQ(endpoints.service.analyticsEventsUrl, "http://build/events");
      EXPECT_EQ(endpoints.service.analyticsTransfersUrl, "http://build/transfers");
    }
  }
  Endpoints endpoints = Defaults();
  EXPECT_THROW(ApplyEndpointVariables(Environment({{kGeolocationVariable, "http://h/" + std::string(2048, 'a')}}),
                                      endpoints.settings, endpoints.service),
               std::invalid_argument);
}

}  // namespace
}  // namespace ombrix
