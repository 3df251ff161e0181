// Metadata enrichment and the content queue: the second, slow half of indexing
// that fills sizes and times from the disk and feeds document text extraction.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/timefmt.h"
#include "index/cache.h"
#include "index/fixture.h"

using namespace kestrova;
using namespace kestrova::testing;

// The enrichment examines each entry with one stat() call. To cancel exactly
// between two examinations, this binary puts its own stat() in front of the C
// library's: it forwards every call, and while a watch is armed it counts the
// calls for paths under a prefix and cancels a context at the chosen count.
namespace {
struct StatWatch {
  std::mutex mu;
  std::atomic<bool> armed = false;
  std::string prefix;
  int cancelAt = 0;
  ContextPtr ctx;
  std::vector<std::string> seen;
} g_watch;
}  // namespace

extern "C" int stat(const char* path, struct stat* buf) noexcept {
  using Fn = int (*)(const char*, struct stat*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "stat"));
  if (g_watch.armed && path) {
    std::lock_guard lock(g_watch.mu);
    if (std::string_view(path).starts_with(g_watch.prefix)) {
      g_watch.seen.emplace_back(path);
      if (static_cast<int>(g_watch.seen.size()) == g_watch.cancelAt) g_watch.ctx->cancel();
    }
  }
  return real(path, buf);
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows allRows(Cache& c) {
  return query(c, "SELECT id, path, file_size, modified_at, is_dir FROM files ORDER BY id");
}

std::set<std::string> offeredPaths(Cache& c, int limit, std::int64_t maxSize) {
  auto r = c.GetNextFilesToContentIndex(limit, maxSize);
  EXPECT_TRUE(r.ok()) << r.err.str();
  std::set<std::string> out;
  for (const auto& item : r.value) {
    out.insert(item.Path);
    EXPECT_EQ(rowOf(c, item.Path)->id, item.ID) << item.Path;
  }
  return out;
}

}  // namespace

class Enrichment : public IndexTest {};
class ContentQueue : public IndexTest {};

TEST_F(Enrichment, WritesWhatTheDiskReports) {
  std::string plain = tmp / "plain.txt";
  writeFile(plain, 123);
  setMtime(plain, 1'700'000'000);
  std::string folder = tmp / "folder";
  makeDir(folder);
  setMtime(folder, 1'650'000'000);
  std::string epoch = tmp / "epoch.txt";
  writeFile(epoch, 4);
  setMtime(epoch, 0);
  std::string before = tmp / "before-epoch.txt";
  writeFile(before, 5);
  setMtime(before, -86'400);
  std::string gone = tmp / "gone.txt";
  // Below a folder that became a file: "not a directory" names nothing.
  std::string underFile = plain + "/inner";
  // A name the system refuses to look at, even for root: longer than a name may be.
  std::string unexaminable = tmp / std::string(300, 'n');

  struct Case {
    std::string path;
    bool scannedAsDir;
    bool kept;
    std::int64_t size, mtime, isDir;
  } cases[] = {
      {plain, false, true, 123, 1'700'000'000, 0},
      {folder, true, true, statOf(folder).st_size, 1'650'000'000, 1},
      {epoch, false, true, 4, 1, 0},
      {before, false, true, 5, 1, 0},
      {gone, false, false, 0, 0, 0},
      {underFile, true, false, 0, 0, 0},
      {unexaminable, true, true, 0, -1, 0},
  };
  std::vector<ScannedPath> batch;
  for (const auto& c : cases) batch.push_back({c.path, c.scannedAsDir});
  cache->AddPaths(tmp.path(), batch);

  auto ctx = Context::background();
  auto r = cache->EnrichMetadataBatch(*ctx, 100);
  EXPECT_TRUE(r.ok()) << r.err.str();
  EXPECT_EQ(r.value, 7);  // removed and failed rows count as handled
  for (const auto& c : cases) {
    auto row = rowOf(*cache, c.path);
    ASSERT_EQ(row.has_value(), c.kept) << c.path;
    if (!row) continue;
    EXPECT_EQ(row->fileSize, c.size) << c.path;
    EXPECT_EQ(row->modifiedAt, c.mtime) << c.path;
    EXPECT_EQ(row->isDir, c.isDir) << c.path;
  }

  // Nothing is left to select; the failed row in particular is not retried.
  auto again = cache->EnrichMetadataBatch(*ctx, 100);
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.value, 0);
  EXPECT_EQ(rowOf(*cache, unexaminable)->modifiedAt, -1);

  // Nor is it ever offered for content, even once it has a size and with a
  // name (no extension) that would otherwise qualify.
  execSql(*cache, "UPDATE files SET file_size = 10 WHERE path = '" + unexaminable + "'");
  EXPECT_EQ(offeredPaths(*cache, 100, 1 << 20), (std::set<std::string>{plain, epoch, before}));
}

TEST_F(Enrichment, RemovesRowsOfVanishedEntriesBatchByBatch) {
  std::vector<ScannedPath> batch;
  for (int i = 0; i < 5; ++i) batch.push_back({tmp / ("vanished" + std::to_string(i)), i % 2 == 0});
  cache->AddPaths(tmp.path(), batch);
  auto ctx = Context::background();

  auto r = cache->EnrichMetadataBatch(*ctx, 3);
  EXPECT_TRUE(r.ok()) << r.err.str();
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(countRows(*cache, "files"), 2);

  r = cache->EnrichMetadataBatch(*ctx, 3);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(countRows(*cache, "files"), 0);
  EXPECT_TRUE(match(*cache, "vanished0 OR vanished1").empty());

  r = cache->EnrichMetadataBatch(*ctx, 3);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0);
}

TEST_F(Enrichment, CancelledBatchWritesNothing) {
  std::string files = tmp / "files";
  std::vector<ScannedPath> batch = {{files + "/missing.txt", false}};
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    writeFile(files + "/" + n, 9);
    batch.push_back({files + "/" + n, false});
  }
  cache->AddPaths(tmp.path(), batch);
  const Rows untouched = allRows(*cache);

  // Cancelled before the first examination.
  auto ctx = Context::withCancel(Context::background());
  ctx->cancel();
  auto r = cache->EnrichMetadataBatch(*ctx, 10);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.err.str(), "context canceled");
  EXPECT_EQ(allRows(*cache), untouched);

  // Cancelled during the second examination, so before the third.
  ctx = Context::withCancel(Context::background());
  {
    std::lock_guard lock(g_watch.mu);
    g_watch.prefix = files + "/";
    g_watch.cancelAt = 2;
    g_watch.ctx = ctx;
    g_watch.seen.clear();
  }
  g_watch.armed = true;
  r = cache->EnrichMetadataBatch(*ctx, 10);
  g_watch.armed = false;
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(r.err.str(), "context canceled");
  EXPECT_EQ(g_watch.seen.size(), 2u) << "the third entry must not be examined";
  EXPECT_EQ(allRows(*cache), untouched);

  // The next, uncancelled batch does the work.
  r = cache->EnrichMetadataBatch(*Context::background(), 10);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value, 4);
  EXPECT_EQ(countRows(*cache, "files"), 3);
  EXPECT_EQ(scalar(*cache, "SELECT count(*) FROM files WHERE modified_at >= 1 AND file_size = 9"), 3);
}

// Which examined rows are offered for text extraction.
TEST_F(ContentQueue, OffersOnlyEligibleDocuments) {
  constexpr std::int64_t kMax = 65536;
  std::string root = tmp / "q";
  struct Case {
    const char* rel;
    std::int64_t size;  // -1: a folder
    bool offered;
  } cases[] = {
      {"docs/exact.txt", kMax, true},
      {"docs/over.txt", kMax + 1, false},
      {"docs/empty.txt", 0, false},
      {"docs/REPORT.TXT", 10, true},
      {"docs/README", 10, true},
      {"docs/x.docx.bak", 10, false},
      {"docs/photo.png", 10, false},
      {"docs/main.cpp", 10, true},
      {"docs/paper.pdf", 10, true},
      {"docs/folder.txt", -1, false},
      {"Windows/readme.txt", 10, false},
      {"games/deep/windows/readme.txt", 10, false},
      {"u/AppData/Local/notes.md", 10, false},
      {"p/node_modules/m/index.js", 10, false},
      {"r/.git/HEAD", 10, false},
      {"r/sub/.GIT/config", 10, false},
      {"w/MyWindows/readme.txt", 10, true},
      {"w/Windows.old/readme.txt", 10, true},
      {"future/later.txt", 10, true},
  };
  std::vector<ScannedPath> batch;
  std::set<std::string> expected;
  for (const auto& c : cases) {
    std::string p = root + "/" + c.rel;
    if (c.size < 0) makeDir(p);
    else writeFile(p, static_cast<std::size_t>(c.size));
    batch.push_back({p, c.size < 0});
    if (c.offered) expected.insert(p);
  }
  std::string future = root + "/future/later.txt";
  setMtime(future, nowUnix() + 10 * 365 * 86400);
  ASSERT_LE(statOf(root + "/docs/folder.txt").st_size, kMax);  // excluded as a folder, not by size
  cache->AddPaths(root, batch);
  auto enriched = cache->EnrichMetadataBatch(*Context::background(), 1000);
  ASSERT_TRUE(enriched.ok());
  ASSERT_EQ(enriched.value, static_cast<int>(std::size(cases)));

  // A row that was never examined has time 0, whatever its size and name.
  std::string unexamined = root + "/docs/never.txt";
  writeFile(unexamined, 10);
  setMtime(unexamined, 0);
  cache->AddPath(root, unexamined);
  ASSERT_EQ(rowOf(*cache, unexamined)->modifiedAt, 0);
  ASSERT_EQ(rowOf(*cache, unexamined)->fileSize, 10);

  EXPECT_EQ(offeredPaths(*cache, 1000, kMax), expected);
  EXPECT_EQ(offeredPaths(*cache, 2, kMax).size(), 2u);

  // After a content pass only the file dated in the future stays queued.
  std::int64_t now = nowUnix();
  for (const auto& p : expected)
    ASSERT_TRUE(cache->UpdateFileContent(rowOf(*cache, p)->id, "text", now).ok());
  EXPECT_EQ(offeredPaths(*cache, 1000, kMax), std::set<std::string>{future});
  ASSERT_TRUE(cache->UpdateFileContent(rowOf(*cache, future)->id, "text", now + 1).ok());
  EXPECT_EQ(offeredPaths(*cache, 1000, kMax), std::set<std::string>{future});
}

TEST_F(ContentQueue, StoredContentIsSearchableAtOnce) {
  cache->AddPaths("/data", {{"/data/letter.docx", false}, {"/data/other.txt", false}});
  auto id = rowOf(*cache, "/data/letter.docx")->id;

  ASSERT_TRUE(cache->UpdateFileContent(id, "dear committee members", 1234).ok());
  EXPECT_EQ(match(*cache, "content:committee"), std::vector<std::int64_t>{id});
  auto row = rowOf(*cache, "/data/letter.docx");
  EXPECT_EQ(row->content, "dear committee members");
  EXPECT_EQ(row->contentIndexedAt, 1234);

  ASSERT_TRUE(cache->UpdateFileContent(id, "revised wording", 1300).ok());
  EXPECT_TRUE(match(*cache, "committee").empty());
  EXPECT_EQ(match(*cache, "content:revised"), std::vector<std::int64_t>{id});
  EXPECT_EQ(match(*cache, "filename:letter"), std::vector<std::int64_t>{id});

  // An id that no longer exists is not an error and changes nothing.
  const Rows before = query(*cache, "SELECT * FROM files ORDER BY id");
  EXPECT_TRUE(cache->UpdateFileContent(id + 100, "ghost text", 1400).ok());
  EXPECT_EQ(query(*cache, "SELECT * FROM files ORDER BY id"), before);
  EXPECT_TRUE(match(*cache, "ghost").empty());
}
