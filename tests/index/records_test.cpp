// Path records: writing, reading, clearing and removing rows of `files` and
// `cached_roots`, alone and from two connections at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "index/cache.h"
#include "index/fixture.h"
#include "index/upsert.h"

using namespace kestrova;
using namespace kestrova::testing;
using namespace std::chrono_literals;

namespace {
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
std::vector<std::string> allPaths(Cache& c) {
  std::vector<std::string> out;
  for (auto& r : query(c, "SELECT path FROM files ORDER BY path")) out.push_back(r[0]);
  return out;
}
std::vector<std::string> allRoots(Cache& c) {
  std::vector<std::string> out;
  for (auto& r : query(c, "SELECT root FROM cached_roots ORDER BY root")) out.push_back(r[0]);
  return out;
}
size_t countLines(const LogCapture& cap, const std::string& fragment) {
  auto lines = cap.lines();
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}
}  // namespace

class PathRecords : public IndexTest {};

// Each derived value lands in its own column (a swapped bind would show here).
TEST_F(PathRecords, StoredRowsCarryValuesDerivedFromThePath) {
  struct Case {
    const char* path;
    const char* filename;
    const char* extension;
    const char* directory;
    const char* normalized;
    const char* stored = nullptr;  // the row's path when it differs from `path`
  } cases[] = {
#ifdef _WIN32
      // Windows rows keep "/" between names, whichever separator came in.
      {"C:\\Data\\Docs\\Report.Final.PDF", "Report.Final.PDF", "pdf", "C:/Data/Docs", "reportfinalpdf",
       "C:/Data/Docs/Report.Final.PDF"},
      {"C:\\", "\\", "", "C:/", "", "C:/"},
      {"C:/Data/sub/", "sub", "", "C:/Data", "sub"},
      {"D:/x.zip", "x.zip", "zip", "D:/", "xzip"},
#else
      {"/data/Docs/Report.Final.PDF", "Report.Final.PDF", "pdf", "/data/Docs", "reportfinalpdf"},
      {"/", "/", "", "/", ""},
      {"/data/sub/", "sub", "", "/data", "sub"},
      {"/data/a\\b.TXT", "a\\b.TXT", "txt", "/data", "abtxt"},
#endif
  };
#ifdef _WIN32
  const char* kRoot = "C:\\";
#else
  const char* kRoot = "/";
#endif
  std::vector<ScannedPath> batch;
  for (const auto& c : cases) batch.push_back({c.path, false});
  cache->AddPaths(kRoot, batch);
  for (const auto& c : cases) {
    auto row = rowOf(*cache, c.stored ? c.stored : c.path);
    ASSERT_TRUE(row) << c.path;
    EXPECT_EQ(row->filename, c.filename) << c.path;
    EXPECT_EQ(row->extension, c.extension) << c.path;
    EXPECT_EQ(row->directory, c.directory) << c.path;
    EXPECT_EQ(row->normalizedFilename, c.normalized) << c.path;
  }
}

TEST_F(PathRecords, RewritingAPathKeepsItsContentAndQueuesItAgain) {
  std::string file = tmp / "notes.txt";
  writeFile(file, 7);
  setMtime(file, 1'700'000'000);

  cache->AddPaths(tmp.path(), {{file, false}});
  auto first = rowOf(*cache, file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fileSize, 0);
  EXPECT_EQ(first->modifiedAt, 0);
  ASSERT_TRUE(cache->UpdateFileContent(first->id, "kept paragraph", 1'800'000'000).ok());

  cache->AddPath(tmp.path(), file);
  auto second = rowOf(*cache, file);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->fileSize, 7);
  EXPECT_EQ(second->modifiedAt, 1'700'000'000);
  EXPECT_EQ(second->isDir, 0);
  EXPECT_EQ(second->content, "kept paragraph");
  EXPECT_EQ(second->contentIndexedAt, 0);
  EXPECT_EQ(match(*cache, "content:paragraph"), std::vector<std::int64_t>{first->id});

  // A scan's rewrite puts size and time back to zero and takes the folder flag.
  cache->AddPaths(tmp.path(), {{file, true}});
  auto third = rowOf(*cache, file);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->fileSize, 0);
  EXPECT_EQ(third->modifiedAt, 0);
  EXPECT_EQ(third->isDir, 1);
  EXPECT_EQ(third->content, "kept paragraph");
  EXPECT_EQ(countRows(*cache, "files"), 1);
}

TEST_F(PathRecords, RowIdentityIsTheExactPathText) {
#ifdef _WIN32
  // Case makes another row; "\\" and "/" name the same one.
  cache->AddPaths("C:\\Data", {{"C:\\Data\\a.txt", false},
                                {"C:\\Data\\A.txt", false},
                                {"C:/Data/a.txt", false}});
  cache->AddPath("C:\\Data", "C:/Data/A.txt");
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"C:/Data/A.txt", "C:/Data/a.txt"}));

  cache->RemovePath("C:\\Data", "C:/DATA/a.txt");
  EXPECT_EQ(countRows(*cache, "files"), 2);
  cache->RemovePath("C:\\Data", "C:\\Data\\A.txt");
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"C:/Data/a.txt"}));
#else
  cache->AddPaths("/data", {{"/data/a.txt", false},
                            {"/data/A.txt", false},
                            {"/data/a.txt", false},
                            // On Linux a backslash is part of the name, not a separator.
                            {"/data\\a.txt", false}});
  cache->AddPath("/data", "/data/A.txt");
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/data/A.txt", "/data/a.txt", "/data\\a.txt"}));

  cache->RemovePath("/data", "/DATA/a.txt");
  EXPECT_EQ(countRows(*cache, "files"), 3);
  cache->RemovePath("/data", "/data/A.txt");
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/data/a.txt", "/data\\a.txt"}));
#endif
}

TEST_F(PathRecords, HasRootIsExactAndRegistrationKeepsTheFirstTime) {
  cache->AddPaths("/data", {});
  // A single row written into a drive (a file operation, a paste) does not
  // register it: its first scan must still run.
  cache->AddPath("/media/usb", "/media/usb/x.txt");
  EXPECT_TRUE(cache->HasRoot("/data"));
  EXPECT_FALSE(cache->HasRoot("/media/usb"));
  EXPECT_FALSE(cache->GetRootState("/media/usb").registered);
  EXPECT_EQ(allPaths(*cache), std::vector<std::string>{"/media/usb/x.txt"});
  for (const char* other : {"/data/", "/DATA", "/dat", "/data2", "", "/media"})
    EXPECT_FALSE(cache->HasRoot(other)) << other;

  execSql(*cache, "UPDATE cached_roots SET scanned_at = 5 WHERE root = '/data'");
  cache->AddPaths("/data", {{"/data/y.txt", false}});
  cache->AddPath("/data", "/data/z.txt");
  EXPECT_EQ(scalar(*cache, "SELECT scanned_at FROM cached_roots WHERE root = '/data'"), 5);
}

// Get and Clear reach a drive and what lies inside it, and nothing that only
// shares the text: a sibling /database, other letter cases, and no LIKE
// wildcards ('_' and '%' are ordinary characters of a name).
TEST_F(PathRecords, GetAndClearReachTheDriveAndBelowOnly) {
  const std::vector<std::string> paths = {"/data/a.txt", "/data", "/database/b.txt",
                                          "/DATA/c.txt", "/Data/sub/d.txt", "/other/e.txt",
                                          "/xzy/f.txt", "/x_y/g.txt", "/data/inner/h.txt",
                                          "/data0/i.txt", "/data%/j.txt"};
  std::vector<ScannedPath> batch;
  for (const auto& p : paths) batch.push_back({p, false});
  cache->AddPaths("/data", batch);
  cache->AddPaths("/data/", {});
  cache->AddPaths("/other", {});
  cache->AddPaths("/x_y", {});
  cache->AddPaths("/data/inner", {});
  cache->AddPaths("/database", {});

  auto [got, found] = cache->Get("/data");
  EXPECT_TRUE(found);
  EXPECT_EQ(sorted(got), sorted({"/data/a.txt", "/data", "/data/inner/h.txt"}));
  EXPECT_EQ(cache->Get("/x_y").first, std::vector<std::string>{"/x_y/g.txt"});
  EXPECT_EQ(cache->Get("/nope"), (std::pair<std::vector<std::string>, bool>{{}, false}));
  cache->AddPaths("/empty", {});
  EXPECT_EQ(cache->Get("/empty"), (std::pair<std::vector<std::string>, bool>{{}, true}));

  LogCapture cap;
  cache->Clear("/data");
  EXPECT_EQ(allPaths(*cache),
            (std::vector<std::string>{"/DATA/c.txt", "/Data/sub/d.txt", "/data%/j.txt", "/data0/i.txt",
                                      "/database/b.txt", "/other/e.txt", "/x_y/g.txt", "/xzy/f.txt"}));
  // The root goes with the drives inside it, whose rows went too ("/data/" is
  // /data written with a slash); a root that merely shares the text prefix stays.
  EXPECT_EQ(allRoots(*cache), (std::vector<std::string>{"/database", "/empty", "/other", "/x_y"}));
  EXPECT_FALSE(cache->HasRoot("/data"));
  cache->Clear("/x_y");
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/DATA/c.txt", "/Data/sub/d.txt", "/data%/j.txt",
                                                        "/data0/i.txt", "/database/b.txt", "/other/e.txt",
                                                        "/xzy/f.txt"}));
  // The whole-disk drive reaches every path.
  cache->Clear("/");
  EXPECT_TRUE(allPaths(*cache).empty());
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(PathRecords, ClearAllEmptiesAllThreeTables) {
  EXPECT_TRUE(cache->ClearAll().ok());  // already empty

  cache->AddPaths("/data", {{"/data/a.txt", false}, {"/data/b", true}});
  execSql(*cache, "INSERT INTO user_history VALUES ('/data/a.txt', 1, 2)");
  Error err = cache->ClearAll();
  EXPECT_TRUE(err.ok()) << err.str();
  EXPECT_EQ(countRows(*cache, "files"), 0);
  EXPECT_EQ(countRows(*cache, "cached_roots"), 0);
  EXPECT_EQ(countRows(*cache, "user_history"), 0);
  EXPECT_TRUE(match(*cache, "data").empty());
}

TEST_F(PathRecords, ClearAllReportsEachStatementsOutcomeInOrder) {
  cache->AddPaths("/data", {{"/data/a.txt", false}});
  execSql(*cache, "DROP TABLE user_history");
  Error err = cache->ClearAll();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("clear all failed: <nil> <nil> no such table", 0), 0u)
      << err.message();
  // The statements before the failing one stay done.
  EXPECT_EQ(countRows(*cache, "files"), 0);
  EXPECT_EQ(countRows(*cache, "cached_roots"), 0);
}

TEST_F(PathRecords, FailedEntryInBatchIsSkippedAndTheRestCommitted) {
  execSql(*cache, "CREATE TRIGGER reject_c BEFORE INSERT ON files WHEN new.path = '/data/c.txt' "
                  "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  LogCapture cap;
  cache->AddPaths("/data", {{"/data/a.txt", false},
                            {"/data/b", true},
                            {"/data/c.txt", false},
                            {"/data/d.txt", false},
                            {"/data/e.txt", false}});
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/data/a.txt", "/data/b", "/data/d.txt",
                                                        "/data/e.txt"}));
  EXPECT_EQ(countLines(cap, "Exec failed"), 1u);
  EXPECT_TRUE(cap.contains("[CACHE DB ERROR] Exec failed for /data/c.txt inside transaction: boom"));
  EXPECT_EQ(cap.lines().size(), 1u);
  EXPECT_TRUE(cache->HasRoot("/data"));
  EXPECT_EQ(rowOf(*cache, "/data/b")->isDir, 1);
  EXPECT_EQ(match(*cache, "filename:e").size(), 1u);
}

// A batch is stored with one statement over a staging table; the rows, their
// ids and the full-text index must come out as storing each entry with its own
// upsert does: new rows, rewrites of stored rows (whose text the update
// trigger replaces), a path twice in one batch, names that are not UTF-8.
TEST_F(PathRecords, BatchStoreEqualsOneUpsertPerEntry) {
  const std::string bad = "/data/caf\xe9 notes.txt";
  const std::vector<std::vector<ScannedPath>> batches = {
      {{"/data", true, true, 4096, 100},
       {"/data/a.txt", false, true, 5, 200},
       {"/data/sub", true},
       {"/data/sub/Report.Final.PDF", false, true, 9, 300},
       {bad, false, true, 1, 0}},
      {{"/data/a.txt", true, true, 4096, 400},  // now a folder
       {"/data/new.md", false, true, 1, 500},
       {"/data/new.md", false, true, 2, 600},
       {"/data/sub/Report.Final.PDF", false}}};

  TempDir other;
  auto oneByOne = Cache::openFile(other / "context.db");
  for (std::size_t i = 0; i < batches.size(); ++i) {
    cache->AddPaths("/data", batches[i]);
    {
      auto w = oneByOne->GetDB().writer();
      auto st = w->prepare(index_sql::kUpsertRow);
      ASSERT_TRUE(st.ok());
      for (const auto& e : batches[i]) {
        const std::int64_t mtime = e.HasDetails ? std::max<std::int64_t>(e.ModTime, 1) : 0;
        ASSERT_TRUE(index_sql::upsertRow(st.value, deriveRow(e.Path), e.HasDetails ? e.Size : 0,
                                         mtime, e.IsDir ? 1 : 0)
                        .ok());
      }
    }
    if (i == 0)  // stored text, which the rewrite keeps and re-indexes
      for (auto* c : {cache.get(), oneByOne.get()})
        ASSERT_TRUE(c->UpdateFileContent(rowOf(*c, "/data/a.txt")->id, "quarterly figures", 7).ok());
  }

  const std::string all = "SELECT * FROM files ORDER BY id";
  EXPECT_EQ(query(*cache, all).size(), 6u);
  EXPECT_EQ(query(*cache, all), query(*oneByOne, all));
  EXPECT_EQ(rowOf(*cache, bad)->filename, "caf\xe9 notes.txt");
  for (const char* q : {"filename:new", "extension:md", "directory:sub", "content:quarterly", "report",
                        "pdf", "data", "notes"})
    EXPECT_EQ(match(*cache, q), match(*oneByOne, q)) << q;
  EXPECT_EQ(match(*cache, "content:quarterly").size(), 1u);
  // The index holds exactly the table's rows, each once.
  for (auto* c : {cache.get(), oneByOne.get()})
    execSql(*c, "INSERT INTO context_search(context_search, rank) VALUES ('integrity-check', 1)");
  oneByOne->Close();
}

TEST_F(PathRecords, AddPathExaminesTheDisk) {
  std::string missing = tmp / "missing.txt";
  std::string folder = tmp / "folder";
  makeDir(folder);
  writeFile(folder + "/inner.txt", 3);
  setMtime(folder, 1'600'000'000);

  cache->AddPath(tmp.path(), missing);
  cache->AddPath(tmp.path(), folder);
  cache->AddPath(tmp.path(), folder + "/inner.txt");
  EXPECT_FALSE(cache->HasRoot(tmp.path()));  // only a scan registers a drive

  auto m = rowOf(*cache, missing);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->fileSize, 0);
  EXPECT_EQ(m->modifiedAt, 0);
  EXPECT_EQ(m->isDir, 0);

  auto f = rowOf(*cache, folder);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->isDir, 1);
  EXPECT_EQ(f->fileSize, statOf(folder).st_size);
  EXPECT_EQ(f->modifiedAt, 1'600'000'000);
  EXPECT_EQ(rowOf(*cache, folder + "/inner.txt")->fileSize, 3);

  cache->RemovePath(tmp.path(), folder);
  EXPECT_FALSE(rowOf(*cache, folder));
  EXPECT_TRUE(rowOf(*cache, folder + "/inner.txt"));
}

#ifndef _WIN32
// File names on Linux are bytes; the index must not clean or reject them.
// (Windows names are UTF-16: bytes that are not UTF-8 name no file there.)
TEST_F(PathRecords, NameWithInvalidUtf8IsStoredByteForByte) {
  const std::string name = "bad\xff\xfename.TXT";
  std::string file = tmp / name;
  writeFile(file, 5);

  cache->AddPath(tmp.path(), file);
  cache->AddPaths(tmp.path(), {{tmp / ("dir\xc3(" + std::string("x")), true}});
  auto [paths, found] = cache->Get(tmp.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(sorted(paths), sorted({file, tmp / "dir\xc3(x"}));

  auto row = rowOf(*cache, file);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->filename, name);
  EXPECT_EQ(row->extension, "txt");
  EXPECT_EQ(row->directory, tmp.path());
  EXPECT_EQ(row->normalizedFilename, "badnametxt");
  EXPECT_EQ(row->fileSize, 5);

  cache->RemovePath(tmp.path(), file);
  EXPECT_FALSE(rowOf(*cache, file));
}

#endif

// A write that meets another connection's write waits for it.
TEST_F(PathRecords, WriteWaitsForAnotherConnectionsTransaction) {
  auto other = Cache::openFile(dbPath());
  LogCapture cap;
  std::atomic<bool> done = false;
  std::thread writer;
  {
    auto w = other->GetDB().writer();
    ASSERT_TRUE(w->begin().ok());
    ASSERT_TRUE(w->exec("INSERT INTO cached_roots (root, scanned_at) VALUES ('/held', 1)").ok());
    writer = std::thread([&] {
      cache->AddPaths("/data", {{"/data/a.txt", false}});
      cache->AddPath("/data", "/data/b.txt");
      done = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done);  // still waiting for the lock
    EXPECT_TRUE(w->commit().ok());
  }
  writer.join();
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/data/a.txt", "/data/b.txt"}));
  EXPECT_TRUE(cache->HasRoot("/held"));
  EXPECT_TRUE(cap.lines().empty()) << ::testing::PrintToString(cap.lines());
  other->Close();
}

TEST_F(PathRecords, TwoStoresOnOneFileWritingAtOnceBothLand) {
  auto other = Cache::openFile(dbPath());
  LogCapture cap;
  constexpr int kBatches = 60, kPerBatch = 25;
  auto work = [&](Cache& c, const std::string& root) {
    for (int b = 0; b < kBatches; ++b) {
      std::vector<ScannedPath> batch;
      for (int i = 0; i < kPerBatch; ++i)
        batch.push_back({root + "/b" + std::to_string(b) + "/f" + std::to_string(i), false});
      c.AddPaths(root, batch);
      c.AddPath(root, root + "/single" + std::to_string(b));
    }
  };
  std::thread t1([&] { work(*cache, "/one"); });
  std::thread t2([&] { work(*other, "/two"); });
  t1.join();
  t2.join();
  EXPECT_EQ(countRows(*cache, "files"), 2 * kBatches * (kPerBatch + 1));
  EXPECT_EQ(scalar(*cache, "SELECT count(*) FROM files WHERE path LIKE '/two/%'"),
            kBatches * (kPerBatch + 1));
  EXPECT_EQ(allRoots(*cache), (std::vector<std::string>{"/one", "/two"}));
  EXPECT_EQ(scalar(*cache, "SELECT count(*) FROM context_search_docsize"),
            2 * kBatches * (kPerBatch + 1));
  EXPECT_TRUE(cap.lines().empty()) << ::testing::PrintToString(cap.lines());
  other->Close();
}
