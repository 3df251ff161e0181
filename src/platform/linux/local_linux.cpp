/*
 * Maps single code points between cases and splits a Unix time into local calendar fields. Both
 * case functions share one locale and change only ASCII letters when none could be loaded.
 */
#include <clocale>
#include <ctime>
#include <cwctype>
#include <locale.h>

#include "platform/local.h"

namespace kestrova::platform {
namespace {

// glibc's C.UTF-8 locale carries the full Unicode case tables.
locale_t utf8Locale() {
  // Set up once, even with concurrent first calls; a null result is kept too, so loading is not
  // retried.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

char32_t upperCase(char32_t cp) {
  locale_t loc = utf8Locale();
  if (!loc) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

char32_t lowerCase(char32_t cp) {
  locale_t loc = utf8Locale();
  if (!loc) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

LocalTime localTime(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime out;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  // Seconds east of UTC: 3600 for UTC+1.
  out.utcOffset = tm.tm_gmtoff;
  return out;
}

}  // namespace kestrova::platform
