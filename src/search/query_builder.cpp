#include "search/query_builder.h"

#include <re2/re2.h>

#include <array>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "search/fts_tokens.h"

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


}  // namespace

bool isStopWord(std::string_view w) {
  for (auto s : kStopWords)
    if (s == w) return true;
  return false;
}

namespace {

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


const std::vector<std::pair<std::string, std::vector<std::string>>>& categoryTable() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"code", {"go", "py", "js", "ts", "jsx", "tsx", "html", "css", "rs", "cpp", "c", "h", "cs",
                "java", "php", "rb", "sh", "bat", "ps1", "sql", "yaml", "yml", "json", "md"}},
      {"image", {"png", "jpg", "jpeg", "gif", "svg", "bmp", "webp", "ico"}},
      {"document", {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "ods",
                    "odp"}},
      {"audio", {"mp3", "wav", "ogg", "m4a", "flac", "aac"}},
      {"video", {"mp4", "mkv", "avi", "mov", "wmv", "flv", "webm"}},
  };
  return table;
}

std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

// Appends `more` (text and values) to `q`.
void append(SqlQuery& q, const SqlQuery& more) {
  q.sql += more.sql;
  q.args.insert(q.args.end(), more.args.begin(), more.args.end());
}

// The rows of a result query: from `from`, under `filter` and `extra`
// conditions, in ranking order, at most kMaxResults.
SqlQuery rankedRows(std::string_view select, std::string_view from, const SqlQuery& filter,
                    const SqlQuery& extra, const SqlQuery& ranking) {
  SqlQuery q;
  q.sql = "SELECT ";
  q.sql += select;
  q.sql += " FROM ";
  q.sql += from;
  q.sql += " WHERE ";
  append(q, filter);
  append(q, extra);
  q.sql += " ";
  append(q, ranking);
  q.sql += " LIMIT " + std::to_string(kMaxResults) + ";";
  return q;
}

constexpr const char* kFilesWithHistory = "files f LEFT JOIN user_history h ON f.path = h.file_path";
constexpr const char* kMatchedFilesWithHistory =
    "files f JOIN context_search cs ON f.id = cs.rowid LEFT JOIN user_history h ON f.path = h.file_path";

// Accented letters fold to their plain letters the way the full-text index
// folds names ("Résumé" is the token "resume"), so a word typed with its
// accents finds the name; a word split at its accent would look for the
// prefix "sum", which no token of that name has. The index's tokenizer parts
// words where nonWordPattern does; letters it does not fold to ASCII (other
// scripts) are left for nonWordPattern as before.
std::string foldAccents(std::string text) {
  if (isAsciiText(text)) return text;
  std::string tokens = foldedTokens(text);
  for (char& c : tokens)
    if (c == '\0') c = ' ';
  return tokens;
}

}  // namespace

std::vector<std::string> searchTerms(std::string_view cleanQuery) {
  std::string text = foldAccents(lowerUnicode(cleanQuery));
  RE2::GlobalReplace(&text, nonWordPattern(), " ");

  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i == start) break;
    std::string_view piece(text.data() + start, i - start);
    if (isStopWord(piece)) continue;
    out.emplace_back(piece);
  }
  return out;
}

std::string PrepareSearchQuery(std::string_view cleanQuery) {
  std::string out;
  for (const auto& t : searchTerms(cleanQuery)) {
    if (!out.empty()) out += " AND ";
    out += t;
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

SqlQuery rankingClause(bool weightContent, bool withRelevance, std::string_view cleanQuery,
                       std::string_view rootPrefix) {
  // In the order getScoringSQL writes its placeholders.
  const std::string norm = NormalizeFilename(cleanQuery);
  SqlQuery q;
  q.sql = getScoringSQL(weightContent, withRelevance);
  q.args = {norm, std::string(cleanQuery), norm, norm, norm, norm, std::string(rootPrefix) + "%"};
  return q;
}

const std::vector<std::string>& categoryExtensions(const std::string& category) {
  static const std::vector<std::string> none;
  for (const auto& [name, exts] : categoryTable())
    if (name == category) return exts;
  return none;
}

std::string searchRootPrefix(const std::string& root) {
  std::string slash = toSlash(root, kNativeStyle);
  std::string low = asciiLower(slash);
  if (low == "all" || low == "all drives") return {};
  return slash;
}

SearchFilter searchFilter(const QueryIntent& intent, std::string_view rootPrefix) {
  SearchFilter f;
  f.rootPrefix = rootPrefix;
  if (intent.IsFolder) {
    f.kind = SearchFilter::Kind::FoldersOnly;
  } else if (!intent.Extension.empty() || !intent.Category.empty() || intent.MinSize != -1 ||
             intent.MaxSize != -1) {
    // A date bound alone keeps folders.
    f.kind = SearchFilter::Kind::FilesOnly;
  }
  f.extension = intent.Extension;
  f.category = intent.Category;
  f.minSize = intent.MinSize;
  f.maxSize = intent.MaxSize;
  f.modifiedAfter = intent.ModifiedAfter;
  return f;
}

SqlQuery filterClause(const SearchFilter& f) {
  SqlQuery q;
  auto add = [&](std::string_view condition) {
    if (!q.sql.empty()) q.sql += " AND ";
    q.sql += condition;
  };
  add("f.path LIKE ?");
  q.args.emplace_back(f.rootPrefix + "%");
  if (f.kind == SearchFilter::Kind::FoldersOnly) add("f.is_dir = 1");
  else if (f.kind == SearchFilter::Kind::FilesOnly) add("f.is_dir = 0");
  if (!f.extension.empty()) {
    add("f.extension = ?");
    q.args.emplace_back(f.extension);
  }
  if (!f.category.empty()) {
    const auto& exts = categoryExtensions(f.category);
    add("f.extension IN (" + placeholders(exts.size()) + ")");
    for (const auto& e : exts) q.args.emplace_back(e);
  }
  if (f.minSize != -1) {
    add("f.file_size >= ?");
    q.args.emplace_back(f.minSize);
  }
  if (f.maxSize != -1) {
    add("f.file_size <= ?");
    q.args.emplace_back(f.maxSize);
  }
  if (f.modifiedAfter != 0) {
    add("f.modified_at >= ?");
    q.args.emplace_back(f.modifiedAfter);
  }
  return q;
}

SqlQuery filterClause(const QueryIntent& intent, std::string_view rootPrefix) {
  return filterClause(searchFilter(intent, rootPrefix));
}

SqlQuery countQuery(const SqlQuery& filter, const std::string& match) {
  SqlQuery q;
  if (match.empty()) {
    q.sql = "SELECT COUNT(*) FROM files f WHERE ";
    append(q, filter);
    return q;
  }
  q.sql = "SELECT COUNT(*) FROM files f JOIN context_search cs ON f.id = cs.rowid WHERE ";
  append(q, filter);
  append(q, {" AND context_search MATCH ?", {match}});
  return q;
}

SqlQuery rankedMatchQuery(const SqlQuery& filter, const std::string& match, bool searchContent,
                          std::string_view cleanQuery, std::string_view rootPrefix) {
  // Column 5 of context_search is the document text.
  const char* select = searchContent
                           ? "f.path, f.is_dir, snippet(context_search, 5, '<mark>', '</mark>', '...', 15)"
                           : "f.path, f.is_dir, ''";
  return rankedRows(select, kMatchedFilesWithHistory, filter, {" AND context_search MATCH ?", {match}},
                    rankingClause(searchContent, true, cleanQuery, rootPrefix));
}

SqlQuery rankedNameQuery(const SqlQuery& filter, const std::string& normalized,
                         std::string_view cleanQuery, std::string_view rootPrefix) {
  return rankedRows("f.path, f.is_dir, ''", kFilesWithHistory, filter,
                    {" AND REPLACE(REPLACE(REPLACE(REPLACE(LOWER(f.filename), '-', ''), '_', ''), ' ', ''), "
                     "'.', '') LIKE '%%' || ? || '%%'",
                     {normalized}},
                    rankingClause(false, false, cleanQuery, rootPrefix));
}

SqlQuery rankedFilterQuery(const SqlQuery& filter, std::string_view cleanQuery,
                           std::string_view rootPrefix) {
  return rankedRows("f.path, f.is_dir, ''", kFilesWithHistory, filter, {},
                    rankingClause(false, false, cleanQuery, rootPrefix));
}

SqlQuery categoryCountQuery(const std::string& category, std::string_view rootPrefix) {
  const auto& exts = categoryExtensions(category);
  SqlQuery q;
  q.sql = "SELECT COUNT(*) FROM files WHERE path LIKE ? AND is_dir = 0 AND extension IN (" +
          placeholders(exts.size()) + ")";
  q.args.emplace_back(std::string(rootPrefix) + "%");
  for (const auto& e : exts) q.args.emplace_back(e);
  return q;
}

SqlQuery folderCountQuery(std::string_view rootPrefix) {
  return {"SELECT COUNT(*) FROM files WHERE path LIKE ? AND is_dir = 1", {std::string(rootPrefix) + "%"}};
}

SqlQuery totalCountQuery(std::string_view rootPrefix) {
  return {"SELECT COUNT(*) FROM files WHERE path LIKE ?", {std::string(rootPrefix) + "%"}};
}

}  // namespace kestrova
