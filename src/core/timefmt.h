// Time texts: RFC 3339 with the local offset (log stamps, JSON files, listings)
// and its reading, and the "YYYY-MM-DD HH:MM" local form of result rows.
#pragma once

#include <cstdint>
#include <compare>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Current local time as RFC 3339 to the second: 2026-12-15T04:05:06+01:00, or
// with Z when the local zone is UTC.
std::string ts();

std::string rfc3339Local(std::time_t t);
// With nanoseconds trimmed of trailing zeros (2026-12-15T04:05:06.5Z).
std::string rfc3339LocalNano(std::int64_t sec, std::int64_t nsec);
std::string localYmdHm(std::time_t t);

std::int64_t nowUnix();

// Seconds and nanoseconds since 1970 of an RFC 3339 time
// (2026-12-15T04:05:06.5+01:00); nothing when the text is not one.
struct UnixTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  auto operator<=>(const UnixTime&) const = default;
};
std::optional<UnixTime> parseRfc3339(std::string_view text);

}  // namespace kestrova
