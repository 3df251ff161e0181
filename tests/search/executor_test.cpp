/*
 * Runs SearchFromCache on small trees of real files and checks what comes back: cards, order,
 * filters, retries, keyword checks, snippets and cancellation, besides the helpers that format
 * sizes, types and titles. A test creates files and folders on disk, which also queues them; a
 * commit writes the queue to the index and fills in the metadata, and only then can a search find
 * them. Searches of one test share a single slot (a flag, a cancel function and a mutex), through
 * which a newer search stops an older one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "search/executor.h"
#include "support/temp_tree.h"

using namespace kestrova;
using kestrova::testing::TempTree;

namespace {

// A small real tree, indexed with size and time filled in, as after the metadata pass.
class Executor : public ::testing::Test {
 protected:
  // The index file lies beside the data folder, not in it, so it is not part of the tree being
  // searched.
  void SetUp() override {
    cache = Cache::openFile(tree.path("index.db"));
    base = tree.dir("data");
  }

  // Creates the file at once but only queues its row, so it stays out of the index until commit().
  // The full path is returned for tests that delete the file or compare paths.
  std::string add(const std::string& rel, const std::string& content = "x") {
    std::string p = tree.file("data/" + rel, content);
    indexed.push_back({p, false});
    return p;
  }
  // Queues a folder row. Folders that merely hold a file passed to add() are not queued, so a test
  // that expects a folder among the results has to name it here.
  std::string addDir(const std::string& rel) {
    std::string p = tree.dir("data/" + rel);
    indexed.push_back({p, true});
    return p;
  }
  // The queue is emptied after the write, so a second commit adds only newer entries. Metadata is
  // then filled in batches of up to 500 until a batch reports nothing done; size and date filters
  // depend on it.
  void commit() {
    cache->AddPaths(base, indexed);
    indexed.clear();
    auto ctx = Context::background();
    while (cache->EnrichMetadataBatch(*ctx, 500).value > 0) {
    }
  }

  // An empty root stands for the data folder. The slot is built anew per call but works on the
  // fixture's own members, so two calls on different threads meet in the same slot.
  Result<std::vector<FileInfo>> search(const std::string& query, const std::string& keyword = "",
                                       bool content = false, const std::string& root = "",
                                       const ContentSearchCallback& cb = nullptr) {
    return SearchFromCache(appCtx, SearchSlot{searching, cancelSearch, mu}, *cache,
                           root.empty() ? base : root, content, query, keyword, cb);
  }

  static std::vector<std::string> names(const std::vector<FileInfo>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.name);
    return out;
  }

  TempTree tree;
  std::shared_ptr<Cache> cache;
  std::string base;
  std::vector<ScannedPath> indexed;
  ContextPtr appCtx = Context::background();
  // Shared with the searches through the slot; while one may be running, read this flag and
  // cancelSearch only under mu.
  bool searching = false;
  std::function<void()> cancelSearch;
  std::mutex mu;
};

}  // namespace

TEST(ExecutorHelpers, Formatting) {
  // Units step by 1024 and carry two decimals: 1536 / 1024 gives "1.50 KB". Below 1024, negative
  // values included, the number stays in whole bytes.
  struct SizeCase {
    std::int64_t n;
    const char* text;
  } sizes[] = {{0, "0 Bytes"},      {-5, "-5 Bytes"},       {1023, "1023 Bytes"},
               {1536, "1.50 KB"},   {1048576, "1.00 MB"},   {1073741824, "1.00 GB"},
               {5368709120, "5.00 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(formatSize(c.n), c.text) << c.n;

  // Letter case of the extension does not matter (.GO), and only the last one counts (.tar.gz
  // gives GZ). A dot in a folder name is no extension, with either kind of slash.
  struct TypeCase {
    const char* path;
    bool dir;
    const char* type;
  } types[] = {{"/a/b", true, "Folder"},          {"/a/x.GO", false, "Source Code File"},
               {"/a/x.txt", false, "Text Document"}, {"/a/x.pdf", false, "PDF Document"},
               {"/a/x.jpeg", false, "Image"},      {"/a/setup.msi", false, "Application"},
               {"/a/x.docx", false, "Word Document"}, {"/a/x.tar.gz", false, "GZ File"},
               {"/a.d/README", false, "File"},     {"C:\\a.d\\README", false, "File"}};
  for (const auto& c : types) EXPECT_EQ(getFileType(c.path, c.dir), c.type) << c.path;

  EXPECT_EQ(capitalize("image"), "Image");
  // The first letter takes two bytes in UTF-8, so changing a single byte as ASCII would not be
  // enough.
  EXPECT_EQ(capitalize("énorme"), "Énorme");
  EXPECT_EQ(capitalize(""), "");
}

TEST_F(Executor, StatisticsAndCountCards) {
  // Names longer than the six random letters of the temporary folder, so that a word of the
  // query can never match a token of the folder's own name.
  add("alpha.pdf");
  add("invoice.pdf");
  add("c.go");
  add("pic.png");
  add("song.mp3");
  addDir("folder1");
  commit();
  const std::string stats = R"({"total":6,"code":1,"image":1,"document":2,"audio":1,"video":0,"folder":1})";

  // A bare "how many folders" still gives the full statistics; with a date filter added, as in the
  // table below, it becomes a count.
  for (std::string q : {"stats", "how many", "how many folders"}) {
    auto r = search(q);
    ASSERT_TRUE(r.ok()) << r.err.str();
    ASSERT_EQ(r.value.size(), 1u) << q;
    EXPECT_EQ(r.value[0].type, "Aggregate Card:Stats");
    EXPECT_EQ(r.value[0].name, "Kestrova Breakdown Statistics");
    EXPECT_EQ(r.value[0].path, "query:" + q);
    EXPECT_EQ(r.value[0].sizeStr, stats) << q;
  }
  // "all" in any letter case means the whole index, whose total also counts the root row.
  auto all = search("stats", "", false, "ALL DRIVES");
  EXPECT_NE(all.value.at(0).sizeStr.find("\"document\":2"), std::string::npos);

  struct CountCase {
    const char* query;
    const char* title;
    std::int64_t count;
    const char* desc;
  } counts[] = {
      {"how many pdf files", "Total PDF files", 2, "Filters applied for query: how many pdf files"},
      {"how many images", "Total Image files", 1, "Filters applied for query: how many images"},
      {"how many folders modified today", "Total Folders", 1,
       "Filters applied for query: how many folders modified today"},
      {"how many invoice pdf", "Total PDF files", 1, "Matching 'invoice' with filters"},
  };
  // The card reuses the file fields: size holds the number, sizeStr its text (a count of 1 also
  // reads "files") and icon the description. For "how many invoice pdf" the extension leaves two
  // files and the word one of them.
  for (const auto& c : counts) {
    auto r = search(c.query);
    ASSERT_TRUE(r.ok()) << r.err.str();
    ASSERT_EQ(r.value.size(), 1u);
    EXPECT_EQ(r.value[0].type, "Aggregate Card:Count") << c.query;
    EXPECT_EQ(r.value[0].name, c.title) << c.query;
    EXPECT_EQ(r.value[0].size, c.count) << c.query;
    EXPECT_EQ(r.value[0].sizeStr, fmt::format("{} files", c.count));
    EXPECT_EQ(r.value[0].icon, c.desc);
  }
}

TEST_F(Executor, RankedResultsFiltersAndRetries) {
  add("docs/report.txt");
  add("docs/quarterly report.pdf");
  add("docs/reporting-tools.md");
  add("node_modules/report.js");
  add("My_Report.docx");
  add("big.bin", std::string(3 * 1024 * 1024, 'x'));
  add("alpha.txt");
  addDir("Reports");
  commit();

  auto r = search("report");
  ASSERT_TRUE(r.ok()) << r.err.str();
  auto n = names(r.value);
  // Stops the test before the indexes below could run past a short list.
  ASSERT_GE(n.size(), 4u);
  // The exact base name leads, then the boosted folder; the exact name under
  // node_modules loses its lead to the noise penalty but stays above mere substrings.
  EXPECT_EQ(n[0], "report.txt");
  EXPECT_EQ(n[1], "Reports");
  EXPECT_EQ(n[2], "report.js");
  // All rows except big.bin and alpha.txt.
  EXPECT_EQ(n.size(), 6u);

  // Filters: extension and size, and a root that is a plain text prefix.
  EXPECT_EQ(names(search("pdf report").value), std::vector<std::string>{"quarterly report.pdf"});
  EXPECT_EQ(names(search("files larger than 2mb").value), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(search("pdf photos").value.empty());
  // "/do" is no folder of the tree, yet it reaches the three files under docs.
  EXPECT_EQ(names(search("report", "", false, base + "/do").value).size(), 3u);

  // Loosened retry: "alpha zzz" has no row with both words.
  EXPECT_EQ(names(search("alpha zzz").value), std::vector<std::string>{"alpha.txt"});
  // Name-only retry: the normalized query is part of a name the full-text tokens miss.
  EXPECT_EQ(names(search("myreport").value), std::vector<std::string>{"My_Report.docx"});
  // No match at all is an empty list, not an error.
  auto none = search("qqqqqq");
  EXPECT_TRUE(none.ok());
  EXPECT_TRUE(none.value.empty());
}

TEST_F(Executor, LiveDataAndDeletedFiles) {
  std::string keep = add("keep.txt", "12345");
  std::string gone = add("gone.txt");
  commit();
  // The row stays in the index while the file is gone from disk, so the search itself has to drop
  // it.
  ASSERT_EQ(unlink(gone.c_str()), 0);
  auto r = search("txt");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].path, keep);
  EXPECT_EQ(r.value[0].size, 5);
  EXPECT_EQ(r.value[0].sizeStr, "5 Bytes");
  EXPECT_EQ(r.value[0].type, "Text Document");
  // Only the length is fixed, as the time depends on the run.
  EXPECT_EQ(r.value[0].modTimeStr.size(), 16u);
}

TEST_F(Executor, KeywordKeepsMatchingFilesThenFolders) {
  add("notes/a.txt", "nothing here");
  add("notes/b.txt", "the Secret plan");
  add("notes/c.md", "secret too");
  addDir("notes");
  addDir("notes/secret-folder");
  commit();
  // Atomic, so the count holds whichever thread the callback runs on.
  std::atomic<int> calls = 0;
  auto r = search("notes", "SECRET", false, "", [&](double, std::int64_t, int) { calls++; });
  ASSERT_TRUE(r.ok()) << r.err.str();
  auto n = names(r.value);
  // The partial sort and the indexes below need all four entries. Only a.txt is dropped: it lacks
  // the keyword, which matches in any letter case.
  ASSERT_EQ(n.size(), 4u) << ::testing::PrintToString(n);
  // Matching files first (in any order), then every folder row, unfiltered.
  std::sort(n.begin(), n.begin() + 2);
  EXPECT_EQ(n[0], "b.txt");
  EXPECT_EQ(n[1], "c.md");
  EXPECT_EQ(n[2], "notes");
  EXPECT_EQ(n[3], "secret-folder");
  EXPECT_GT(calls.load(), 0);
}

TEST_F(Executor, ContentSearchCarriesSnippets) {
  // The file on disk holds just "x", so a snippet with "budget" can only come from the text stored
  // in the index below.
  std::string p = add("letter.txt", "x");
  commit();
  // Store document text as the content pass would.
  {
    auto c = cache->GetDB().reader();
    auto st = c->prepare("SELECT id FROM files WHERE path = ?");
    st.value.bindAll(p);
    ASSERT_TRUE(st.value.step().value);
    ASSERT_TRUE(cache->UpdateFileContent(st.value.getInt(0), "dear committee the budget is approved", 1).ok());
  }
  auto off = search("budget");
  EXPECT_TRUE(off.value.empty());  // names only
  auto on = search("budget", "", true);
  ASSERT_EQ(on.value.size(), 1u);
  EXPECT_NE(on.value[0].snippet.find("<mark>budget</mark>"), std::string::npos) << on.value[0].snippet;
}

TEST_F(Executor, NewerSearchCancelsOlderAndOlderClearsTheSlot) {
  for (int i = 0; i < 12; ++i) add(fmt::format("f{}.txt", i), "needle");
  commit();

  // These promises fix the order: the first search stops in its callback, the second starts and
  // reaches its own, the first ends, and then the second goes on. Each search must report progress
  // at least once, or the waits never end.
  std::promise<void> firstInCheck, secondStarted, firstDone;
  // Shared futures, because callbacks may wait repeatedly, and the main thread waits for the first
  // search too.
  std::shared_future<void> secondStartedF = secondStarted.get_future().share();
  std::shared_future<void> firstDoneF = firstDone.get_future().share();
  std::atomic<bool> firstSignalled = false, secondSignalled = false;
  std::atomic<double> lastFirstProgress = 0;

  Result<std::vector<FileInfo>> first, second;
  std::thread a([&] {
    first = search("txt", "needle", false, "", [&](double p, std::int64_t, int) {
      lastFirstProgress = p;
      // The callback can run many times, but a promise accepts one value and throws on a second;
      // exchange lets only the first call set it.
      if (!firstSignalled.exchange(true)) firstInCheck.set_value();
      secondStartedF.wait();  // held inside the keyword check until the newer search runs
    });
    firstDone.set_value();
  });
  firstInCheck.get_future().wait();
  std::thread b([&] {
    second = search("txt", "needle", false, "", [&](double, std::int64_t, int) {
      if (!secondSignalled.exchange(true)) secondStarted.set_value();
      firstDoneF.wait();
    });
  });
  firstDoneF.wait();
  a.join();
  EXPECT_EQ(first.err.str(), "context canceled");
  // Progress short of 100 shows that the keyword check was cut off, not finished and then
  // discarded.
  EXPECT_LT(lastFirstProgress.load(), 100.0);
  {
    // The older search cleared the slot although the newer one still runs.
    std::lock_guard lock(mu);
    EXPECT_FALSE(searching);
    EXPECT_FALSE(static_cast<bool>(cancelSearch));
  }
  // The lock ended with the block above; holding mu across this join could block the second
  // search, which uses the same mutex.
  b.join();
  ASSERT_TRUE(second.ok()) << second.err.str();
  // All twelve files are found, so the older search's clearing of the slot did not cancel the
  // newer one.
  EXPECT_EQ(second.value.size(), 12u);
  std::lock_guard lock(mu);
  EXPECT_FALSE(searching);
}
