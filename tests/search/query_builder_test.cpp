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
      // Accents fold as the index folds names; other scripts still part words.
      {"naïve", "naive*"},
      {"Résumé final.pdf", "resume* AND final* AND pdf*"},
      {"ÉTÉ_2024", "ete* AND 2024*"},
      {"日本 notes", "notes*"},
      {"Straße", "stra* AND e*"},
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
// The ranking clause, run for real on an index file: what it is checked by is
// the order it gives real rows.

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
    {"/cv/Résumé.pdf", false},
    {"/cv/retry/summary.pdf", false},
    {"/docs/quarterly.txt", false},
    // Pairs that differ in one term of the clause (see EachTermDecidesAnOrder).
    {"/t1/budget.txt", false},
    {"/t1/budget2.txt", false},
    {"/t2/notes.md", false},
    {"/t2/notes.m.d", false},
    {"/t4/my(plan)", false},
    {"/t4/my(plan)x", false},
    {"/t4/my-planner.exe", false},
    {"/t7/mydrafts", true},
    {"/t7/mydrafts.exe", false},
    {"/apps/tool.lnk", false},
    {"/apps/tool.url", false},
    {"/n/.git/widget.js", false},
    {"/n/__pycache__/widget.js", false},
    {"/n/.venv/widget.js", false},
    {"/n/.github/widget.js", false},
    {"/w\\x\\y\\z.txt", false},
    {"/w/x/z2.txt", false},
    {"/m/Memo.PDF", false},
    {"/m/memo_pdf", false},
    {"/diary.txt", false},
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

// Each case differs in one term of the clause, or sets two terms against each
// other, so every term and the size of its weight shows in an order it
// decides. Expected orders, best first.
struct OrderCase {
  const char* what;
  const char* clean;
  const char* root;
  Paths order;
};

TEST_F(ScoringTest, EachTermDecidesAnOrder) {
  const OrderCase cases[] = {
      {"exact base name", "budget", "", {"/t1/budget.txt", "/t1/budget2.txt"}},
      {"exact full name", "notes.md", "", {"/t2/notes.md", "/t2/notes.m.d"}},
      {"launchable .exe", "tool", "", {"/apps/tool.exe", "/apps/tool.txt"}},
      {"launchable .lnk", "tool", "", {"/apps/tool.lnk", "/apps/tool.txt"}},
      {"launchable .url", "tool", "", {"/apps/tool.url", "/apps/tool.txt"}},
      {"launchable .app", "tool", "", {"/apps/tool.app", "/apps/tool.txt"}},
      {"normalized exact name", "my plan", "", {"/t4/my(plan)", "/t4/my(plan)x"}},
      {"name prefix", "report", "", {"/docs/reports.txt", "/docs/annual-report.txt"}},
      {"name substring", "report", "", {"/docs/annual-report.txt", "/docs/notes.txt"}},
      {"folder name substring", "drafts", "", {"/t7/mydrafts", "/t7/mydrafts.exe"}},
      {"noise: .git", "widget", "", {"/proj/a/b/c/d/widget.js", "/n/.git/widget.js"}},
      {"noise: __pycache__", "widget", "", {"/proj/a/b/c/d/widget.js", "/n/__pycache__/widget.js"}},
      {"noise: .venv", "widget", "", {"/proj/a/b/c/d/widget.js", "/n/.venv/widget.js"}},
      {"noise: node_modules", "widget", "", {"/proj/a/b/c/d/widget.js", "/proj/node_modules/widget.js"}},
      {".github is no noise folder", "widget", "", {"/n/.github/widget.js", "/proj/a/b/c/d/widget.js"}},
#ifndef _WIN32
      // A backslash is a name's own character on Linux, which the depth still
      // counts; Windows rows never hold one (they keep "/" between names).
      {"depth counts backslashes", "zzz", "", {"/w/x/z2.txt", "/w\\x\\y\\z.txt"}},
#endif
      {"under the root", "budget", "/a", {"/a/b/budget.txt", "/x/y/budget.txt"}},
      {"opens", "diary", "", {"/h2/diary.txt", "/h1/diary.txt"}},
      // Weights against each other.
      {"base name over full name", "Memo.PDF", "", {"/m/memo_pdf", "/m/Memo.PDF"}},
      {"launchable over normalized exact name", "my plan", "", {"/t4/my-planner.exe", "/t4/my(plan)"}},
      {"two opens over one level of depth", "diary", "", {"/h2/diary.txt", "/diary.txt"}},
  };
  for (const auto& c : cases) {
    Paths among(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(ranked(c.clean, c.root, among), c.order) << c.what;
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

TEST_F(ScoringTest, AWordTypedWithItsAccentsFindsTheName) {
  // Split at its accents the word would ask for "r*" and "sum*": only the
  // decoy below a "retry" folder has both.
  for (const char* clean : {"Résumé", "résumé pdf", "resume"}) {
    std::string q = PrepareSearchQuery(clean);
    Paths found = rankedMatch(metadataMatch(q), clean, false);
    ASSERT_FALSE(found.empty()) << clean;
    EXPECT_EQ(found.front(), "/cv/Résumé.pdf") << clean;
    EXPECT_EQ(std::count(found.begin(), found.end(), "/cv/retry/summary.pdf"), 0) << clean;
  }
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
