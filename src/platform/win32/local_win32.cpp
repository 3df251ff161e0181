/*
 * Maps single code points to upper or lower case and breaks Unix times down into local calendar
 * fields. Both case functions share one mapper, which passes through UTF-16 and falls back to its
 * input. The time path goes from seconds to a FILETIME, then to UTC and local SYSTEMTIMEs, whose
 * difference in seconds gives the offset.
 */
#include "platform/win32/win.h"

#include "platform/local.h"

namespace kestrova::platform {
namespace {

// The system's invariant-locale case tables, one code point at a time as UTF-16.
char32_t mapCase(char32_t cp, DWORD how) {
  wchar_t in[2];
  int n = 1;
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    n = 2;
  } else if (cp < 0xD800 || (cp > 0xDFFF && cp < 0x10000)) {
    in[0] = static_cast<wchar_t>(cp);
  } else {
    // A lone surrogate or a value above 0x10FFFF has no UTF-16 form, so it comes back unchanged.
    return cp;
  }
  wchar_t out[4];
  int len = LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 4, nullptr, nullptr, 0);
  if (len == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (len == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  return cp;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day falls last: 1970-01-01 becomes day 306 of year 1969,
  // and the sum below comes to 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long secondsOf(const SYSTEMTIME& s) {
  return daysFromCivil(s.wYear, s.wMonth, s.wDay) * 86400 + s.wHour * 3600LL + s.wMinute * 60LL +
         s.wSecond;
}

}  // namespace

char32_t upperCase(char32_t cp) { return mapCase(cp, LCMAP_UPPERCASE); }
char32_t lowerCase(char32_t cp) { return mapCase(cp, LCMAP_LOWERCASE); }

LocalTime localTime(std::int64_t unixSeconds) {
  // FILETIME counts 100 ns ticks from 1601-01-01; earlier instants are shown
  // as that day.
  constexpr long long kEpochDelta = 11644473600LL;
  long long secs = unixSeconds + kEpochDelta;
  if (secs < 0) secs = 0;
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<unsigned long long>(secs) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = ticks.LowPart;
  ft.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME utc{}, local{};
  LocalTime out;
  if (!FileTimeToSystemTime(&ft, &utc)) return out;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  // Both readings are counted as if they were UTC, so daylight time is included: 01:00 local
  // against 23:00 UTC the day before gives 7200.
  out.utcOffset = static_cast<long>(secondsOf(local) - secondsOf(utc));
  return out;
}

}  // namespace kestrova::platform
