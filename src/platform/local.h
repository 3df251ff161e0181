// The two system conventions the lowest layer needs: Unicode case mapping of
// one code point, and the local (wall-clock) time of an instant. They are
// compiled into kestrova_core, which every other library builds on, so core's
// text and time helpers reach the system only through here.
//
// Linux: glibc's C.UTF-8 case tables through a locale object (the process
// locale never matters) and localtime_r. Windows: the invariant locale's case
// tables (LCMapStringEx) and the time-zone rules of the Windows API
// (SystemTimeToTzSpecificLocalTime), which, unlike the C runtime, also answer
// for instants before 1970.
#pragma once

#include <cstdint>

namespace kestrova::platform {

// Simple (one to one) case mappings; a code point without one maps to itself.
char32_t upperCase(char32_t cp);
char32_t lowerCase(char32_t cp);

// A calendar time in the local zone, with the zone's offset from UTC then.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long utcOffset = 0;  // seconds east of UTC
};
LocalTime localTime(std::int64_t unixSeconds);

}  // namespace kestrova::platform
