// The in-memory engine against the reference: the ranked SQL run by SQLite.
// One generated tree of tens of thousands of rows (names with every separator,
// letter case, non-ASCII and odd bytes, tool folders, launcher extensions,
// open counts, document text, rows older files may hold) is searched both ways
// with a table of queries covering every class, filter, card and retry, under
// several active folders. A smaller tree of real files then goes through every
// kind of write the store makes, comparing the two after each.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "index/cache.h"
#include "search/engine.h"
#include "search/executor.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;

namespace {

constexpr const char* kWords[] = {
    "report", "tax",   "invoice", "alpha", "beta",  "summary", "notes",  "python", "context",
    "barcode", "photo", "readme", "main",  "index", "data",    "budget", "résumé", "naïve",
    "日本",    "test",  "a",      "re",    "x1",    "Rep",     "TAX",    "draft",  "final",
    "2024",    "v2",    "q3",     "Report", "éclair", "mix.tar", "c++",  "o'neil", "50%", "\xa9x"};
constexpr const char* kSeps[] = {"-", "_", " ", ".", "", " - "};
constexpr const char* kExts[] = {"pdf", "txt", "jpg", "PNG", "py",  "js",   "md",  "exe", "lnk",
                                 "docx", "mp3", "mp4", "zip", "",   "xlsx", "cpp", "Md",  "gz"};
constexpr const char* kFolders[] = {"Projects", "docs",   "node_modules", ".git",  "__pycache__",
                                    "Photos 2024", "src", "my_docs",      "my-docs", "Tax Reports",
                                    "archive",  "Música", "build",        "a",     "re",
                                    // A byte 0x80-0xBF right after a '/' changes how SQLite
                                    // counts the path's characters once the '/' is removed.
                                    "caf\xc3\xa9", "\xa9note"};
constexpr const char* kTexts[] = {"quarterly revenue report", "alpha beta gamma", "revenue revenue tax",
                                  "notes on the pdf", "nothing here", "Quarterly figures and revenue"};

// Every class of the search: exact names, one or two letters, prefixes, two
// words, extensions, categories, size and date filters, folders, the count
// and statistics cards, the retries (loosened and name-only), no match, text
// that is not plain ASCII, punctuation, and content searches without terms.
struct Query {
  const char* text;
  bool content = false;
};
const Query kQueries[] = {
    {"report.pdf"}, {"Tax Report"}, {"main.py"}, {"budget_2024.xlsx"}, {"résumé"}, {"naive"},
    {"a"}, {"re"}, {"x"}, {"日本"}, {"e"}, {"2"},
    {"inv"}, {"summ"}, {"phot"}, {"alp"}, {"rep"},
    {"tax report"}, {"alpha notes"}, {"final draft"}, {"data 2024"},
    {"pdf files"}, {".jpg"}, {"python notes"}, {"md files"}, {"report.PDF"}, {"javascript"},
    {"exe files"}, {"images"}, {"music"}, {"videos"}, {"code"}, {"documents tax"},
    {"larger than 5 mb"}, {"larger than 4 gb"}, {"smaller than 0"}, {"smaller than 10 kb"}, {"pdf files larger than 1 mb"},
    {"modified today"}, {"report modified this week"}, {"images smaller than 2 mb"},
    {"photos folder"}, {"folders"}, {"tax folder"},
    {"how many invoice pdf"}, {"how many pdf files"}, {"count of images"}, {"how many tax"},
    {"number of folders"}, {"how many report modified this week"},
    {"stats"}, {"summary"}, {"breakdown of files"},
    {"zzqqxx"}, {"taxreport"}, {"alpha qqqq"}, {"tax-rep"}, {"reportfinal"}, {"alpha zz yy"},
    {"c++"}, {"o'neil"}, {"50%"}, {"my_docs"}, {"report (1)"}, {"_"}, {"%"}, {"mix.tar.gz"},
    {"NOT"}, {"\"tax"}, {"the"}, {"ÉCLAIR"},
    // Content searches with terms are SQLite's; without terms, the engine's.
    {"larger than 1 mb", true}, {"images", true},
};

const char* stepName(RankedRows::Step s) {
  switch (s) {
    case RankedRows::Step::Filters: return "filters";
    case RankedRows::Step::Match: return "match";
    case RankedRows::Step::Loosened: return "loosened";
    case RankedRows::Step::NameOnly: return "name-only";
  }
  return "?";
}

// The engine's answer equals SQLite's: the same card, the same statement, the
// same rows in the same order except among rows with equal scores (a row of
// SQLite's list found by the engine has, at each place, the score of the
// engine's row there; one it did not return can only be a tie at the cut).
// Answers how many rows were compared.
std::size_t expectSameAnswer(Cache& cache, SearchEngine& engine, const SearchRequest& r) {
  const std::string where = "query \"" + r.query + "\" under \"" + r.root + "\"" +
                            (r.searchContent ? " (content)" : "");
  auto sql = rankedRows(cache, nullptr, r);
  auto mem = rankedRows(cache, &engine, r);
  EXPECT_EQ(mem.ok(), sql.ok()) << where;
  if (!mem.ok() || !sql.ok()) return 0;
  const RankedRows& a = mem.value;
  const RankedRows& b = sql.value;
  EXPECT_EQ(a.card, b.card) << where;
  if (!b.card.empty()) return 0;
  EXPECT_STREQ(stepName(a.step), stepName(b.step)) << where;
  // Without scores the answer came from SQLite, and the comparison would prove nothing.
  EXPECT_EQ(a.scores.size(), a.paths.size()) << where << ": the engine left it to SQLite";
  EXPECT_EQ(a.paths.size(), b.paths.size()) << where;
  if (a.scores.size() != a.paths.size() || a.paths.size() != b.paths.size()) return 0;
  std::unordered_map<std::string, double> score;
  for (std::size_t i = 0; i < a.paths.size(); ++i) score.emplace(a.paths[i], a.scores[i]);
  EXPECT_EQ(score.size(), a.paths.size()) << where << ": a row twice";
  for (std::size_t i = 0; i < b.paths.size(); ++i) {
    auto it = score.find(b.paths[i]);
    if (it == score.end()) {
      EXPECT_TRUE(a.paths.size() == static_cast<std::size_t>(kMaxResults) && a.scores[i] == a.scores.back())
          << where << ": SQLite's row " << i << " " << b.paths[i] << " is not the engine's";
    } else {
      EXPECT_EQ(it->second, a.scores[i])
          << where << ": row " << i << " " << b.paths[i] << " in another place (engine has "
          << a.paths[i] << ")";
    }
    if (::testing::Test::HasFailure()) return 0;
  }
  return a.paths.size();
}

void write(Conn& c, const std::string& sql) {
  auto err = c.exec(sql);
  ASSERT_FALSE(err) << err.str();
}

}  // namespace

// One generated tree for the comparison.
class EngineTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree();
    base_ = tree_->path("data");
    cache_ = Cache::openFile(tree_->path("index.db"));
    std::mt19937 rng(20261215);
    auto pick = [&](const auto& arr) { return arr[rng() % std::size(arr)]; };

    std::vector<std::string> folders{base_};
    for (int i = 0; i < 700; ++i) {
      std::string f = folders[rng() % folders.size()] + "/" + pick(kFolders);
      if (rng() % 3 == 0) f += std::to_string(rng() % 5);
      folders.push_back(f);
    }
    std::vector<ScannedPath> batch;
    for (const auto& f : folders) batch.push_back({f, true});
    for (int i = 0; i < 30000; ++i) {
      std::string name;
      const int words = 1 + static_cast<int>(rng() % 3);
      for (int w = 0; w < words; ++w) {
        if (w) name += pick(kSeps);
        std::string word = pick(kWords);
        if (rng() % 7 == 0)
          for (auto& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        name += word;
      }
      if (rng() % 40 == 0) name += " (1)";
      if (rng() % 200 == 0) name += "\xff";  // not UTF-8
      std::string ext = pick(kExts);
      if (!ext.empty()) name += "." + ext;
      batch.push_back({folders[rng() % folders.size()] + "/" + name, false});
    }
    for (std::size_t i = 0; i < batch.size(); i += 5000)
      cache_->AddPaths(base_, std::vector<ScannedPath>(batch.begin() + i,
                                                       batch.begin() + std::min(batch.size(), i + 5000)));

    // The metadata pass's values, and a few rows as older files or other
    // programs may have left them.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    {
      auto w = cache_->GetDB().writer();
      ASSERT_FALSE(w->begin());
      auto st = w->prepare("UPDATE files SET file_size = ?, modified_at = ? WHERE id = ? AND is_dir = 0");
      ASSERT_TRUE(st.ok());
      for (std::int64_t id = 1; id <= 31000; ++id) {
        st.value.reset();
        const std::int64_t size = static_cast<std::int64_t>(rng() % 4) * (rng() % (8 << 20));
        const std::int64_t age = static_cast<std::int64_t>(rng() % (60 * 86400));
        const int kind = static_cast<int>(rng() % 20);
        st.value.bindAll(size, kind == 0 ? 0 : kind == 1 ? -1 : now - age, id);
        ASSERT_FALSE(st.value.run());
      }
      st.value.reset();
      write(*w,
            "UPDATE files SET file_size = NULL WHERE id % 997 = 3;"
            "UPDATE files SET modified_at = NULL WHERE id % 991 = 5;"
            "UPDATE files SET normalized_filename = NULL WHERE id % 983 = 7;"
            "UPDATE files SET normalized_filename = 'taxreport' WHERE id % 977 = 11;"
            "UPDATE files SET category = 'Tax papers', priority = 'high' WHERE id % 971 = 13;"
            "UPDATE files SET is_dir = 2 WHERE id % 967 = 17;"
            // Values past 32 bits.
            "UPDATE files SET file_size = 5000000000 WHERE id % 961 = 19;"
            "UPDATE files SET file_size = -7 WHERE id % 959 = 29;"
            "UPDATE files SET modified_at = 4102444800 WHERE id % 953 = 23;");
      write(*w,
            "INSERT INTO files (path, filename, extension, directory, file_size, modified_at, is_dir,"
            " content_indexed_at, normalized_filename) VALUES"
            " ('" + base_ + "//odd/report.pdf', 'report.pdf', 'pdf', '" + base_ + "//odd', 5, 5, 0, 0, 'reportpdf'),"
            " ('" + base_ + "/Tax Reports/', 'Tax Reports', '', '" + base_ + "', 0, 0, 1, 0, 'taxreports'),"
            " ('" + base_ + "\\win\\tax report.PDF', 'tax report.PDF', 'pdf', '" + base_ + "\\win', 1, 1, 0, 0,"
            " 'taxreportpdf')");
      ASSERT_FALSE(w->commit());
    }

    // Open counts, including a path that is not indexed.
    std::vector<std::string> paths;
    {
      auto r = cache_->GetDB().reader();
      auto st = r->prepare("SELECT id, path FROM files ORDER BY id");
      ASSERT_TRUE(st.ok());
      while (st.value.step().value) {
        ids_.push_back(st.value.getInt(0));
        paths.push_back(st.value.getText(1));
      }
    }
    for (int i = 0; i < 300; ++i) {
      const std::string& p = paths[rng() % paths.size()];
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) ASSERT_FALSE(cache_->CountOpen(p));
    }
    ASSERT_FALSE(cache_->CountOpen(base_ + "/never/indexed.pdf"));
    // Document text.
    for (int i = 0; i < 800; ++i)
      ASSERT_FALSE(cache_->UpdateFileContent(ids_[rng() % ids_.size()], pick(kTexts), now));

    engine_ = SearchEngine::attach(cache_);
    ASSERT_TRUE(engine_);
    ASSERT_TRUE(engine_->waitReady(std::chrono::seconds(60)));
  }
  static void TearDownTestSuite() {
    if (engine_) engine_->detach();
    engine_.reset();
    if (cache_) cache_->Close();
    cache_.reset();
    delete tree_;
  }

  static std::vector<std::string> roots() {
    return {"all", base_, base_ + "/Projects", base_ + "/my_docs", base_ + "/Tax Reports", base_ + "/a",
            tree_->path("nowhere")};
  }

  static TempTree* tree_;
  static std::string base_;
  static std::shared_ptr<Cache> cache_;
  static std::shared_ptr<SearchEngine> engine_;
  static std::vector<std::int64_t> ids_;
};

TempTree* EngineTree::tree_ = nullptr;
std::string EngineTree::base_;
std::shared_ptr<Cache> EngineTree::cache_;
std::shared_ptr<SearchEngine> EngineTree::engine_;
std::vector<std::int64_t> EngineTree::ids_;

TEST_F(EngineTree, AnswersWhatSqliteAnswers) {
  ASSERT_GE(engine_->figures().rows, 30000);
  std::size_t compared = 0, full = 0;
  for (const auto& root : roots()) {
    for (const auto& q : kQueries) {
      std::size_t n = expectSameAnswer(*cache_, *engine_, SearchRequest{root, q.text, "", q.content});
      compared += n;
      full += n == static_cast<std::size_t>(kMaxResults);
      if (HasFailure()) return;
    }
  }
  // The table reaches rows, and lists cut at the limit, rather than agreeing on empty answers.
  EXPECT_GT(compared, 50000u);
  EXPECT_GT(full, 5u);
}

TEST_F(EngineTree, CardsCountFromTheTable) {
  for (const auto& root : roots()) {
    auto st = engine_->stats(searchRootPrefix(root));
    ASSERT_TRUE(st) << root;
    auto json = GetCategoryStats(cache_->GetDB(), root);
    EXPECT_EQ(json, fmt::format(R"({{"total":{},"code":{},"image":{},"document":{},"audio":{},"video":{},"folder":{}}})",
                                st->total, st->category[0], st->category[1], st->category[2],
                                st->category[3], st->category[4], st->folder))
        << root;
  }
}

// A small tree of real files through every write the store makes: the engine
// must follow each one.
TEST(EngineFollowsWrites, EveryWriteOfTheStore) {
  TempTree tree;
  const std::string base = tree.path("data");
  auto cache = Cache::openFile(tree.path("index.db"));
  std::vector<ScannedPath> scanned;
  for (const char* rel : {"Tax Report.pdf", "tax/notes.txt", "tax/old report.docx", "photos/beach.jpg",
                          "photos/report-scan.png", "src/main.py", "src/report.py"})
    scanned.push_back({tree.file("data/" + std::string(rel), "some text"), false});
  for (const char* rel : {"tax", "photos", "src"}) scanned.push_back({tree.path("data/" + std::string(rel)), true});
  cache->AddPaths(base, scanned);

  auto engine = SearchEngine::attach(cache);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->waitReady(std::chrono::seconds(30)));
  auto ctx = Context::background();

  auto same = [&](const char* step) {
    SCOPED_TRACE(step);
      for (const char* q : {"report", "tax", "re", "larger than 1 kb", "pdf files", "how many report",
                          "stats", "brandnew", "quarterly"})
      expectSameAnswer(*cache, *engine, SearchRequest{base, q, "", false});
  };
  auto engineFinds = [&](const std::string& q) {
    auto r = rankedRows(*cache, engine.get(), SearchRequest{base, q, "", false});
    return r.ok() ? r.value.paths : std::vector<std::string>{};
  };
  same("loaded");

  // The metadata pass, an added file, content, open counts.
  while (cache->EnrichMetadataBatch(*ctx, 100).value > 0) {
  }
  same("metadata");
  const std::string added = tree.file("data/brandnew report.txt", std::string(4000, 'x'));
  cache->AddPath(base, added);
  EXPECT_EQ(engineFinds("brandnew"), std::vector<std::string>{added});
  same("AddPath");
  std::int64_t id = 0;
  {
    auto r = cache->GetDB().reader();
    auto st = r->prepare("SELECT id FROM files WHERE filename = 'notes.txt'");
    ASSERT_TRUE(st.ok() && st.value.step().value);
    id = st.value.getInt(0);
  }
  ASSERT_FALSE(cache->UpdateFileContent(id, "quarterly revenue", 1));
  same("content");
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(cache->CountOpen(base + "/src/report.py"));
  EXPECT_EQ(engineFinds("report").front(), base + "/src/report.py");
  same("CountOpen");

  // Removals: one path, a root, everything; then a scan again.
  cache->RemovePath(base, added);
  EXPECT_TRUE(engineFinds("brandnew").empty());
  same("RemovePath");
  cache->Clear(base + "/photos");
  same("Clear");
  {
    // A write the store's API does not know yet, straight on the writer.
    auto w = cache->GetDB().writer();
    write(*w, "UPDATE files SET filename = 'renamed.txt', normalized_filename = 'renamedtxt',"
              " path = '" + base + "/tax/renamed.txt' WHERE id = " + std::to_string(id));
  }
  EXPECT_EQ(engineFinds("renamed"), std::vector<std::string>{base + "/tax/renamed.txt"});
  same("raw update");
  cache->Set(base, scanned);
  same("Set");
  ASSERT_FALSE(cache->ClearAll());
  EXPECT_EQ(engine->figures().rows, 0);
  same("ClearAll");
  cache->AddPaths(base, scanned);
  same("scan again");

  // A write from another connection to the same file reaches the engine by
  // a reload.
  {
    Db other(cache->path());
    auto w = other.writer();
    write(*w, "UPDATE files SET file_size = 123456 WHERE filename = 'notes.txt';"
              "INSERT OR REPLACE INTO user_history (file_path, access_count) VALUES ('" + base +
              "/photos/report-scan.png', 100);"
              "DELETE FROM files WHERE filename = 'main.py'");
  }
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto found = engineFinds("main");
    gone = engine->ready() && std::find(found.begin(), found.end(), base + "/src/main.py") == found.end();
  }
  EXPECT_TRUE(gone) << "the engine did not notice another connection's write";
  same("other writer");
  EXPECT_EQ(engineFinds("notes larger than 100 kb"), std::vector<std::string>{base + "/tax/notes.txt"});
  EXPECT_EQ(engineFinds("re").front(), base + "/photos/report-scan.png");
  // Only the changed row was read again; a commit that rewrites rows with
  // their own values (as opening the index may do) changes nothing.
  EXPECT_EQ(engine->figures().loads, 1);
  const int refreshes = engine->figures().refreshes;
  {
    Db other(cache->path());
    auto w = other.writer();
    write(*w, "UPDATE files SET filename = filename");
  }
  for (int i = 0; i < 100 && engine->figures().refreshes == refreshes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(engine->figures().refreshes, refreshes) << "the engine did not look at the other connection's commit";
  EXPECT_EQ(engine->figures().loads, 1);
  same("rewritten with the same values");
  engine->detach();
  cache->Close();
}

// Removing most rows makes the table rebuild its columns and name bytes
// without them; names that are not ASCII carry their tokens along.
TEST(EngineFollowsWrites, RebuildAfterManyRemovals) {
  TempTree tree;
  const std::string base = tree.path("data");
  auto cache = Cache::openFile(tree.path("index.db"));
  std::vector<ScannedPath> batch;
  for (int i = 0; i < 12000; ++i) {
    const char* word = i % 3 == 0 ? "résumé" : i % 3 == 1 ? "Report" : "naïve-notes";
    batch.push_back({fmt::format("{}/{}/{} {}.txt", base, i % 4 == 0 ? "keep" : "drop", word, i), false});
  }
  cache->AddPaths(base, batch);
  auto engine = SearchEngine::attach(cache);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->waitReady(std::chrono::seconds(30)));
  cache->Clear(base + "/drop");
  ASSERT_EQ(engine->figures().rows, 3000);
  for (const char* q : {"resume", "report", "naive notes", "na", "3", "txt files"})
    expectSameAnswer(*cache, *engine, SearchRequest{base, q, "", false});
  EXPECT_EQ(rankedRows(*cache, engine.get(), SearchRequest{base, "resume 1200", "", false}).value.paths,
            std::vector<std::string>{base + "/keep/résumé 1200.txt"});
  engine->detach();
  cache->Close();
}

// What a first scan leaves behind is given back in a quiet moment: the table
// that grew batch by batch loses its spare capacity and the page caches are
// emptied, and searches and writes go on as before. A writer in use is left
// alone and the release does not wait for it.
TEST(EngineFollowsWrites, ReleasingIdleMemoryKeepsTheAnswers) {
  TempTree tree;
  const std::string base = tree.path("data");
  auto cache = Cache::openFile(tree.path("index.db"));
  auto engine = SearchEngine::attach(cache);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->waitReady(std::chrono::seconds(30)));
  for (int b = 0; b < 40; ++b) {
    std::vector<ScannedPath> batch;
    for (int i = 0; i < 250; ++i)
      batch.push_back({fmt::format("{}/f{}/{} {}.{}", base, b, i % 2 ? "report" : "naïve notes", b * 250 + i,
                                   i % 3 ? "txt" : "pdf"),
                       false});
    batch.push_back({fmt::format("{}/f{}", base, b), true});
    cache->AddPaths(base, batch);
  }
  const char* queries[] = {"report", "naive notes", "re", "pdf files", "stats", "report 9999"};
  for (const char* q : queries) expectSameAnswer(*cache, *engine, SearchRequest{base, q, "", false});

  const std::size_t grown = engine->figures().bytes;
  const std::int64_t writerCache = cache->GetDB().memory().writerCacheBytes;
  {
    auto held = cache->GetDB().reader();  // a reader in use keeps its cache
    engine->releaseMemory();
    EXPECT_TRUE(cache->GetDB().releaseMemory());
  }
  EXPECT_LT(engine->figures().bytes, grown);
  EXPECT_LT(cache->GetDB().memory().writerCacheBytes, std::min<std::int64_t>(writerCache, 128 << 10));
  for (const char* q : queries) expectSameAnswer(*cache, *engine, SearchRequest{base, q, "", false});

  // Writes after the release reach the table and the index alike.
  cache->AddPath(base, base + "/f3/quarterly report.txt");
  cache->RemovePath(base, base + "/f0/report 1.txt");
  for (const char* q : queries) expectSameAnswer(*cache, *engine, SearchRequest{base, q, "", false});
  EXPECT_EQ(rankedRows(*cache, engine.get(), SearchRequest{base, "quarterly", "", false}).value.paths,
            std::vector<std::string>{base + "/f3/quarterly report.txt"});

  // While another thread holds the writer the release answers at once.
  std::promise<void> holding, done;
  std::thread writer([&] {
    auto w = cache->GetDB().writer();
    holding.set_value();
    done.get_future().wait();
  });
  holding.get_future().wait();
  EXPECT_FALSE(cache->GetDB().releaseMemory());
  done.set_value();
  writer.join();
  EXPECT_TRUE(cache->GetDB().releaseMemory());
  engine->detach();
  cache->Close();
}
