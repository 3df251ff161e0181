#include "search/query_builder.h"

#include <re2/re2.h>

#include <array>
#include <string>
#include <vector>

#include "core/text.h"

namespace kestrova {
namespace {

RE2::Options latin1Options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// Every run of characters that are not ASCII letters, digits or white space.
// Compiled for Latin-1 so that it looks at bytes: each byte of a non-ASCII
// character (and any stray byte of invalid UTF-8) belongs to a run, and no
// such byte can reach FTS5 inside a term.
const RE2& nonWordPattern() {
  static const RE2 re(R"([^a-zA-Z0-9\s]+)", latin1Options());
  return re;
}

// Words that carry no meaning for matching a name.
constexpr std::array<std::string_view, 24> kStopWords = {
    "how", "many", "do", "i",   "have", "where", "my",    "is",  "a",     "the",   "of",    "to",
    "in",  "list", "show", "find", "get", "all", "any", "about", "for", "are", "files", "file"};

bool isStopWord(std::string_view w) {
  for (auto s : kStopWords)
    if (s == w) return true;
  return false;
}

// The white space that nonWordPattern leaves in place (RE2's \s).
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string caseWhen(std::string_view condition, std::string_view weight) {
  std::string s = "CASE WHEN ";
  s += condition;
  s += " THEN ";
  s += weight;
  s += " ELSE 0.0 END";
  return s;
}

}  // namespace

std::string PrepareSearchQuery(std::string_view cleanQuery) {
  std::string text = lowerUnicode(cleanQuery);
  RE2::GlobalReplace(&text, nonWordPattern(), " ");

  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i == start) break;
    std::string_view piece(text.data() + start, i - start);
    if (isStopWord(piece)) continue;
    if (!out.empty()) out += " AND ";
    out += piece;
    out += '*';
  }
  return out;
}

// Tiers, from the top: exact names, launchable files and folders, name
// prefixes and substrings; then a penalty for tool and build folders; then
// small tie-breakers (shallow paths, the chosen root, often-opened files,
// full-text relevance, only in a query that has a MATCH on context_search).
// Ties in the total are not broken further.
//
// Placeholders, in binding order: 1 normalized query, 2 clean query,
// 3-6 normalized query, 7 root prefix followed by "%".
//
// '%%' in the LIKE patterns is two wildcards in a row; it matches like one.
std::string getScoringSQL(bool weightContent, bool withRelevance) {
  // The name without its extension (folders and extensionless files are their
  // own base name), lower-cased and stripped of the usual word separators.
  const std::string baseName =
      "REPLACE(REPLACE(REPLACE(REPLACE(LOWER("
      "CASE WHEN f.is_dir = 1 OR f.extension = '' THEN f.filename"
      " ELSE SUBSTR(f.filename, 1, LENGTH(f.filename) - LENGTH(f.extension) - 1) END"
      "), '-', ''), '_', ''), ' ', ''), '.', '')";

  const std::vector<std::string> terms = {
      caseWhen(baseName + " = ?", "1000000.0"),
      caseWhen("LOWER(f.filename) = LOWER(?)", "900000.0"),
      caseWhen("f.is_dir = 1 OR f.extension IN ('exe', 'lnk', 'url', 'app')", "500000.0"),
      caseWhen("f.normalized_filename = ?", "300000.0"),
      caseWhen("f.normalized_filename LIKE ? || '%%'", "100000.0"),
      caseWhen("f.normalized_filename LIKE '%%' || ? || '%%'", "20000.0"),
      caseWhen("f.is_dir = 1 AND f.normalized_filename LIKE '%%' || ? || '%%'", "10000.0"),
      caseWhen("f.path LIKE '%%/__pycache__/%%' OR f.path LIKE '%%/node_modules/%%'"
               " OR f.path LIKE '%%/.git/%%' OR f.path LIKE '%%/.venv/%%'",
               "-500000.0"),
      "(20.0 / (LENGTH(f.path) - LENGTH(REPLACE(REPLACE(f.path, '/', ''), '\\', '')) + 1))",
      caseWhen("f.directory LIKE ?", "5.0"),
      "COALESCE(h.access_count * 5.0, 0.0)",
      withRelevance ? std::string("(-bm25(context_search, 10.0, 2.0, 0.01, 1.0, 1.0, ") +
                          (weightContent ? "5.0" : "0.0") + "))"
                    : std::string("0.0"),
  };

  std::string sql = "ORDER BY (";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) sql += "\n  + ";
    sql += terms[i];
  }
  sql += ") DESC";
  return sql;
}

std::string metadataMatch(std::string_view fts) {
  std::string s = "{filename extension directory category priority} : (";
  s += fts;
  s += ')';
  return s;
}

std::string loosenMatch(std::string_view match) {
  constexpr std::string_view kAnd = " AND ";
  std::string out;
  out.reserve(match.size());
  size_t i = 0;
  while (i < match.size()) {
    if (match.substr(i, kAnd.size()) == kAnd) {
      out += " OR ";
      i += kAnd.size();
    } else {
      out += match[i++];
    }
  }
  return out;
}

}  // namespace kestrova
