// The full-text query and the shared ranking clause of every result query.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// "Tax Report" -> "tax* AND report*"; "" when no term is left.
std::string PrepareSearchQuery(std::string_view cleanQuery);

// The ORDER BY clause with seven "?" placeholders, bound in order to: the
// normalized query, the clean query, the normalized query four times, and the
// root prefix followed by "%".
std::string getScoringSQL(bool weightContent, bool withRelevance);

// MATCH value restricted to the name and folder columns.
std::string metadataMatch(std::string_view fts);
// The same MATCH value with every " AND " turned into " OR ".
std::string loosenMatch(std::string_view match);

}  // namespace kestrova
