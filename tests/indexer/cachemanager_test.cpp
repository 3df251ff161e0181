// The background indexing chain on two temporary "drives" (KESTROVA_ROOTS),
// with a real index file and the real timers. Each test waits for log lines or
// events with a deadline; a whole chain takes about seven seconds (metadata
// ticks at 1.5 s, content ticks at 2 s).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "indexer/cache_manager.h"
#include "core/log.h"
#include "support/documents.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace std::chrono_literals;
using kestrova::testing::TempTree;

namespace {

struct Recorded {
  std::string name;
  ordered_json payload;
};

struct Row {
  bool found = false;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t isDir = 0;
  std::int64_t indexedAt = 0;
  std::string content;
};

template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

constexpr const char* kIdleLine =
    "[CACHE WORKER] Background content indexing complete. Background worker is now idle (0% CPU).";

class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    r1 = tree.dir("drive1");
    r2 = tree.dir("drive2");
    tree.file("drive1/a.txt", "the quokka sleeps in the shade");
    tree.file("drive1/notes/b.md", "# heading");
    // A zero byte inside the first 1024 bytes: extraction refuses it.
    tree.file("drive1/bin.txt", std::string("ab\0cd", 5) + std::string(100, 'x'));
    tree.file("drive2/d.txt", "wombat");
    ::setenv("KESTROVA_ROOTS", (r1 + ":" + r2).c_str(), 1);

    app.setEventSink([this](const std::string& n, const ordered_json& p) {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(evMu);
        events.push_back({n, p});
        hook = onEvent;
      }
      if (hook) hook(n);
    });
    app.ctx = Context::withCancel(Context::background());
    app.fileCache = Cache::openFile(tree.path("index.db"));
    mgr = std::make_shared<CacheManager>(app.ctx, app.fileCache, app.events(), app.cacheStatusSink());
  }
  void TearDown() override {
    app.ctx->cancel();
    mgr->join();
    ::unsetenv("KESTROVA_ROOTS");
  }

  // The events as short texts; a run of scanProgress events for one drive
  // counts once, since how many batches a scan reports is the scanner's affair.
  std::vector<std::string> trace() {
    std::lock_guard lock(evMu);
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string t;
      if (e.name == "cacheStatusUpdate")
        t = "status " + e.payload[0]["status"].get<std::string>() +
            (e.payload[0]["caching"].get<bool>() ? " +" : " -");
      else if (e.name == "scanProgress")
        t = "progress " + e.payload[0]["currentRoot"].get<std::string>();
      else
        t = e.name;
      if (out.empty() || out.back() != t || t.rfind("progress", 0) != 0) out.push_back(t);
    }
    return out;
  }

  size_t countLines(const std::string& line) {
    size_t n = 0;
    for (const auto& l : cap.lines()) n += l == line;
    return n;
  }
  bool waitForLines(const std::string& line, size_t n, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return countLines(line) >= n; }, timeout);
  }
  // Waits for each of `lines` and notes when it was first logged (polled every
  // few milliseconds); an empty list when one never came.
  std::vector<std::chrono::steady_clock::time_point> timesOf(const std::vector<std::string>& lines,
                                                             std::chrono::milliseconds timeout) {
    std::vector<std::chrono::steady_clock::time_point> at(lines.size());
    std::vector<bool> seen(lines.size(), false);
    size_t left = lines.size();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (left > 0) {
      auto now = std::chrono::steady_clock::now();
      if (now > deadline) return {};
      for (size_t i = 0; i < lines.size(); ++i)
        if (!seen[i] && countLines(lines[i]) > 0) {
          seen[i] = true;
          at[i] = now;
          --left;
        }
      std::this_thread::sleep_for(2ms);
    }
    return at;
  }
  // Index of the first log line equal to `line`, or -1.
  long lineIndex(const std::string& line) {
    auto lines = cap.lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line) return static_cast<long>(i);
    return -1;
  }

  Row row(const std::string& path) {
    Row r;
    auto c = app.fileCache->GetDB().reader();
    auto st = c->prepare(
        "SELECT file_size, modified_at, is_dir, content_indexed_at, content FROM files "
        "WHERE path = ?");
    EXPECT_TRUE(st.ok()) << st.err.str();
    if (!st.ok()) return r;
    st.value.bindAll(path);
    auto step = st.value.step();
    if (!step.ok() || !step.value) return r;
    r.found = true;
    r.size = st.value.getInt(0);
    r.mtime = st.value.getInt(1);
    r.isDir = st.value.getInt(2);
    r.indexedAt = st.value.getInt(3);
    r.content = st.value.getText(4);
    return r;
  }
  std::vector<std::string> column(const std::string& sql, const std::string& arg = "") {
    std::vector<std::string> out;
    auto c = app.fileCache->GetDB().reader();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.ok()) << st.err.str();
    if (!st.ok()) return out;
    if (!arg.empty()) st.value.bindAll(arg);
    for (;;) {
      auto step = st.value.step();
      if (!step.ok() || !step.value) break;
      out.push_back(st.value.getText(0));
    }
    return out;
  }
  std::vector<std::string> contentMatches(const std::string& word) {
    return column(
        "SELECT f.path FROM context_search JOIN files f ON f.id = context_search.rowid "
        "WHERE context_search MATCH ?",
        "content:" + word);
  }

  // Every fixture entry has its row, examined on disk: size and time as stat
  // answers them.
  void expectAllRowsEnriched() {
    for (const char* rel : {"drive1/a.txt", "drive1/notes/b.md", "drive1/bin.txt",
                            "drive2/d.txt", "drive1/notes", "drive1", "drive2"}) {
      std::string p = tree.path(rel);
      SCOPED_TRACE(p);
      Row r = row(p);
      ASSERT_TRUE(r.found);
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(r.isDir, S_ISDIR(st.st_mode) ? 1 : 0);
      if (!S_ISDIR(st.st_mode)) {
        EXPECT_EQ(r.size, st.st_size);
      }
      EXPECT_EQ(r.mtime, static_cast<std::int64_t>(st.st_mtim.tv_sec));
    }
    EXPECT_EQ(column("SELECT path FROM files").size(), 7u);
  }

  TempTree tree;
  std::string r1, r2;
  LogCapture cap;
  App app;
  std::shared_ptr<CacheManager> mgr;
  std::mutex evMu;
  std::vector<Recorded> events;
  std::function<void(const std::string&)> onEvent;
};

}  // namespace

TEST_F(Chain, FirstStartScansEachDriveThenFillsMetadataAndContent) {
  mgr->Start();
  ASSERT_TRUE(waitForLines(kIdleLine, 1, 15s)) << "the chain did not reach its idle state";

  EXPECT_EQ(trace(), (std::vector<std::string>{
                         "status Initializing... +", "status Scanning " + r1 + "... +",
                         "progress " + r1, "status Scanning " + r2 + "... +", "progress " + r2,
                         "status Cache is up to date. -", "cache:loaded"}));
  // The last progress of a drive carries its whole file count (files, not
  // folders), and the payload keys keep their order.
  {
    std::lock_guard lock(evMu);
    std::string last1, last2;
    for (const auto& e : events)
      if (e.name == "scanProgress")
        (e.payload[0]["currentRoot"] == r1 ? last1 : last2) = encodeJson(e.payload, {.indent = 0});
    EXPECT_EQ(last1, R"([{"filesFound":3,"currentRoot":")" + r1 + R"("}])");
    EXPECT_EQ(last2, R"([{"filesFound":1,"currentRoot":")" + r2 + R"("}])");
  }
  EXPECT_EQ(app.GetCacheStatus().status, "Cache is up to date.");
  EXPECT_FALSE(app.GetCacheStatus().caching);

  // The chain's log lines, in chain order.
  std::vector<long> order;
  for (const std::string& l :
       {std::string("[CACHE WORKER] Background worker started (scan if missing mode)."),
        "[CACHE WORKER] No cache for " + r1 + ". Performing first-time scan.",
        "[CACHE WORKER] No cache for " + r2 + ". Performing first-time scan.",
        std::string("[CACHE WORKER] Finished initial cache verification."),
        std::string("[CACHE WORKER] Starting gentle background metadata enrichment..."),
        std::string("[CACHE WORKER] Metadata enrichment complete."),
        std::string("[CACHE WORKER] Starting gentle background content indexing..."),
        std::string(kIdleLine)}) {
    order.push_back(lineIndex(l));
    EXPECT_GE(order.back(), 0) << l;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

  expectAllRowsEnriched();
  EXPECT_EQ(contentMatches("quokka"), std::vector<std::string>{tree.path("drive1/a.txt")});
  EXPECT_EQ(contentMatches("wombat"), std::vector<std::string>{tree.path("drive2/d.txt")});
  // The refused file got an empty text and a pass time, so it left the queue.
  Row bin = row(tree.path("drive1/bin.txt"));
  EXPECT_EQ(bin.content, "");
  EXPECT_GE(bin.indexedAt, bin.mtime);
  EXPECT_GT(bin.indexedAt, 0);
  auto left = app.fileCache->GetNextFilesToContentIndex(10, CacheManager::kMaxContentFileSize);
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left.value.empty());
  EXPECT_TRUE(app.fileCache->HasRoot(r1));
  EXPECT_TRUE(app.fileCache->HasRoot(r2));
}

// Document text reaches the full-text index through the chain's content task
// and the search finds the documents by a word of it.
TEST_F(Chain, PdfAndDocxTextBecomesSearchable) {
  using namespace kestrova::testing;
  std::string pdf = tree.file("drive2/field notes.pdf", makePdf({"the okapi grazes", "a narwhal on page two"}));
  std::string docx = writeDocx(tree, "drive2/minutes.docx",
                               document("<w:p><w:r><w:t>the pangolin</w:t></w:r><w:r><w:t>meeting</w:t></w:r></w:p>"));
  mgr->Start();
  ASSERT_TRUE(waitForLines(kIdleLine, 1, 20s)) << "the chain did not reach its idle state";

  EXPECT_EQ(contentMatches("okapi"), std::vector<std::string>{pdf});
  EXPECT_EQ(contentMatches("narwhal"), std::vector<std::string>{pdf});
  EXPECT_EQ(contentMatches("pangolin"), std::vector<std::string>{docx});
  EXPECT_EQ(contentMatches("meeting"), std::vector<std::string>{docx});
  EXPECT_GT(row(pdf).indexedAt, 0);
  EXPECT_GT(row(docx).indexedAt, 0);

  for (const auto& [word, path] : {std::pair{"narwhal", pdf}, {"pangolin", docx}}) {
    auto found = app.SearchFiles("", word, "", true);
    ASSERT_TRUE(found.err.ok()) << found.err.str();
    std::vector<std::string> paths;
    for (const auto& f : found.value) paths.push_back(f.path);
    EXPECT_EQ(paths, std::vector<std::string>{path}) << word;
  }
}

TEST_F(Chain, SecondStartScansNothingAndBothTasksEndAtTheirFirstTick) {
  // Both drives registered and examined already, as a finished first start leaves them.
  app.fileCache->AddPaths(r1, {{r1, true}});
  app.fileCache->AddPaths(r2, {{r2, true}});
  ASSERT_TRUE(app.fileCache->EnrichMetadataBatch(*app.ctx, 500).ok());

  mgr->Start();
  const std::string metaStart = "[CACHE WORKER] Starting gentle background metadata enrichment...";
  const std::string metaDone = "[CACHE WORKER] Metadata enrichment complete.";
  const std::string contentStart = "[CACHE WORKER] Starting gentle background content indexing...";
  auto at = timesOf({metaStart, metaDone, contentStart, kIdleLine}, 15s);
  ASSERT_EQ(at.size(), 4u) << "the chain did not reach its idle state";

  EXPECT_EQ(trace(), (std::vector<std::string>{"status Initializing... +",
                                               "status Cache is up to date. -", "cache:loaded"}));
  EXPECT_EQ(countLines("[CACHE WORKER] Cache for " + r1 + " exists. Skipping scan."), 1u);
  EXPECT_EQ(countLines("[CACHE WORKER] Cache for " + r2 + " exists. Skipping scan."), 1u);
  EXPECT_EQ(countLines("[CACHE WORKER] Metadata enrichment complete."), 1u);
  // Each task ends at its first tick: not before one period, and a whole
  // period before a second tick could have come.
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto meta = at[1] - at[0], content = at[3] - at[2];
  EXPECT_GE(meta, CacheManager::kMetadataPeriod - 20ms) << ms(meta) << " ms";
  EXPECT_LT(meta, 2 * CacheManager::kMetadataPeriod) << ms(meta) << " ms";
  EXPECT_GE(content, CacheManager::kContentPeriod - 20ms) << ms(content) << " ms";
  EXPECT_LT(content, 2 * CacheManager::kContentPeriod) << ms(content) << " ms";
  EXPECT_EQ(column("SELECT path FROM files").size(), 2u);
}

TEST_F(Chain, CancellingDuringTheFirstScanStopsTheChain) {
  onEvent = [this](const std::string& name) {
    if (name == "scanProgress") app.ctx->cancel();
  };
  mgr->RunInitialScan();  // on this thread: returns when the chain stops
  mgr->join();

  EXPECT_EQ(trace(), (std::vector<std::string>{"status Initializing... +",
                                               "status Scanning " + r1 + "... +", "progress " + r1,
                                               "status Scanner stopped. -", "cache:loaded"}));
  EXPECT_EQ(countLines("[CACHE WORKER] Shutdown requested, stopping scan."), 1u);
  EXPECT_EQ(lineIndex("[CACHE WORKER] Starting gentle background metadata enrichment..."), -1);
  EXPECT_EQ(lineIndex("[CACHE WORKER] Finished initial cache verification."), -1);
  // The first batch registered drive1 (a later start skips it); drive2 was never touched.
  EXPECT_TRUE(app.fileCache->HasRoot(r1));
  EXPECT_FALSE(app.fileCache->HasRoot(r2));
  EXPECT_TRUE(column("SELECT path FROM files WHERE path LIKE ?", r2 + "%").empty());
}

TEST_F(Chain, ForcedRescanBesideARunningChainLeavesACompleteIndex) {
  mgr->Start();
  ASSERT_TRUE(waitForLines("[CACHE WORKER] Starting gentle background metadata enrichment...", 1,
                           5s));
  size_t eventsBefore;
  {
    std::lock_guard lock(evMu);
    eventsBefore = events.size();
  }
  mgr->ForceRescan();
  // ClearAll ran before ForceRescan returned; the new chain scans again while
  // the old metadata task keeps running, and both chains run to their end.
  ASSERT_TRUE(waitForLines(kIdleLine, 2, 20s)) << "both chains should reach the idle state";

  EXPECT_EQ(countLines("[INFO] Forced rescan of all drives requested."), 1u);
  EXPECT_EQ(countLines("[CACHE WORKER] Background worker started (scan if missing mode)."), 2u);
  EXPECT_EQ(countLines("[CACHE WORKER] No cache for " + r1 + ". Performing first-time scan."), 2u);
  EXPECT_EQ(countLines("[CACHE WORKER] Starting gentle background metadata enrichment..."), 2u);
  EXPECT_EQ(countLines("[CACHE WORKER] Starting gentle background content indexing..."), 2u);
  {
    std::lock_guard lock(evMu);
    ASSERT_GT(events.size(), eventsBefore);
    EXPECT_EQ(events[eventsBefore].name, "cacheStatusUpdate");
    EXPECT_EQ(events[eventsBefore].payload[0]["status"], "Initializing...");
  }
  EXPECT_EQ(app.GetCacheStatus().status, "Cache is up to date.");

  expectAllRowsEnriched();
  EXPECT_EQ(contentMatches("quokka"), std::vector<std::string>{tree.path("drive1/a.txt")});
  EXPECT_EQ(contentMatches("wombat"), std::vector<std::string>{tree.path("drive2/d.txt")});
  auto roots = column("SELECT root FROM cached_roots ORDER BY root");
  EXPECT_EQ(roots, (std::vector<std::string>{r1, r2}));
}

// A store that fails every query: both tasks log the failure and try again at
// a later tick, without end; a shutdown cuts the pause after a failure short.
TEST_F(Chain, QueryFailuresAreRetriedAndShutdownEndsThePause) {
  {
    auto c = app.fileCache->GetDB().writer();
    ASSERT_TRUE(c->exec("DROP TABLE files").ok());
  }
  std::thread metadata([&] { mgr->StartMetadataEnrichment(); });
  std::thread content([&] { mgr->StartContentIndexing(); });
  auto startsWith = [&](const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : cap.lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  };
  const std::string metaErr = "[CACHE WORKER] Metadata enrichment error: ";
  const std::string contentErr = "[CACHE WORKER] Failed to query files for content indexing: ";
  // Metadata: ticks at 1.5 s, then a 3 s pause, then the tick that fell due
  // meanwhile; content: a tick at 2 s, then a 5 s pause.
  ASSERT_TRUE(waitUntil([&] { return startsWith(metaErr) >= 1; }, 4s));
  auto firstError = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return startsWith(metaErr) >= 2; }, 6s));
  EXPECT_GE(std::chrono::steady_clock::now() - firstError, 2800ms) << "no pause after a failure";
  // The content task's next tick (4 s) fell inside its pause.
  EXPECT_EQ(startsWith(contentErr), 1u);

  auto t0 = std::chrono::steady_clock::now();
  app.ctx->cancel();
  metadata.join();
  content.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(countLines("[CACHE WORKER] Background metadata enrichment stopped (context canceled)."),
            1u);
  EXPECT_EQ(countLines("[CACHE WORKER] Background content indexing stopped (context canceled)."),
            1u);
  EXPECT_EQ(lineIndex("[CACHE WORKER] Metadata enrichment complete."), -1);
  EXPECT_EQ(lineIndex(kIdleLine), -1);
}

// A forced rescan that lands while the first scan is still storing batches:
// the old scan re-registers its drive with its next batch, and the new chain
// must still scan that drive, or every row stored before the clear is lost.
TEST_F(Chain, ForcedRescanDuringAScanLosesNoRows) {
  for (int i = 0; i < 2600; ++i) tree.file("drive1/many/f" + std::to_string(i) + ".dat", "x");
  std::mutex mu;
  std::condition_variable cv;
  int progress = 0, progressAtForce = -1, initializing = 0;
  onEvent = [&](const std::string& name) {
    std::string status;
    if (name == "cacheStatusUpdate") {
      std::lock_guard lock(evMu);
      status = events.back().payload[0]["status"].get<std::string>();
    }
    std::unique_lock lock(mu);
    if (name == "scanProgress") {
      ++progress;
      cv.notify_all();
      if (progress == 2) {  // the root and the first 1024 entries are stored
        progressAtForce = progress;
        lock.unlock();
        mgr->ForceRescan();
      }
    } else if (status == "Initializing..." && ++initializing == 2) {
      // The new chain waits until the old scan has stored another batch.
      cv.wait_for(lock, 10s, [&] { return progressAtForce > 0 && progress > progressAtForce; });
    }
  };
  mgr->Start();
  ASSERT_TRUE(waitUntil(
      [&] {
        auto t = trace();
        return std::count(t.begin(), t.end(), "status Cache is up to date. -") >= 2;
      },
      30s));
  EXPECT_EQ(countLines("[CACHE WORKER] No cache for " + r1 + ". Performing first-time scan."), 2u);
  auto stored = column("SELECT path FROM files WHERE path LIKE ?", r1 + "/many/%");
  EXPECT_EQ(stored.size(), 2600u);
  EXPECT_TRUE(row(r1).found);
  EXPECT_TRUE(row(r1 + "/many").found);
}

// Files swapped between the metadata and the content pass: a named pipe with
// no writer and a link to a file outside the drives. Neither is read, the pass
// reaches its idle state, and shutdown then ends it at once.
TEST_F(Chain, APipeOrAnOutsideLinkSwappedInBeforeTheContentPassIsNotRead) {
  std::string outside = tree.file("outside/secret.txt", "the shadow password");
  mgr->RunInitialScan();
  ASSERT_TRUE(app.fileCache->EnrichMetadataBatch(*app.ctx, 500).ok());
  std::string a = tree.path("drive1/a.txt"), d = tree.path("drive2/d.txt");
  ASSERT_EQ(::unlink(a.c_str()), 0);
  ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
  ASSERT_EQ(::unlink(d.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), d.c_str()), 0);

  std::thread content([&] { mgr->StartContentIndexing(); });
  bool idle = waitForLines(kIdleLine, 1, 15s);
  auto t0 = std::chrono::steady_clock::now();
  app.ctx->cancel();
  if (!idle) {
    // Free a reader stuck on the pipe so the thread can be joined.
    int w = ::open(a.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  content.join();
  ASSERT_TRUE(idle) << "the content pass did not get past the swapped files";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(row(a).content, "");
  EXPECT_EQ(row(d).content, "");
  EXPECT_GT(row(d).indexedAt, 0);
  EXPECT_TRUE(contentMatches("shadow").empty());
  EXPECT_EQ(contentMatches("heading"), std::vector<std::string>{tree.path("drive1/notes/b.md")});
}
