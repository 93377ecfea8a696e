/*
 * Converts between sys_seconds and the fixed 20-character UTC text. Parsing checks each separator
 * at its fixed offset, reads each numeric field with Digits, range-checks the clock fields and
 * lets year_month_day reject days that do not exist. Formatting splits the instant into a whole
 * day and a time of day and prints both zero-padded.
 */
#include "common/utc_time.h"

#include <cstdio>

namespace ombrix {

namespace {

// The decimal value of text[at, at + count), or -1 when a character is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Callers pass at most four digits, so the value fits an int; "07" gives 7 and "0x" gives -1.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text) {
  using namespace std::chrono;
  // The length test comes first, so indexing up to position 19 stays in range.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  const int yearValue = Digits(text, 0, 4), monthValue = Digits(text, 5, 2), dayValue = Digits(text, 8, 2);
  const int hourValue = Digits(text, 11, 2), minuteValue = Digits(text, 14, 2), secondValue = Digits(text, 17, 2);
  if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hourValue < 0 || hourValue > 23 || minuteValue < 0 ||
      minuteValue > 59 || secondValue < 0 || secondValue > 59) {
    return std::nullopt;
  }
  const year_month_day date{year(yearValue), month(static_cast<unsigned>(monthValue)),
                            day(static_cast<unsigned>(dayValue))};
  // ok() rejects month 00 or 13 and days a month lacks: "2027-02-29" builds a date that is not ok.
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(hourValue) + minutes(minuteValue) + seconds(secondValue);
}

std::string FormatUtcTime(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor rounds toward the earlier day, so an instant before 1970 still has a non-negative time
  // of day: -1 s becomes 1969-12-31 and 23:59:59.
  const sys_days days = floor<std::chrono::days>(time);
  const year_month_day date(days);
  const hh_mm_ss<seconds> clock(time - days);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace ombrix
