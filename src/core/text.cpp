#include "core/text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <clocale>
#include <cwctype>
#include <locale.h>
#endif

namespace kestrova {

size_t decodeUtf8(std::string_view s, size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t c;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
      (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return 0;
  *cp = c;
  return n;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
#ifdef _WIN32
// Windows: the system's invariant-locale case tables (simple mappings), one
// code point at a time as UTF-16.
char32_t mapCase(char32_t cp, DWORD how) {
  wchar_t in[2];
  int n = 1;
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    n = 2;
  } else if (cp < 0x10000 && (cp < 0xD800 || cp > 0xDFFF)) {
    in[0] = static_cast<wchar_t>(cp);
  } else {
    return cp;
  }
  wchar_t out[4];
  int len = LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 4, nullptr, nullptr, 0);
  if (len == 1) return out[0];
  if (len == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  return cp;
}
char32_t upperCp(char32_t cp) { return mapCase(cp, LCMAP_UPPERCASE); }
char32_t lowerCp(char32_t cp) { return mapCase(cp, LCMAP_LOWERCASE); }
#else
// glibc's C.UTF-8 locale carries the full Unicode case tables; it is used
// through a locale object so that the process locale never matters.
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}
char32_t upperCp(char32_t cp) {
  locale_t loc = utf8Locale();
  if (!loc) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}
char32_t lowerCp(char32_t cp) {
  locale_t loc = utf8Locale();
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}
#endif
}  // namespace

char32_t upperRune(char32_t cp) { return upperCp(cp); }

std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = decodeUtf8(s, i, &cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    appendUtf8(out, lowerCp(cp));
    i += n;
  }
  return out;
}

std::string NormalizeFilename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') out.push_back(static_cast<char>(b + 32));
      else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = decodeUtf8(name, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    // Only two non-ASCII letters lower-case into ASCII: KELVIN SIGN and
    // LATIN CAPITAL LETTER I WITH DOT ABOVE.
    if (cp == 0x212A) out.push_back('k');
    else if (cp == 0x0130) out.push_back('i');
    i += n;
  }
  return out;
}

std::string dropInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decodeUtf8(s, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace kestrova
