/*
 * Matches LIKE patterns and counts or cuts text directly on bytes, keeping no state between calls.
 * readChar decodes a character to a number for both matchers, while skipChar only steps over it
 * for charLength and leadingChars; the two advance by the same number of bytes. compare handles
 * '%' by calling itself on the rest of the pattern. likePrefix needs no such retries, since
 * without '%' each pattern character takes exactly one text character.
 */
#include "search/sql_text.h"

namespace kestrova::sqltext {
namespace {

constexpr unsigned char byteAt(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr char32_t lowerAsciiChar(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The value bits a lead byte contributes (SQLite's first-byte table).
constexpr std::uint32_t leadBits(unsigned char b) {
  if (b < 0xE0) return b - 0xC0;
  if (b < 0xF0) return b - 0xE0;
  if (b < 0xF8) return b - 0xF0;
  if (b < 0xFC) return b - 0xF8;
  if (b < 0xFE) return b - 0xFC;
  return 0;
}

// Skips one character the way SUBSTR and LENGTH do.
void skipChar(std::string_view s, std::size_t& i) {
  unsigned char b = byteAt(s, i++);
  if (b >= 0xC0)
    while (i < s.size() && isContinuation(byteAt(s, i))) ++i;
}

// NoWildcardMatch means the text ran out after a '%', so moving an earlier '%' further along, with
// even less text left, cannot help and the whole search stops. For "%a%b" on "aaaa", the first 'a'
// leads to a failed search for 'b', and the other three are not tried.
enum class Result { Match, NoMatch, NoWildcardMatch };

Result compare(std::string_view p, std::size_t pi, std::string_view s, std::size_t si) {
  char32_t c;
  while ((c = readChar(p, pi)) != 0) {
    if (c == '%') {
      // Runs of '%' and '_' after a '%': each '_' still takes one character.
      while ((c = readChar(p, pi)) == '%' || c == '_') {
        if (c == '_' && readChar(s, si) == 0) return Result::NoWildcardMatch;
      }
      if (c == 0) return Result::Match;
      if (c < 0x80) {
        // Byte search for c in either case: an ASCII byte never sits inside
        // a character SQLite reads, so this is the character search too.
        const char lo = static_cast<char>(lowerAsciiChar(c));
        const char up = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        for (;;) {
          while (si < s.size() && s[si] != lo && s[si] != up) ++si;
          if (si >= s.size()) break;
          ++si;
          Result r = compare(p, pi, s, si);
          if (r != Result::NoMatch) return r;
        }
      } else {
        char32_t c2;
        while ((c2 = readChar(s, si)) != 0) {
          if (c2 != c) continue;
          Result r = compare(p, pi, s, si);
          if (r != Result::NoMatch) return r;
        }
      }
      return Result::NoWildcardMatch;
    }
    // At the end of the text c2 is 0, which equals no pattern character and is refused by '_' as
    // well, so leftover pattern means NoMatch.
    char32_t c2 = readChar(s, si);
    if (c == c2) continue;
    if (c < 0x80 && c2 < 0x80 && lowerAsciiChar(c) == lowerAsciiChar(c2)) continue;
    if (c == '_' && c2 != 0) continue;
    return Result::NoMatch;
  }
  return si >= s.size() ? Result::Match : Result::NoMatch;
}

}  // namespace

char32_t readChar(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return 0;
  unsigned char b = byteAt(s, i++);
  if (b < 0xC0) return b;
  std::uint32_t c = leadBits(b);
  while (i < s.size() && isContinuation(byteAt(s, i))) c = (c << 6) + (0x3F & byteAt(s, i++));
  // Overlong forms, surrogates, FFFE and FFFF become FFFD. C1 81 would otherwise add up to 'A'
  // (0x41), and the byte search in compare would miss it.
  if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) c = 0xFFFD;
  return c;
}

std::int64_t charLength(std::string_view s) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) skipChar(s, i);
  return n;
}

std::string_view leadingChars(std::string_view s, std::int64_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) skipChar(s, i);
  return s.substr(0, i);
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool like(std::string_view pattern, std::string_view s) {
  return compare(pattern, 0, s, 0) == Result::Match;
}

// "%" alone passes with an empty P; "%%" does not, because its first '%' falls inside P.
bool isPrefixPattern(std::string_view pattern) {
  if (pattern.empty() || pattern.back() != '%') return false;
  return pattern.substr(0, pattern.size() - 1).find('%') == std::string_view::npos;
}

Prefix likePrefix(std::string_view p, std::string_view head) {
  std::size_t pi = 0, si = 0;
  for (;;) {
    // P is tested before head: when both end together the closing '%' accepts whatever follows, so
    // the answer is Match, not NeedMore.
    if (pi >= p.size()) return Prefix::Match;
    if (si >= head.size()) return Prefix::NeedMore;
    char32_t c = readChar(p, pi);
    char32_t c2 = readChar(head, si);
    if (c == c2) continue;
    if (c < 0x80 && c2 < 0x80 && lowerAsciiChar(c) == lowerAsciiChar(c2)) continue;
    if (c == '_') continue;
    return Prefix::NoMatch;
  }
}

}  // namespace kestrova::sqltext
