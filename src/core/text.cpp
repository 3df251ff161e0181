/*
 * Decodes, encodes, case-maps and filters UTF-8 text, and recognises loopback host names. The
 * scanning loops share one pattern: decodeUtf8 gives the length of a valid sequence or 0, and on 0
 * the caller moves on by a single byte, so damaged input never stalls it. They differ in what
 * becomes of such a byte: lowerUnicode keeps it, while NormalizeFilename and dropInvalidUtf8 leave
 * it out. Letter case beyond ASCII comes from the platform layer.
 */
#include "core/text.h"

#include <charconv>
#include <optional>

#include "platform/local.h"

namespace kestrova {

// Needs i < s.size(). A stray, truncated, overlong or surrogate sequence returns 0 and leaves *cp
// unwritten, so callers must check the length before using it.
size_t decodeUtf8(std::string_view s, size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t c;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so the range begins at 0xC2.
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
    // Each continuation byte adds six bits: C3 A9 starts with 0x03, and (0x03 << 6) | 0x29 gives
    // 0xE9.
    c = (c << 6) | (cb & 0x3F);
  }
  if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
      (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return 0;
  *cp = c;
  return n;
}

// cp must be a valid code point, since surrogates and values above 0x10FFFF are not filtered here.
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

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  // ASCII folding replaces byte by byte, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}


char32_t upperRune(char32_t cp) { return platform::upperCase(cp); }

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
    // The mapped letter can need a different number of bytes than the original, so it is encoded
    // anew and the reserved size is only an estimate.
    appendUtf8(out, platform::lowerCase(cp));
    i += n;
  }
  return out;
}

// Keeps only ASCII letters, lower-cased, and digits: "My-File_01.TXT" becomes "myfile01txt". A
// name without any of these can come out empty.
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


namespace {

// The first octet of a dotted-quad IPv4 address: four decimal numbers from 0
// to 255 without leading zeros, joined by dots. Nothing for any other text.
std::optional<int> ipv4FirstOctet(std::string_view s) {
  int first = -1;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') ++n;
    // The scan stops at four digits, enough to see that a number is too long; "0" passes, but "01"
    // does not.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    int v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    if (v > 255) return std::nullopt;
    if (part == 0) first = v;
    s.remove_prefix(n);
  }
  // Text left after the fourth number, such as a fifth one or a port, rejects the whole.
  if (!s.empty()) return std::nullopt;
  return first;
}

}  // namespace

bool isLoopbackHost(std::string_view name) {
  std::string host = asciiLower(name);
  // The name must come without a port: "localhost:80" matches none of these and is no dotted quad
  // either.
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  auto first = ipv4FirstOctet(host);
  return first && *first == 127;
}

}  // namespace kestrova
