#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "index/cache.h"
#include "search/query_builder.h"

using namespace kestrova;

namespace {

struct PrepareCase {
  const char* clean;
  const char* want;
};

TEST(PrepareSearchQuery, BuildsPrefixTerms) {
  const PrepareCase cases[] = {
      {"Tax Report", "tax* AND report*"},
      {"R&D notes", "r* AND d* AND notes*"},
      {"naïve", "na* AND ve*"},
      {"where is the", ""},
      {"???", ""},
      {"How many do I have? Show, find, get any file for a list of my docs to keep in "
       "mind. Are all files about it?",
       "docs* AND keep* AND mind* AND it*"},
      {"", ""},
      {"  report \t report\n", "report* AND report*"},  // order kept, duplicates stay
      {"list all files about Q3-budget", "q3* AND budget*"},
      {"AND OR NOT NEAR", "and* AND or* AND not* AND near*"},
      {"caf\xC3", "caf*"},  // a stray byte of broken UTF-8 never reaches a term
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareSearchQuery(c.clean), c.want) << c.clean;
}

TEST(MatchForms, MetadataAndLoosened) {
  EXPECT_EQ(metadataMatch("tax* AND report*"),
            "{filename extension directory category priority} : (tax* AND report*)");
  EXPECT_EQ(loosenMatch(metadataMatch("tax* AND report*")),
            "{filename extension directory category priority} : (tax* OR report*)");
  EXPECT_EQ(loosenMatch("a* AND b* AND c*"), "a* OR b* OR c*");
  EXPECT_EQ(loosenMatch("android* ANDx*"), "android* ANDx*");
}

// ---------------------------------------------------------------------------
// The ranking clause, run for real on an index file.

constexpr double kW1 = 1000000.0, kW2 = 900000.0, kW3 = 500000.0, kW4 = 300000.0,
                 kW5 = 100000.0, kW6 = 20000.0, kW7 = 10000.0, kW8 = -500000.0, kW10 = 5.0;

struct Row {
  const char* path;
  bool isDir;
};

const Row kRows[] = {
    {"/docs/Report.PDF", false},
    {"/docs/report", true},
    {"/docs/reports.txt", false},
    {"/docs/annual-report.txt", false},
    {"/docs/notes.txt", false},
    {"/Tools", true},
    {"/apps/Code.exe", false},
    {"/apps/run.lnk", false},
    {"/apps/site.url", false},
    {"/apps/tool.app", false},
    {"/apps/tool", true},
    {"/apps/tool.txt", false},
    {"/apps/tool.exe", false},
    {"/proj/my-report_final v2.1.txt", false},
    {"/proj/node_modules/widget.js", false},
    {"/proj/a/b/c/d/widget.js", false},
    {"/proj/.git/HEAD", false},
    {"/proj/__pycache__/mod.pyc", false},
    {"/proj/.venv/bin/python", false},
    {"/proj/.github/ci.yml", false},
    {"/odd\\name.txt", false},
    {"/a/b/c/plan.txt", false},
    {"/a/plan.txt", false},
    {"/x/y/budget.txt", false},
    {"/a/b/budget.txt", false},
    {"/h1/diary.txt", false},
    {"/h2/diary.txt", false},
    {"/r1/alpha.txt", false},
    {"/r2/alpha.txt", false},
    {"/docs/tax-2023.pdf", false},
    {"/docs/quarterly.txt", false},
};

class ScoringTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrova-scoring-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cache_ = Cache::openFile((dir_ / "context.db").string());

    std::vector<ScannedPath> batch;
    for (const auto& r : kRows) batch.push_back({r.path, r.isDir});
    cache_->AddPaths("/", batch);

    auto w = cache_->GetDB().writer();
    auto hist = w->prepare(
        "INSERT INTO user_history (file_path, access_count, last_accessed_at) VALUES (?, ?, 0)");
    ASSERT_TRUE(hist.ok()) << hist.err.str();
    for (auto [path, count] : {std::pair{"/docs/Report.PDF", 3}, {"/h2/diary.txt", 2}}) {
      hist.value.reset();
      ASSERT_TRUE(hist.value.bindAll(path, count).run().ok());
    }
    auto content = w->prepare("UPDATE files SET content = ? WHERE path = ?");
    ASSERT_TRUE(content.ok()) << content.err.str();
    for (auto [path, text] : {std::pair{"/r2/alpha.txt", "alpha"},
                              {"/docs/quarterly.txt", "tax report for the quarter"}}) {
      content.value.reset();
      ASSERT_TRUE(content.value.bindAll(text, path).run().ok());
    }
  }

  static void TearDownTestSuite() {
    cache_->Close();
    cache_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Binds the seven ranking values after `first` other parameters.
  static void bindScoring(Stmt& st, int first, const std::string& clean, const std::string& root) {
    std::string norm = NormalizeFilename(clean);
    st.bind(first + 1, norm).bind(first + 2, clean);
    for (int i = 3; i <= 6; ++i) st.bind(first + i, norm);
    st.bind(first + 7, root + "%");
  }

  // The clause's sum as a plain expression, for one row.
  static double score(const std::string& path, const std::string& clean,
                      const std::string& root = "") {
    std::string clause = getScoringSQL(false, false);
    const std::string head = "ORDER BY ", tail = " DESC";
    EXPECT_EQ(clause.rfind(head, 0), 0u);
    EXPECT_TRUE(clause.ends_with(tail));
    std::string expr = clause.substr(head.size(), clause.size() - head.size() - tail.size());
    auto r = cache_->GetDB().reader();
    auto st = r->prepare("SELECT " + expr +
                         " FROM files f LEFT JOIN user_history h ON f.path = h.file_path"
                         " WHERE f.path = ?");
    EXPECT_TRUE(st.ok()) << st.err.str();
    if (!st.ok()) return 0;
    bindScoring(st.value, 0, clean, root);
    st.value.bind(8, path);
    auto row = st.value.step();
    EXPECT_TRUE(row.ok() && row.value) << "no row for " << path << ": " << row.err.str();
    return row.ok() && row.value ? st.value.getDouble(0) : 0;
  }

  // Paths among `among`, best first, ranked by the clause without MATCH.
  static std::vector<std::string> ranked(const std::string& clean, const std::string& root,
                                         std::vector<std::string> among) {
    std::string in;
    for (size_t i = 0; i < among.size(); ++i) in += i ? ", ?" : "?";
    return collect("SELECT f.path FROM files f LEFT JOIN user_history h ON f.path = h.file_path"
                   " WHERE f.path IN (" + in + ") " + getScoringSQL(false, false),
                   among, clean, root);
  }

  // Paths matching `match`, best first, ranked with the relevance term.
  static std::vector<std::string> rankedMatch(const std::string& match, const std::string& clean,
                                              bool weightContent) {
    return collect("SELECT f.path FROM context_search JOIN files f ON f.id = context_search.rowid"
                   " LEFT JOIN user_history h ON f.path = h.file_path"
                   " WHERE context_search MATCH ? " + getScoringSQL(weightContent, true),
                   {match}, clean, "");
  }

  static std::vector<std::string> collect(const std::string& sql,
                                          const std::vector<std::string>& params,
                                          const std::string& clean, const std::string& root) {
    std::vector<std::string> out;
    auto r = cache_->GetDB().reader();
    auto st = r->prepare(sql);
    EXPECT_TRUE(st.ok()) << st.err.str() << "\n" << sql;
    if (!st.ok()) return out;
    int i = 0;
    for (const auto& p : params) st.value.bind(++i, p);
    bindScoring(st.value, i, clean, root);
    for (;;) {
      auto row = st.value.step();
      EXPECT_TRUE(row.ok()) << row.err.str() << "\n" << sql;
      if (!row.ok() || !row.value) break;
      out.push_back(st.value.getText(0));
    }
    return out;
  }

  inline static std::filesystem::path dir_;
  inline static std::shared_ptr<Cache> cache_;
};

using Paths = std::vector<std::string>;

struct TermCase {
  const char* path;
  const char* clean;
  const char* root;
  double terms;  // the sum of the conditional terms the row earns
  double depth;  // 20 / (separators + 1)
  int opens;     // access_count in user_history
};

TEST_F(ScoringTest, EachRowEarnsItsTerms) {
  const TermCase cases[] = {
      // A name with an extension: base name, prefix and substring, not the full-name terms.
      {"/docs/Report.PDF", "report", "", kW1 + kW5 + kW6 + kW10, 20.0 / 3, 3},
      // A folder is its own base name and earns every name term.
      {"/Tools", "tools", "", kW1 + kW2 + kW3 + kW4 + kW5 + kW6 + kW7 + kW10, 10.0, 0},
      {"/docs/Report.PDF", "Report.PDF", "", kW2 + kW4 + kW5 + kW6 + kW10, 20.0 / 3, 3},
      // The root term follows the bound prefix.
      {"/docs/Report.PDF", "report", "/elsewhere", kW1 + kW5 + kW6, 20.0 / 3, 3},
      {"/docs/Report.PDF", "report", "/docs", kW1 + kW5 + kW6 + kW10, 20.0 / 3, 3},
      // Hyphens, underscores, blanks and dots do not part a base name.
      {"/proj/my-report_final v2.1.txt", "my report final v2.1", "", kW1 + kW5 + kW6 + kW10,
       20.0 / 3, 0},
      {"/docs/annual-report.txt", "report", "", kW6 + kW10, 20.0 / 3, 0},
      {"/docs/reports.txt", "report", "", kW5 + kW6 + kW10, 20.0 / 3, 0},
      {"/apps/Code.exe", "code", "", kW1 + kW3 + kW5 + kW6 + kW10, 20.0 / 3, 0},
      {"/apps/run.lnk", "zzz", "", kW3 + kW10, 20.0 / 3, 0},
      {"/apps/site.url", "zzz", "", kW3 + kW10, 20.0 / 3, 0},
      {"/apps/tool.app", "zzz", "", kW3 + kW10, 20.0 / 3, 0},
      {"/apps/tool.txt", "zzz", "", kW10, 20.0 / 3, 0},
      // An empty query: prefix and substring hold for every row, term 7 for every folder.
      {"/docs/notes.txt", "", "", kW5 + kW6 + kW10, 20.0 / 3, 0},
      {"/docs/report", "", "", kW3 + kW5 + kW6 + kW7 + kW10, 20.0 / 3, 0},
      // Noise folders are whole path segments.
      {"/proj/node_modules/widget.js", "zzz", "", kW8 + kW10, 20.0 / 4, 0},
      {"/proj/.git/HEAD", "zzz", "", kW8 + kW10, 20.0 / 4, 0},
      {"/proj/__pycache__/mod.pyc", "zzz", "", kW8 + kW10, 20.0 / 4, 0},
      {"/proj/.venv/bin/python", "zzz", "", kW8 + kW10, 20.0 / 5, 0},
      {"/proj/.github/ci.yml", "zzz", "", kW10, 20.0 / 4, 0},
      // A backslash counts as a separator for the depth.
      {"/odd\\name.txt", "zzz", "", kW10, 20.0 / 3, 0},
      {"/h2/diary.txt", "zzz", "", kW10, 20.0 / 3, 2},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(score(c.path, c.clean, c.root), c.terms + c.depth + 5.0 * c.opens, 1e-9)
        << c.path << " searched as \"" << c.clean << "\" under \"" << c.root << "\"";
  }
}

TEST_F(ScoringTest, NameTiersOrderExactOverPrefixOverSubstring) {
  EXPECT_EQ(ranked("report", "",
                   {"/docs/annual-report.txt", "/docs/notes.txt", "/docs/reports.txt",
                    "/docs/report", "/docs/Report.PDF"}),
            (Paths{"/docs/report", "/docs/Report.PDF", "/docs/reports.txt",
                   "/docs/annual-report.txt", "/docs/notes.txt"}));
}

TEST_F(ScoringTest, FoldersAndLaunchableFilesComeFirst) {
  EXPECT_EQ(ranked("tool", "", {"/apps/tool.txt", "/apps/tool.exe", "/apps/tool"}),
            (Paths{"/apps/tool", "/apps/tool.exe", "/apps/tool.txt"}));
}

TEST_F(ScoringTest, NoiseFoldersSinkBelowDeeperPaths) {
  EXPECT_EQ(ranked("widget", "", {"/proj/node_modules/widget.js", "/proj/a/b/c/d/widget.js"}),
            (Paths{"/proj/a/b/c/d/widget.js", "/proj/node_modules/widget.js"}));
}

TEST_F(ScoringTest, ShallowerPathsFirst) {
  EXPECT_EQ(ranked("plan", "", {"/a/b/c/plan.txt", "/a/plan.txt"}),
            (Paths{"/a/plan.txt", "/a/b/c/plan.txt"}));
}

TEST_F(ScoringTest, RootOutweighsDepthDifference) {
  // Same depth, so only the root term tells them apart; it flips with the root.
  Paths both{"/x/y/budget.txt", "/a/b/budget.txt"};
  EXPECT_EQ(ranked("budget", "/x", both), (Paths{"/x/y/budget.txt", "/a/b/budget.txt"}));
  EXPECT_EQ(ranked("budget", "/a", both), (Paths{"/a/b/budget.txt", "/x/y/budget.txt"}));
}

TEST_F(ScoringTest, OftenOpenedFilesFirst) {
  EXPECT_EQ(ranked("diary", "", {"/h1/diary.txt", "/h2/diary.txt"}),
            (Paths{"/h2/diary.txt", "/h1/diary.txt"}));
}

TEST_F(ScoringTest, RelevanceWeighsContentOnlyWhenAsked) {
  // Both names tie on every other term; only /r2 holds the word in its text.
  std::string q = PrepareSearchQuery("alpha");
  EXPECT_EQ(rankedMatch(q, "alpha", true), (Paths{"/r2/alpha.txt", "/r1/alpha.txt"}));
  // With content weighed 0 the longer row has the weaker name hit.
  EXPECT_EQ(rankedMatch(q, "alpha", false), (Paths{"/r1/alpha.txt", "/r2/alpha.txt"}));
}

TEST_F(ScoringTest, MatchFormsRunInFts5) {
  // Tricky clean queries still give valid MATCH text in all three forms.
  for (const char* clean : {"R&D notes", "naïve", "AND OR NOT NEAR", "C++ (draft) \"v2\""}) {
    std::string q = PrepareSearchQuery(clean);
    ASSERT_FALSE(q.empty()) << clean;
    for (const std::string& m : {q, metadataMatch(q), loosenMatch(metadataMatch(q))})
      rankedMatch(m, clean, true);  // fails the test on an SQL error
  }

  std::string q = PrepareSearchQuery("tax report");
  // Names only: no single name holds both words; loosened, each name holding one is found.
  EXPECT_EQ(rankedMatch(metadataMatch(q), "tax report", false), Paths{});
  Paths loose = rankedMatch(loosenMatch(metadataMatch(q)), "tax report", false);
  std::sort(loose.begin(), loose.end());
  EXPECT_EQ(loose, (Paths{"/docs/Report.PDF", "/docs/annual-report.txt", "/docs/report",
                          "/docs/reports.txt", "/docs/tax-2023.pdf",
                          "/proj/my-report_final v2.1.txt"}));
  // All columns: the document whose text holds both words.
  EXPECT_EQ(rankedMatch(q, "tax report", true), (Paths{"/docs/quarterly.txt"}));
}

}  // namespace
