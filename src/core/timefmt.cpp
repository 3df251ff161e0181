#include "core/timefmt.h"

#include <fmt/format.h>

#include <chrono>

namespace kestrova {
namespace {
std::string offsetText(const std::tm& tm) {
  long off = tm.tm_gmtoff;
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
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offsetText(tm));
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
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac, offsetText(tm));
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
