// Signed expiry times: one spelling per instant, every other text refused.
#include <gtest/gtest.h>

#include "common/utc_time.h"

namespace ombrix {
namespace {

// Every accepted text must also be exactly what FormatUtcTime gives back, so each instant has a
// single accepted spelling. Refused cases cover impossible dates, hour 24, second 60, lower-case
// separators, fractions, offsets, padding, short fields, signed years and empty text.
TEST(UtcTimeTest, OnlyTheCanonicalFormReads) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;  // since 1970 UTC; none: refused
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-10T12:00:00Z", 1799582400},
      {"2028-02-29T23:59:59Z", 1835481599},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"2027-02-29T00:00:00Z", {}},
      {"2027-04-31T00:00:00Z", {}},
      {"2027-13-01T00:00:00Z", {}},
      {"2027-00-10T00:00:00Z", {}},
      {"2027-01-00T00:00:00Z", {}},
      {"2027-01-10T24:00:00Z", {}},
      {"2027-01-10T12:60:00Z", {}},
      {"2027-01-10T12:00:60Z", {}},
      {"2027-01-10", {}},
      {"2027-01-10T12:00:00", {}},
      {"2027-01-10t12:00:00z", {}},
      {"2027-01-10 12:00:00Z", {}},
      {"2027-01-10T12:00:00.5Z", {}},
      {"2027-01-10T12:00:00+00:00", {}},
      {" 2027-01-10T12:00:00Z", {}},
      {"2027-1-10T12:00:00Z ", {}},
      {"+027-01-10T12:00:00Z", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseUtcTime(c.text);
    // ASSERT ends the test on a mismatch, so the expected seconds are only dereferenced when both
    // sides hold a value.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->time_since_epoch().count(), *c.seconds) << c.text;
    EXPECT_EQ(FormatUtcTime(*parsed), c.text);
  }
}

}  // namespace
}  // namespace ombrix
