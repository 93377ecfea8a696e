// Instants as text: RFC 3339 in UTC with whole seconds, "2027-01-10T12:00:00Z".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// The instant `text` names when it is exactly "YYYY-MM-DDTHH:MM:SSZ" with a day
// that exists (2028-02-29 does, 2027-02-29 does not), hours 00-23, minutes and
// seconds 00-59; anything else (a date alone, an offset, a fraction, a lower-case
// "t" or "z", white space) yields nothing. One spelling per instant, so a signed
// text means one thing to every reader.
std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text);

// The text ParseUtcTime reads back as `time`, for the years 0000 to 9999.
std::string FormatUtcTime(std::chrono::sys_seconds time);

}  // namespace ombrix
