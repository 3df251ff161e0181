#include "core/timefmt.h"

#include <fmt/format.h>

#include <chrono>

namespace kestrova {
namespace {
// The offset of a local time from UTC, in seconds: its calendar fields read as
// if they were UTC, minus the instant they show (days from the civil date as
// in the proleptic Gregorian calendar). The C library's own field for it is
// not everywhere.
long utcOffset(const std::tm& tm, std::time_t t) {
  long long y = tm.tm_year + 1900LL;
  const long long m = tm.tm_mon + 1;
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + tm.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  const long long local = days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
  return static_cast<long>(local - static_cast<long long>(t));
}

std::string offsetText(const std::tm& tm, std::time_t t) {
  long off = utcOffset(tm, t);
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}
}  // namespace

std::string rfc3339Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offsetText(tm, t));
}

std::string rfc3339LocalNano(std::int64_t sec, std::int64_t nsec) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string frac;
  if (nsec > 0) {
    frac = fmt::format(".{:09}", nsec);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac, offsetText(tm, t));
}

std::string ts() { return rfc3339Local(std::time(nullptr)); }

std::string localYmdHm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min);
}

std::int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kestrova
