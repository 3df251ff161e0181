#include "search/intent.h"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/text.h"
#include "search/query_builder.h"

namespace kestrova {
namespace {

// The phrase patterns, all written in lower case. Detection runs the
// case-sensitive forms over the lower-cased query; the clean-up removes
// matches from the query as typed with the case-insensitive twins, so that
// "Larger Than 5 MB" leaves no trace while the rest keeps its case.
constexpr const char* kStats = R"(\b(stats|statistics|breakdown|summary)\b)";
constexpr const char* kCount = R"(\b(how many|count of|total number of|how much|number of)\b)";
constexpr const char* kFolder = R"(\b(folder|folders|directory|directories)\b)";
constexpr const char* kFilesWord = R"(\b([a-zA-Z0-9]{1,8})\s+files\b)";
constexpr const char* kLargerThan =
    R"((?:larger than|greater than|more than|>)\s*([0-9.]+)\s*(kb|mb|gb|b)?)";
constexpr const char* kSmallerThan =
    R"((?:smaller than|less than|fewer than|<)\s*([0-9.]+)\s*(kb|mb|gb|b)?)";
constexpr const char* kDatePhrase =
    R"(\b(modified|changed|created)\s+)"
    R"((today|yesterday|this week|last week|last 7 days|this month|last month|last 30 days)\b)";
constexpr const char* kLastPeriod = R"(\bin\s+the\s+last\s+\d+\s+(days|hours)\b)";
constexpr const char* kCategoryWord =
    R"(\b(image|images|picture|pictures|photo|photos|code|source|script|scripts|)"
    R"(document|documents|doc|docs|audio|music|song|songs|video|videos|movie|movies|file|files)\b)";

RE2::Options reOptions(bool caseSensitive) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_case_sensitive(caseSensitive);
  return o;
}

struct Patterns {
  RE2 count{kCount, reOptions(true)};
  RE2 folder{kFolder, reOptions(true)};
  RE2 filesWord{kFilesWord, reOptions(true)};
  RE2 largerThan{kLargerThan, reOptions(true)};
  RE2 smallerThan{kSmallerThan, reOptions(true)};

  // Case-insensitive twins for the clean-up, in removal order.
  RE2 largerThanNoCase{kLargerThan, reOptions(false)};
  RE2 smallerThanNoCase{kSmallerThan, reOptions(false)};
  RE2 countNoCase{kCount, reOptions(false)};
  RE2 statsNoCase{kStats, reOptions(false)};
  RE2 folderNoCase{kFolder, reOptions(false)};
  RE2 datePhraseNoCase{kDatePhrase, reOptions(false)};
  RE2 lastPeriodNoCase{kLastPeriod, reOptions(false)};
  RE2 categoryWordNoCase{kCategoryWord, reOptions(false)};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

struct Alias {
  const char* word;
  const char* extension;
};

// Words that stand for an extension. Longer words come first (ties keep their
// usual order), so a word that contains another one wins over it: "javascript"
// gives "js", not "java", and the clean-up removes "javascript" whole instead
// of leaving "script" behind.
constexpr std::array<Alias, 13> kExtensionAliases = {{
    {"javascript", "js"},
    {"typescript", "ts"},
    {"markdown", "md"},
    {"python", "py"},
    {"golang", "go"},
    {"rust", "rs"},
    {"ruby", "rb"},
    {"java", "java"},
    {"text", "txt"},
    {"cpp", "cpp"},
    {"pdf", "pdf"},
    {"png", "png"},
    {"zip", "zip"},
}};

// Words in front of "files" that name a kind of file rather than an extension.
constexpr std::array<std::string_view, 29> kNotExtensionWords = {
    "code",   "source",    "script",      "scripts", "image", "images",    "picture", "pictures",
    "photo",  "photos",    "document",    "documents", "doc", "docs",      "audio",   "music",
    "song",   "songs",     "sound",       "video",   "videos", "movie",    "movies",  "folder",
    "folders", "directory", "directories", "file",   "files"};

struct CategoryRule {
  std::array<std::string_view, 6> keywords;  // unused slots stay empty
  const char* category;
};

// Tried in order; plain substrings, so "docker" counts as a document word.
constexpr std::array<CategoryRule, 5> kCategoryRules = {{
    {{"image", "images", "picture", "pictures", "photo", "photos"}, "image"},
    {{"code", "source", "script", "scripts"}, "code"},
    {{"document", "documents", "doc", "docs"}, "document"},
    {{"audio", "music", "song", "songs", "sound"}, "audio"},
    {{"video", "videos", "movie", "movies"}, "video"},
}};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Bytes that belong to a word: ASCII letters and digits, and every byte of a
// character beyond ASCII. Anything else ('.', '_', '-', spaces) ends a word.
bool isWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// s[at, at + n) is not part of a longer word. A needle that begins with a
// byte outside words ('.') only needs its end checked.
bool wholeWordAt(std::string_view s, size_t at, size_t n) {
  bool startOk = at == 0 || !isWordByte(s[at - 1]) || (n > 0 && !isWordByte(s[at]));
  bool endOk = at + n >= s.size() || !isWordByte(s[at + n]);
  return startOk && endOk;
}

// `word` occurs in `lower` as a whole word ("text" in "my text", not in
// "context").
bool containsWord(std::string_view lower, std::string_view word) {
  for (size_t at = lower.find(word); at != std::string_view::npos; at = lower.find(word, at + 1))
    if (wholeWordAt(lower, at, word.size())) return true;
  return false;
}

// Removes every whole-word occurrence of `needle` (lower-case ASCII) from
// `s`, left to right without overlaps, comparing ASCII letters without regard
// to case: "py" leaves "happy" alone. ASCII bytes never occur inside a
// multi-byte UTF-8 sequence, so a match never cuts a character apart.
void removeAllNoCase(std::string& s, std::string_view needle) {
  if (needle.empty() || s.size() < needle.size()) return;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool hit = i + needle.size() <= s.size();
    for (size_t k = 0; hit && k < needle.size(); ++k) hit = asciiLower(s[i + k]) == needle[k];
    if (hit) hit = wholeWordAt(s, i, needle.size());
    if (hit) {
      i += needle.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  s = std::move(out);
}

bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Trims white space (Unicode's White_Space set) at both ends.
std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    size_t n = decodeUtf8(s, begin, &cp);
    if (n == 0 || !isUnicodeSpace(cp)) break;
    begin += n;
  }
  size_t end = begin;  // one past the last character that is not white space
  for (size_t i = begin; i < s.size();) {
    char32_t cp = 0;
    size_t n = decodeUtf8(s, i, &cp);
    if (n == 0) n = 1;  // an invalid byte is kept, never trimmed
    else if (isUnicodeSpace(cp)) {
      i += n;
      continue;
    }
    i += n;
    end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// Bytes as a whole number, truncated toward zero. A product beyond the 64-bit
// range saturates instead of wrapping, so an absurd bound stays an absurd bound.
std::int64_t toBytes(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A size bound from the number and optional unit of a "larger than" or
// "smaller than" phrase. Without a unit (or with "b"), a number from 0 to
// 5000 (both excluded) is read as megabytes: people type "larger than 10"
// meaning 10 MB, while "larger than 5000" is already a byte count.
std::int64_t sizeBound(const std::string& number, const std::string& unit) {
  double n = parseFloat(number);
  double bytes;
  if (unit == "gb") bytes = n * 1024 * 1024 * 1024;
  else if (unit == "kb") bytes = n * 1024;
  else if (unit == "mb") bytes = n * 1024 * 1024;
  else if (n > 0 && n < 5000) bytes = n * 1024 * 1024;
  else bytes = n;
  return toBytes(bytes);
}

std::int64_t modifiedAfter(std::string_view lower, std::int64_t now) {
  auto any = [&](std::initializer_list<std::string_view> phrases) {
    for (auto p : phrases)
      if (contains(lower, p)) return true;
    return false;
  };
  if (any({"modified today", "changed today", "created today"})) return now - 86400;
  if (any({"modified yesterday", "changed yesterday"})) return now - 172800;
  if (any({"this week", "last week", "last 7 days"})) return now - 604800;
  if (any({"this month", "last month", "last 30 days"})) return now - 2592000;
  return 0;
}

// The statistics words of `s` that are words of the query, not the start of
// a file name: "summary" counts, "summary.docx" does not. Answers the byte
// ranges of those that count.
std::vector<std::pair<size_t, size_t>> statsWords(std::string_view s) {
  const RE2& re = patterns().statsNoCase;
  std::vector<std::pair<size_t, size_t>> out;
  re2::StringPiece input(s.data(), s.size());
  re2::StringPiece m;
  size_t from = 0;
  while (from <= s.size() && re.Match(input, from, s.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t at = static_cast<size_t>(m.data() - s.data()), end = at + m.size();
    const bool fileName = end + 1 < s.size() && s[end] == '.' && isWordByte(s[end + 1]);
    if (!fileName) out.emplace_back(at, end);
    from = end > at ? end : at + 1;
  }
  return out;
}

}  // namespace

double parseFloat(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const size_t start = i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      digits = true;
    }
  }
  if (!digits) return 0;
  double v = 0;
  // from_chars ignores the process locale, whose decimal separator may not be ".".
  auto r = std::from_chars(text.data() + start, text.data() + i, v, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return r.ec == std::errc() ? v : 0;
}

QueryIntent AnalyzeIntent(std::string_view query) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return AnalyzeIntent(query, static_cast<std::int64_t>(now));
}

QueryIntent AnalyzeIntent(std::string_view query, std::int64_t now) {
  const Patterns& p = patterns();
  QueryIntent intent;
  const std::string lower = lowerUnicode(query);

  intent.IsStats = !statsWords(lower).empty();
  intent.IsCount = RE2::PartialMatch(lower, p.count);
  intent.IsFolder = RE2::PartialMatch(lower, p.folder);

  for (const auto& a : kExtensionAliases) {
    if (containsWord(lower, a.word)) {
      intent.Extension = a.extension;
      break;
    }
  }
  if (intent.Extension.empty()) {
    std::string word;
    if (RE2::PartialMatch(lower, p.filesWord, &word)) {
      // A stop word ("how many files", "show all files") is no extension either.
      bool kind = isStopWord(word);
      for (auto w : kNotExtensionWords) kind = kind || w == word;
      if (!kind) intent.Extension = word;
    }
  }

  for (const auto& rule : kCategoryRules) {
    bool hit = false;
    for (auto k : rule.keywords) hit = hit || (!k.empty() && containsWord(lower, k));
    if (hit) {
      intent.Category = rule.category;
      break;
    }
  }

  std::string number, unit;
  if (RE2::PartialMatch(lower, p.largerThan, &number, &unit))
    intent.MinSize = sizeBound(number, unit);
  if (RE2::PartialMatch(lower, p.smallerThan, &number, &unit))
    intent.MaxSize = sizeBound(number, unit);

  intent.ModifiedAfter = modifiedAfter(lower, now);

  std::string clean(query);
  for (const RE2* re : {&p.largerThanNoCase, &p.smallerThanNoCase, &p.countNoCase})
    RE2::GlobalReplace(&clean, *re, "");
  {
    // The statistics words, except those that begin a file name.
    const auto words = statsWords(clean);
    for (auto it = words.rbegin(); it != words.rend(); ++it) clean.erase(it->first, it->second - it->first);
  }
  for (const RE2* re : {&p.folderNoCase, &p.datePhraseNoCase, &p.lastPeriodNoCase})
    RE2::GlobalReplace(&clean, *re, "");
  if (!intent.Extension.empty()) {
    // The alias words go before the bare extension: removing "py" before
    // "python" would leave "thon" behind, and "python files" would then match
    // nothing. The dotted form goes first so "Report.PDF" leaves no dot.
    removeAllNoCase(clean, "." + intent.Extension);
    for (const auto& a : kExtensionAliases) removeAllNoCase(clean, a.word);
    removeAllNoCase(clean, intent.Extension);
  }
  RE2::GlobalReplace(&clean, p.categoryWordNoCase, "");
  intent.CleanQuery = trimSpace(clean);
  return intent;
}

}  // namespace kestrova
