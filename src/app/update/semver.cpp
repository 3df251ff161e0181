/*
 * Parses version text into numbers and identifier lists, writes it back, and orders two versions.
 * Parsing peels the text from the right: build metadata first, then the pre-release part, then
 * exactly three core numbers, and any bad piece rejects the whole text. The comparison relies on
 * what parsing has enforced, above all that numeric pre-release identifiers have no leading zeros.
 * The functions keep no state between calls.
 */
#include "app/update/semver.h"

#include <limits>

namespace kestrova {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string, so parseNumber and splitIdentifiers rule that out themselves before
// relying on it.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// A numeric core part: digits only, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parseNumber(std::string_view s) {
  if (s.empty() || !allDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes; for 6
    // the bound drops to 1844674407370955160 and the number is rejected.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated identifiers; `numericRule` forbids leading zeros in numeric
// ones (pre-release), build metadata allows them.
bool splitIdentifiers(std::string_view s, bool numericRule, std::vector<std::string>* out) {
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches a leading, trailing or doubled dot as well as a wholly empty part, so "1.2.3-" and
    // "1.2.3+" are not versions.
    if (id.empty()) return false;
    for (char c : id)
      if (!isIdentChar(c)) return false;
    if (numericRule && allDigits(id) && id.size() > 1 && id[0] == '0') return false;
    out->emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Numeric identifiers of any length: without leading zeros the longer one is
// larger, equal lengths compare by their digits.
int compareNumeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

std::optional<SemVer> parseSemVer(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The '+' must be cut off before the '-' is sought, because build metadata may contain hyphens:
  // "1.2.3+a-b" has no pre-release part. The first '-' then ends the core, and later ones belong
  // to identifiers, so "1.0.0-x-y" yields the single identifier "x-y".
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (!splitIdentifiers(rest.substr(plus + 1), false, &v.build)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    if (!splitIdentifiers(rest.substr(dash + 1), true, &v.pre)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos)
    return std::nullopt;
  auto ma = parseNumber(rest.substr(0, d1));
  auto mi = parseNumber(rest.substr(d1 + 1, d2 - d1 - 1));
  auto pa = parseNumber(rest.substr(d2 + 1));
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::optional<SemVer> parseSemVerTag(std::string_view tag) {
  size_t i = 0;
  while (i < tag.size() && !isDigit(tag[i])) ++i;
  if (i == tag.size()) return std::nullopt;
  // The prefix ends at the first digit, so a prefix with a digit of its own fails: "app2-1.4.0" is
  // parsed as "2-1.4.0", whose core "2" has no dots.
  return parseSemVer(tag.substr(i));
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = allDigits(x), yn = allDigits(y);
    int c;
    if (xn && yn) c = compareNumeric(x, y);
    else if (xn != yn) c = xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    else c = x < y ? -1 : (x > y ? 1 : 0);  // ASCII order
    if (c) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace kestrova
