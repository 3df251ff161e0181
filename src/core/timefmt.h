// Time texts: RFC 3339 with the local offset (log stamps, JSON files, listings)
// and the "YYYY-MM-DD HH:MM" local form of result rows.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kestrova {

// Current local time as RFC 3339 to the second: 2026-12-15T04:05:06+01:00, or
// with Z when the local zone is UTC.
std::string ts();

std::string rfc3339Local(std::time_t t);
// With nanoseconds trimmed of trailing zeros (2026-12-15T04:05:06.5Z).
std::string rfc3339LocalNano(std::int64_t sec, std::int64_t nsec);
std::string localYmdHm(std::time_t t);

std::int64_t nowUnix();

}  // namespace kestrova
