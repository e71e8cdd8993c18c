#pragma once
// Time texts: RFC 3339 in UTC or local time, clock and date texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace olink::core {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

// 2024-05-01T12:03:09Z
std::string utc_seconds(Time t);
// 2024-05-01T14:03:09+02:00, or with "Z" when local time is UTC.
std::string local_seconds(Time t);
// Local RFC 3339 with fractional seconds, trailing zeros dropped.
std::string local_precise(Time t);
// 14:05
std::string local_hours_minutes(Time t);
// 14:05:09
std::string local_clock(Time t);
// 2024-05-01
std::string local_date(Time t);

// A full RFC 3339 time with zone ("Z" or ±hh:mm), fractions allowed.
std::optional<Time> parse_rfc3339(std::string_view text);
// 2024-05-01 as midnight UTC.
std::optional<Time> parse_date_utc(std::string_view text);
// 2024-05-01 as local midnight.
std::optional<Time> parse_date_local(std::string_view text);

}  // namespace olink::core
