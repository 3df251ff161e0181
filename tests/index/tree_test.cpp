// Drive roots and trees: the scan's completion mark, and the whole-subtree
// writes the watcher and the reconciliation make (store, remove, move).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/cache.h"
#include "index/fixture.h"

using namespace kestrova;
using namespace kestrova::testing;

namespace {

std::vector<std::string> allPaths(Cache& c) {
  std::vector<std::string> out;
  for (auto& r : query(c, "SELECT path FROM files ORDER BY path")) out.push_back(r[0]);
  return out;
}

PathChange store(const std::string& path, bool isDir, std::int64_t size = 0, std::int64_t t = 100) {
  PathChange c;
  c.kind = PathChange::Kind::Store;
  c.path = path;
  c.isDir = isDir;
  c.size = size;
  c.modTime = t;
  return c;
}
PathChange removeTree(const std::string& path) {
  PathChange c;
  c.kind = PathChange::Kind::RemoveTree;
  c.path = path;
  return c;
}
PathChange moveTree(const std::string& from, const std::string& to) {
  PathChange c;
  c.kind = PathChange::Kind::MoveTree;
  c.path = from;
  c.to = to;
  return c;
}

}  // namespace

class Trees : public IndexTest {};

TEST_F(Trees, ScanMarkMakesAnInterruptedScanCountAsUnfinished) {
  EXPECT_FALSE(cache->GetRootState("/data").registered);
  cache->BeginRootScan("/data");
  cache->AddPaths("/data", {{"/data/a.txt", false}});
  RootState s = cache->GetRootState("/data");
  EXPECT_TRUE(s.registered);
  EXPECT_TRUE(s.scanPending);
  EXPECT_FALSE(s.complete());
  EXPECT_TRUE(cache->HasRoot("/data"));

  cache->FinishRootScan("/data", 1234);
  s = cache->GetRootState("/data");
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(s.checkedAt, 1234);
  cache->SetRootChecked("/data", 2000);
  EXPECT_EQ(cache->GetRootState("/data").checkedAt, 2000);

  // A scan begun again (a forced rescan) is pending until it finishes.
  cache->BeginRootScan("/data");
  EXPECT_FALSE(cache->GetRootState("/data").complete());
}

// Folder moves and removals reach exactly the rows at and below the folder:
// siblings whose names sort right around it ("/d/a b", "/d/a.x", "/d/ab") stay.
TEST_F(Trees, MoveAndRemoveReachExactlyTheTreeBelow) {
  const std::string bad = "/d/a/sub/caf\xe9.txt";  // not valid UTF-8
  cache->ApplyChanges({store("/d", true), store("/d/a", true), store("/d/a/x.txt", false, 5),
                       store("/d/a/sub", true), store(bad, false, 7), store("/d/a b", true),
                       store("/d/a b/y.txt", false), store("/d/a.x", false), store("/d/ab", false),
                       store("/d/A/z.txt", false), store("/d/new/old.txt", false)});

  // The target's old rows go first; the tree below moves with its values.
  ASSERT_TRUE(cache->ApplyChanges({moveTree("/d/a", "/d/new")}).ok());
  EXPECT_EQ(allPaths(*cache),
            (std::vector<std::string>{"/d", "/d/A/z.txt", "/d/a b", "/d/a b/y.txt", "/d/a.x",
                                      "/d/ab", "/d/new", "/d/new/sub", "/d/new/sub/caf\xe9.txt",
                                      "/d/new/x.txt"}));
  auto top = rowOf(*cache, "/d/new");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->filename, "new");
  EXPECT_EQ(top->directory, "/d");
  auto moved = rowOf(*cache, "/d/new/sub/caf\xe9.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->directory, "/d/new/sub");
  EXPECT_EQ(moved->fileSize, 7);
  EXPECT_EQ(rowOf(*cache, "/d/new/x.txt")->fileSize, 5);
  // The moved rows are found by their new words.
  EXPECT_EQ(match(*cache, "directory:new").size(), 3u);

  ASSERT_TRUE(cache->ApplyChanges({removeTree("/d/new")}).ok());
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/d", "/d/A/z.txt", "/d/a b",
                                                        "/d/a b/y.txt", "/d/a.x", "/d/ab"}));
  // A whole drive at "/" is removed without touching anything else's text.
  ASSERT_TRUE(cache->ApplyChanges({removeTree("/")}).ok());
  EXPECT_TRUE(allPaths(*cache).empty());
}

TEST_F(Trees, StoreWritesSizeAndTimeAndQueuesTheContentAgain) {
  cache->ApplyChanges({store("/d/doc.txt", false, 10, 0), store("/d/sub", true, 4096, 500)});
  auto doc = rowOf(*cache, "/d/doc.txt");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->fileSize, 10);
  EXPECT_EQ(doc->modifiedAt, 1);  // a time of 0 is stored as 1: not the metadata pass's queue
  ASSERT_TRUE(cache->UpdateFileContent(doc->id, "text", 900).ok());
  cache->ApplyChanges({store("/d/doc.txt", false, 12, 700)});
  doc = rowOf(*cache, "/d/doc.txt");
  EXPECT_EQ(doc->fileSize, 12);
  EXPECT_EQ(doc->modifiedAt, 700);
  EXPECT_EQ(doc->contentIndexedAt, 0);

  auto folders = cache->FoldersUnder("/d");
  ASSERT_TRUE(folders.ok());
  ASSERT_EQ(folders.value.size(), 1u);
  EXPECT_EQ(folders.value[0].path, "/d/sub");
  EXPECT_EQ(folders.value[0].modTime, 500);
  auto in = cache->EntriesIn("/d");
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.value.size(), 2u);
  EXPECT_FALSE(cache->GetEntry("/d/none").value.has_value());
}

// Stores are written together, but every change still takes effect in the
// order given: a removal between stores removes only what came before it.
TEST_F(Trees, ChangesTakeEffectInTheirOrder) {
  ASSERT_TRUE(cache->ApplyChanges({store("/e", true), store("/e/x.txt", false), removeTree("/e"),
                                   store("/e/y.txt", false), store("/e/y.txt", false, 9),
                                   moveTree("/e/y.txt", "/e/z.txt"), store("/e/w.txt", false)})
                  .ok());
  EXPECT_EQ(allPaths(*cache), (std::vector<std::string>{"/e/w.txt", "/e/z.txt"}));
  EXPECT_EQ(rowOf(*cache, "/e/z.txt")->fileSize, 9);
  EXPECT_EQ(match(*cache, "filename:z"), std::vector<std::int64_t>{rowOf(*cache, "/e/z.txt")->id});
  execSql(*cache, "INSERT INTO context_search(context_search, rank) VALUES ('integrity-check', 1)");
}

// Scanned rows carry what the walk read; rows without details wait for the
// metadata pass (time 0).
TEST_F(Trees, ScannedRowsStoreTheirDetails) {
  ScannedPath full{"/d/full.txt", false, true, 42, 1'700'000'000};
  ScannedPath bare{"/d/bare.txt", false};
  cache->AddPaths("/d", {full, bare});
  EXPECT_EQ(rowOf(*cache, "/d/full.txt")->fileSize, 42);
  EXPECT_EQ(rowOf(*cache, "/d/full.txt")->modifiedAt, 1'700'000'000);
  EXPECT_EQ(rowOf(*cache, "/d/bare.txt")->modifiedAt, 0);
}

// The first scan of an empty index stores its rows without the secondary
// indexes and builds them at its end; a process killed in between gets them
// back at its next open. Rows stored meanwhile are found the same way.
TEST_F(Trees, SecondaryIndexesAreDeferredOnlyForAnEmptyIndexAndAlwaysComeBack) {
  const std::string indexes =
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
      "('idx_files_norm_filename', 'idx_files_directory', 'idx_files_folders')";
  const std::string byName =
      "SELECT count(*) FROM files WHERE normalized_filename = 'reporttxt' AND directory = '/d'";
  ASSERT_EQ(scalar(*cache, indexes), 3);

  ASSERT_TRUE(cache->DeferIndexes());
  EXPECT_EQ(scalar(*cache, indexes), 0);
  cache->AddPaths("/d", {{"/d", true}, {"/d/report.txt", false}});
  EXPECT_EQ(scalar(*cache, byName), 1);
  // A second store (another drive's scan) finds rows and leaves the indexes alone.
  EXPECT_FALSE(cache->DeferIndexes());

  // Killed here: the next open builds them.
  cache->Close();
  cache = Cache::openFile(dbPath());
  EXPECT_EQ(scalar(*cache, indexes), 3);
  EXPECT_EQ(scalar(*cache, byName), 1);

  // Restored in the same process, over the rows stored meanwhile.
  execSql(*cache, "DELETE FROM files");
  ASSERT_TRUE(cache->DeferIndexes());
  cache->AddPaths("/d", {{"/d", true}, {"/d/report.txt", false}});
  ASSERT_TRUE(cache->RestoreIndexes().ok());
  EXPECT_EQ(scalar(*cache, indexes), 3);
  EXPECT_EQ(scalar(*cache, byName), 1);
  EXPECT_EQ(query(*cache, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_FALSE(cache->DeferIndexes());
}
