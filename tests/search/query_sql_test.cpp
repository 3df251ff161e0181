// The statements of a search carry exactly one value per "?", whatever the
// intent: the text that writes a placeholder also supplies its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "search/intent.h"
#include "search/query_builder.h"

using namespace kestrova;

namespace {

void expectBound(const SqlQuery& q, const std::string& what) {
  EXPECT_EQ(static_cast<size_t>(std::count(q.sql.begin(), q.sql.end(), '?')), q.args.size())
      << what << "\n" << q.sql;
}

}  // namespace

TEST(QuerySql, EveryPlaceholderHasItsValue) {
  constexpr std::int64_t kNow = 1765000000;
  const char* queries[] = {"report",
                           "go files larger than 1mb",
                           "images modified today",
                           "pdf files smaller than 2 kb",
                           "folders named tools",
                           "how many documents",
                           ""};
  for (const char* text : queries) {
    QueryIntent in = AnalyzeIntent(text, kNow);
    for (std::string prefix : {"", "/home/ann"}) {
      std::string what = std::string(text) + " under '" + prefix + "'";
      SqlQuery filter = filterClause(in, prefix);
      expectBound(filter, what);
      expectBound(countQuery(filter, ""), what);
      expectBound(countQuery(filter, "tax*"), what);
      for (bool content : {false, true})
        expectBound(rankedMatchQuery(filter, "tax* AND report*", content, in.CleanQuery, prefix), what);
      expectBound(rankedNameQuery(filter, "taxreport", in.CleanQuery, prefix), what);
      expectBound(rankedFilterQuery(filter, in.CleanQuery, prefix), what);
      for (const char* category : {"code", "image", "document", "audio", "video"})
        expectBound(categoryCountQuery(category, prefix), what);
      expectBound(folderCountQuery(prefix), what);
      expectBound(totalCountQuery(prefix), what);
    }
  }
}

// The ranking values sit where the clause writes their placeholders: the
// root prefix is the last one, the clean query the second.
TEST(QuerySql, RankingValuesFollowTheirPlaceholders) {
  SqlQuery r = rankingClause(false, false, "Tax Report", "/srv");
  ASSERT_EQ(r.args.size(), 7u);
  EXPECT_EQ(std::get<std::string>(r.args[0]), "taxreport");
  EXPECT_EQ(std::get<std::string>(r.args[1]), "Tax Report");
  EXPECT_EQ(std::get<std::string>(r.args[6]), "/srv%");
  // The filter's values come first in a result query, the ranking's last.
  SqlQuery q = rankedFilterQuery(filterClause(AnalyzeIntent("report", 0), "/srv"), "report", "/srv");
  ASSERT_GE(q.args.size(), 8u);
  EXPECT_EQ(std::get<std::string>(q.args.front()), "/srv%");
  EXPECT_EQ(std::get<std::string>(q.args.back()), "/srv%");
}
