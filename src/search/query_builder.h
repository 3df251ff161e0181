// The SQL of a search: the full-text query, the filters of a query intent,
// the ranking clause every result query shares, and the statements the
// executor runs. Each builder answers its SQL together with the values of its
// "?" placeholders in binding order: the code that writes a placeholder also
// supplies its value, so text and values cannot drift apart.
//
// The statements read `files` (alias f), the FTS5 table `context_search`
// (alias cs where joined) and `user_history` (alias h, joined on f.path =
// h.file_path); see index/schema.h for the columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/intent.h"

namespace kestrova {

// A value bound to one "?": text or an integer.
using SqlValue = std::variant<std::string, std::int64_t>;

// SQL text with the values of its "?" placeholders, in order.
struct SqlQuery {
  std::string sql;
  std::vector<SqlValue> args;
};

// At most this many rows answer a search.
inline constexpr int kMaxResults = 1000;

// "Tax Report" -> "tax* AND report*"; "" when no term is left.
std::string PrepareSearchQuery(std::string_view cleanQuery);
// A word the ranked query leaves out of its terms ("how", "files", ...);
// lower-case words only.
bool isStopWord(std::string_view word);
// The terms of that query without their '*': {"tax", "report"}.
std::vector<std::string> searchTerms(std::string_view cleanQuery);

// The ORDER BY clause with seven "?" placeholders (rankingClause supplies
// their values).
std::string getScoringSQL(bool weightContent, bool withRelevance);

// getScoringSQL with its values: the normalized query, the clean query, the
// normalized query four times, and the root prefix followed by "%".
SqlQuery rankingClause(bool weightContent, bool withRelevance, std::string_view cleanQuery,
                       std::string_view rootPrefix);

// MATCH value restricted to the name and folder columns.
std::string metadataMatch(std::string_view fts);
// The same MATCH value with every " AND " turned into " OR ".
std::string loosenMatch(std::string_view match);

// Extensions of a category, in table order (empty for an unknown category).
const std::vector<std::string>& categoryExtensions(const std::string& category);

// The root as a path prefix of stored paths: the slash form of `root`, or ""
// for the whole index ("all", "all drives", in any letter case).
std::string searchRootPrefix(const std::string& root);

// The rows a search may answer before any matching: the WHERE conditions of
// an intent under a root prefix. "No bound" is spelt as in QueryIntent.
struct SearchFilter {
  std::string rootPrefix;  // path prefix ("" for the whole index); matched with LIKE prefix + "%"
  enum class Kind { Any, FilesOnly, FoldersOnly };
  Kind kind = Kind::Any;   // is_dir = 0 / is_dir = 1
  std::string extension;   // "" for any
  std::string category;    // "" for any; else its extensions (categoryExtensions)
  std::int64_t minSize = -1, maxSize = -1;
  std::int64_t modifiedAfter = 0;
};
SearchFilter searchFilter(const QueryIntent& intent, std::string_view rootPrefix);

// The conditions of a filter, joined with AND (always at least the prefix
// test): "f.path LIKE ? AND f.is_dir = 0 AND ...".
SqlQuery filterClause(const SearchFilter& filter);
SqlQuery filterClause(const QueryIntent& intent, std::string_view rootPrefix);

// The statements of a search. `filter` is filterClause's answer; `match` a
// MATCH value ("" for none).
//
// The number of rows a count card reports.
SqlQuery countQuery(const SqlQuery& filter, const std::string& match);
// Ranked rows (path, is_dir, snippet) of a full-text search; the snippet of
// the content column only when `searchContent`, else ''.
SqlQuery rankedMatchQuery(const SqlQuery& filter, const std::string& match, bool searchContent,
                          std::string_view cleanQuery, std::string_view rootPrefix);
// Ranked rows whose name, stripped of '-', '_', ' ' and '.', contains
// `normalized`: the last retry when full-text matching found nothing.
SqlQuery rankedNameQuery(const SqlQuery& filter, const std::string& normalized,
                         std::string_view cleanQuery, std::string_view rootPrefix);
// Ranked rows of a search without full-text terms (filters only).
SqlQuery rankedFilterQuery(const SqlQuery& filter, std::string_view cleanQuery,
                           std::string_view rootPrefix);

// The counts of the statistics card under a root prefix: files of one
// category, folders, and every row.
SqlQuery categoryCountQuery(const std::string& category, std::string_view rootPrefix);
SqlQuery folderCountQuery(std::string_view rootPrefix);
SqlQuery totalCountQuery(std::string_view rootPrefix);

}  // namespace kestrova
