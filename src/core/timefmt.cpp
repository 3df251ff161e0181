/*
 * Turns Unix times into local-time text and reads RFC 3339 text back into UTC seconds and
 * nanoseconds. The writers take the calendar fields and UTC offset from platform::localTime, and
 * the RFC 3339 ones end with that offset. The reader works without the local zone: it checks fixed
 * positions, counts days arithmetically and subtracts the offset written in the text. Nothing here
 * keeps state between calls.
 */
#include "core/timefmt.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/local.h"

namespace kestrova {
namespace {
std::string offsetText(long off) {
  // The sign is taken off first, so that division and remainder work on a positive number: -19800
  // gives "-05:30".
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}
}  // namespace

std::string rfc3339Local(std::time_t t) {
  platform::LocalTime lt = platform::localTime(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", lt.year, lt.month, lt.day, lt.hour,
                     lt.minute, lt.second, offsetText(lt.utcOffset));
}

std::string rfc3339LocalNano(std::int64_t sec, std::int64_t nsec) {
  platform::LocalTime lt = platform::localTime(sec);
  std::string frac;
  if (nsec > 0) {
    // Padding to nine digits keeps the place value: 5000000 becomes ".005000000", then ".005". The
    // trimming stops before the point because nsec > 0 leaves a nonzero digit.
    frac = fmt::format(".{:09}", nsec);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", lt.year, lt.month, lt.day, lt.hour,
                     lt.minute, lt.second, frac, offsetText(lt.utcOffset));
}

std::string ts() { return rfc3339Local(std::time(nullptr)); }

std::string localYmdHm(std::time_t t) {
  platform::LocalTime lt = platform::localTime(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", lt.year, lt.month, lt.day, lt.hour, lt.minute);
}

std::int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}


namespace {

// Reads exactly n ASCII digits, without sign or spaces; on failure *out is left untouched.
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // last. For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<UnixTime> parseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &mo) ||
      s[7] != '-' || !digits(s, 8, 2, &d) || s[10] != 'T' || !digits(s, 11, 2, &h) ||
      s[13] != ':' || !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &se))
    return std::nullopt;
  // The month is checked before daysInMonth uses it as an index. A leap second (60) is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  size_t i = 19;
  std::int64_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    std::int64_t scale = 100000000;
    // ".5" gives 500000000; digits after the ninth are accepted but dropped, as scale has reached
    // 0.
    for (size_t k = start; k < i && scale > 0; ++k, scale /= 10) nsec += (s[k] - '0') * scale;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Local time minus its offset is UTC: 04:05:06+01:00 counts as 03:05:06.
  std::int64_t sec = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                     h * 3600 + mi * 60 + se - offset;
  return UnixTime{sec, nsec};
}

}  // namespace kestrova
