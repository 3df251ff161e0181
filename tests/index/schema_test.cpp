// Opening the index: the schema of a new file, reopening, the upgrade of a
// file written by an older version, and files that cannot be used at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "index/cache.h"
#include "index/fixture.h"

using namespace kestrova;
using namespace kestrova::testing;

namespace {

constexpr const char* kInitialized = "[CACHE DB] SQLite cache database initialized successfully.";
constexpr const char* kMigrating = "[CACHE DB] Migrating database to support file content indexing...";
constexpr const char* kRebuilt = "[CACHE DB] FTS5 content search index successfully rebuilt.";

using Rows = std::vector<std::vector<std::string>>;

Rows schemaObjects(Cache& c) {
  return query(c,
               "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
               "AND name NOT LIKE 'context_search_%' ORDER BY name");
}

// Everything a reopen could disturb: the schema text and every stored value.
Rows snapshot(Cache& c) {
  Rows all = query(c, "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY name");
  for (const char* q : {"SELECT * FROM files ORDER BY id", "SELECT * FROM cached_roots ORDER BY root",
                        "SELECT * FROM user_history ORDER BY file_path"})
    for (auto& r : query(c, q)) all.push_back(r);
  return all;
}

void rawExec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace

TEST(IndexOpen, NewFileGetsTheWholeSchemaWithoutMigration) {
  TempDir tmp;
  LogCapture cap;
  auto cache = Cache::openFile(tmp / "context.db");
  EXPECT_EQ(cap.lines(), std::vector<std::string>{kInitialized});

  EXPECT_EQ(schemaObjects(*cache), (Rows{{"table", "cached_roots"},
                                         {"table", "context_search"},
                                         {"table", "files"},
                                         {"trigger", "files_ad"},
                                         {"trigger", "files_ai"},
                                         {"trigger", "files_au"},
                                         {"index", "idx_files_directory"},
                                         {"index", "idx_files_folders"},
                                         {"index", "idx_files_norm_filename"},
                                         {"table", "user_history"}}));

  // Other parts of the program write SQL against these names and defaults.
  EXPECT_EQ(query(*cache, "SELECT name, type, ifnull(dflt_value, 'none'), \"notnull\", pk "
                          "FROM pragma_table_info('files')"),
            (Rows{{"id", "INTEGER", "none", "0", "1"},
                  {"path", "TEXT", "none", "1", "0"},
                  {"filename", "TEXT", "none", "1", "0"},
                  {"extension", "TEXT", "none", "1", "0"},
                  {"directory", "TEXT", "none", "1", "0"},
                  {"category", "TEXT", "''", "0", "0"},
                  {"priority", "TEXT", "''", "0", "0"},
                  {"file_size", "INTEGER", "0", "0", "0"},
                  {"modified_at", "INTEGER", "0", "0", "0"},
                  {"is_dir", "INTEGER", "0", "0", "0"},
                  {"content", "TEXT", "''", "0", "0"},
                  {"content_indexed_at", "INTEGER", "0", "0", "0"},
                  {"normalized_filename", "TEXT", "''", "0", "0"}}));
  // The ranking's bm25 weights and snippet() count on this column order.
  EXPECT_EQ(query(*cache, "SELECT name FROM pragma_table_info('context_search')"),
            (Rows{{"filename"}, {"extension"}, {"directory"}, {"category"}, {"priority"},
                  {"content"}}));
  // External content: the text lives once, in files.content; FTS5 keeps no copy.
  EXPECT_EQ(scalar(*cache, "SELECT count(*) FROM sqlite_master WHERE name = 'context_search_content'"),
            0);
  EXPECT_EQ(query(*cache, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  cache->Close();
}

class Triggers : public IndexTest {};

TEST_F(Triggers, KeepFullTextIndexInStepWithEveryWrite) {
  execSql(*cache,
          "INSERT INTO files (path, filename, extension, directory, category, priority, content) "
          "VALUES ('/data/alpha.txt', 'alpha.txt', 'txt', '/data/inbox', 'urgentcat', "
          "'highprio', 'quarterly figures')");
  std::int64_t id = scalar(*cache, "SELECT id FROM files WHERE path = '/data/alpha.txt'");
  for (const char* q : {"filename:alpha", "extension:txt", "directory:inbox", "category:urgentcat",
                        "priority:highprio", "content:quarterly"})
    EXPECT_EQ(match(*cache, q), std::vector<std::int64_t>{id}) << q;

  execSql(*cache, "UPDATE files SET filename = 'bravo.txt' WHERE id = " + std::to_string(id));
  EXPECT_TRUE(match(*cache, "alpha").empty());
  EXPECT_EQ(match(*cache, "bravo"), std::vector<std::int64_t>{id});

  // An update of a column the index does not hold leaves the row found by
  // every indexed value, once, and the index in agreement with the table.
  execSql(*cache, "UPDATE files SET file_size = 42, modified_at = 7 WHERE id = " + std::to_string(id));
  for (const char* q : {"filename:bravo", "extension:txt", "directory:inbox", "category:urgentcat",
                        "priority:highprio", "content:quarterly"})
    EXPECT_EQ(match(*cache, q), std::vector<std::int64_t>{id}) << q;
  EXPECT_TRUE(match(*cache, "alpha").empty());
  execSql(*cache, "INSERT INTO context_search(context_search) VALUES ('integrity-check')");

  // Each indexed column follows its own update: the old words are gone.
  execSql(*cache, "UPDATE files SET directory = '/data/outbox', content = 'annual summary' WHERE id = " +
                      std::to_string(id));
  EXPECT_TRUE(match(*cache, "inbox OR quarterly").empty());
  EXPECT_EQ(match(*cache, "directory:outbox"), std::vector<std::int64_t>{id});
  EXPECT_EQ(match(*cache, "content:summary"), std::vector<std::int64_t>{id});
  execSql(*cache, "INSERT INTO context_search(context_search) VALUES ('integrity-check')");

  // A second row with the same words is found beside the first, and only the
  // deleted one leaves the index.
  execSql(*cache,
          "INSERT INTO files (path, filename, extension, directory, content) "
          "VALUES ('/data/twin.txt', 'bravo twin.txt', 'txt', '/data/outbox', 'annual report')");
  std::int64_t twin = scalar(*cache, "SELECT id FROM files WHERE path = '/data/twin.txt'");
  EXPECT_EQ(match(*cache, "bravo"), (std::vector<std::int64_t>{id, twin}));
  execSql(*cache, "DELETE FROM files WHERE id = " + std::to_string(twin));
  EXPECT_EQ(match(*cache, "bravo"), std::vector<std::int64_t>{id});
  EXPECT_TRUE(match(*cache, "twin OR report").empty());

  // Foreign keys stay off: history may name unknown paths and outlives rows.
  execSql(*cache, "INSERT INTO user_history (file_path, access_count, last_accessed_at) "
                  "VALUES ('/nowhere/x.txt', 1, 5), ('/data/alpha.txt', 2, 6)");
  execSql(*cache, "DELETE FROM files WHERE id = " + std::to_string(id));
  EXPECT_TRUE(match(*cache, "bravo OR annual OR outbox OR txt").empty());
  EXPECT_EQ(countRows(*cache, "user_history"), 2);
  execSql(*cache, "INSERT INTO context_search(context_search) VALUES ('integrity-check')");
}

// Names without an ASCII letter or digit keep their empty normalised name,
// and rows that earlier versions gave another form get NormalizeFilename's.
TEST(IndexOpen, ReopeningChangesNothing) {
  TempDir tmp;
  Rows before;
  {
    auto cache = Cache::openFile(tmp / "context.db");
    cache->AddPaths("/data", {{"/data/Report.Final.PDF", false}, {"/data/sub", true}, {"/data/日本", true},
                              {"/data/-_-", false}, {"/data/Résumé (1).pdf", false}});
    execSql(*cache, "UPDATE files SET normalized_filename = 'résumé(1)pdf' WHERE filename = 'Résumé (1).pdf'");
    cache->Close();
    cache = Cache::openFile(tmp / "context.db");
    EXPECT_EQ(query(*cache, "SELECT filename, normalized_filename FROM files WHERE normalized_filename"
                            " IN ('', 'rsum1pdf') ORDER BY id"),
              (Rows{{"日本", ""}, {"-_-", ""}, {"Résumé (1).pdf", "rsum1pdf"}}));
    auto id = scalar(*cache, "SELECT id FROM files WHERE path = '/data/Report.Final.PDF'");
    ASSERT_TRUE(cache->UpdateFileContent(id, "budget overview", 7).ok());
    execSql(*cache, "INSERT INTO user_history VALUES ('/data/Report.Final.PDF', 3, 9)");
    before = snapshot(*cache);
    cache->Close();
  }
  LogCapture cap;
  auto cache = Cache::openFile(tmp / "context.db");
  EXPECT_EQ(cap.lines(), std::vector<std::string>{kInitialized});
  EXPECT_EQ(snapshot(*cache), before);
  EXPECT_EQ(match(*cache, "content:budget").size(), 1u);
  cache->Close();
}

// A file from before document contents were indexed: no content columns, no
// folder flag, no normalised names, and a five-column full-text table.
TEST(IndexOpen, UpgradeOfOldFileRebuildsFullTextIndexAndBackfillsNames) {
  TempDir tmp;
  std::string file = tmp / "context.db";
  rawExec(file,
          "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT UNIQUE NOT NULL, "
          " filename TEXT NOT NULL, extension TEXT NOT NULL, directory TEXT NOT NULL, "
          " category TEXT DEFAULT '', priority TEXT DEFAULT '', file_size INTEGER DEFAULT 0, "
          " modified_at INTEGER DEFAULT 0);"
          "CREATE TABLE user_history (file_path TEXT PRIMARY KEY, access_count INTEGER DEFAULT 0, "
          " last_accessed_at INTEGER);"
          "CREATE TABLE cached_roots (root TEXT PRIMARY KEY, scanned_at INTEGER NOT NULL);"
          "CREATE VIRTUAL TABLE context_search USING fts5(filename, extension, directory, "
          " category, priority, content='files', content_rowid='id');"
          "CREATE TRIGGER files_ai AFTER INSERT ON files BEGIN INSERT INTO context_search(rowid, "
          " filename, extension, directory, category, priority) VALUES (new.id, new.filename, "
          " new.extension, new.directory, new.category, new.priority); END;"
          "CREATE TRIGGER files_ad AFTER DELETE ON files BEGIN INSERT INTO "
          " context_search(context_search, rowid, filename, extension, directory, category, "
          " priority) VALUES('delete', old.id, old.filename, old.extension, old.directory, "
          " old.category, old.priority); END;"
          "CREATE TRIGGER files_au AFTER UPDATE ON files BEGIN INSERT INTO "
          " context_search(context_search, rowid, filename, extension, directory, category, "
          " priority) VALUES('delete', old.id, old.filename, old.extension, old.directory, "
          " old.category, old.priority); INSERT INTO context_search(rowid, filename, extension, "
          " directory, category, priority) VALUES (new.id, new.filename, new.extension, "
          " new.directory, new.category, new.priority); END;"
          "INSERT INTO files (path, filename, extension, directory, file_size, modified_at) VALUES "
          " ('/data/Docs/Report.Final.PDF', 'Report.Final.PDF', 'pdf', '/data/Docs', 10, 100),"
          " ('/data/My_File-b2 (copy).txt', 'My_File-b2 (copy).txt', 'txt', '/data', 20, 200),"
          " ('/data/Ünïcode.MD', 'Ünïcode.MD', 'md', '/data', 30, 300);"
          "INSERT INTO cached_roots VALUES ('/data', 77);"
          "INSERT INTO user_history VALUES ('/data/Docs/Report.Final.PDF', 4, 400);");

  std::shared_ptr<Cache> cache;
  {
    LogCapture cap;
    cache = Cache::openFile(file);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{kMigrating, kRebuilt, kInitialized}));
  }

  // Old rows keep their values, get the new columns' defaults, and the
  // normalised names NormalizeFilename gives (brackets and non-ASCII letters
  // dropped), as the ranking compares them with a normalised query.
  EXPECT_EQ(query(*cache, "SELECT path, file_size, modified_at, is_dir, content, "
                          "content_indexed_at, normalized_filename FROM files ORDER BY id"),
            (Rows{{"/data/Docs/Report.Final.PDF", "10", "100", "0", "", "0", "reportfinalpdf"},
                  {"/data/My_File-b2 (copy).txt", "20", "200", "0", "", "0", "myfileb2copytxt"},
                  {"/data/Ünïcode.MD", "30", "300", "0", "", "0", "ncodemd"}}));
  EXPECT_EQ(query(*cache, "SELECT name FROM pragma_table_info('context_search')"),
            (Rows{{"filename"}, {"extension"}, {"directory"}, {"category"}, {"priority"},
                  {"content"}}));
  EXPECT_EQ(schemaObjects(*cache).size(), 10u);

  // Every old row is in the rebuilt index.
  EXPECT_EQ(match(*cache, "directory:data"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(match(*cache, "filename:report"), std::vector<std::int64_t>{1});
  EXPECT_EQ(match(*cache, "filename:copy"), std::vector<std::int64_t>{2});
  EXPECT_EQ(match(*cache, "extension:md"), std::vector<std::int64_t>{3});
  EXPECT_TRUE(cache->HasRoot("/data"));
  // A registration from before the completion mark counts as a finished scan.
  EXPECT_TRUE(cache->GetRootState("/data").complete());
  EXPECT_EQ(cache->GetRootState("/data").checkedAt, 0);
  EXPECT_EQ(countRows(*cache, "user_history"), 1);

  // The new triggers carry the content column.
  ASSERT_TRUE(cache->UpdateFileContent(2, "migrated paragraph", 500).ok());
  EXPECT_EQ(match(*cache, "content:paragraph"), std::vector<std::int64_t>{2});
  cache->AddPaths("/data", {{"/data/fresh.txt", false}});
  EXPECT_EQ(match(*cache, "filename:fresh").size(), 1u);
  cache->Close();

  // Once upgraded, the file is current.
  LogCapture cap;
  cache = Cache::openFile(file);
  EXPECT_EQ(cap.lines(), std::vector<std::string>{kInitialized});
  EXPECT_EQ(match(*cache, "content:paragraph"), std::vector<std::int64_t>{2});
  cache->Close();
}

namespace {

// Every store operation on an unusable file fails, logs where it is meant to,
// and answers its error where it has one.
void expectOperationsFailAndLog(Cache& c) {
  LogCapture cap;
  EXPECT_FALSE(c.HasRoot("/data"));
  auto [paths, found] = c.Get("/data");
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(found);

  c.AddPath("/data", "/data/a.txt");
  EXPECT_TRUE(cap.contains("[CACHE DB ERROR] AddPath failed for /data/a.txt: "));
  c.AddPaths("/data", {{"/data/b.txt", false}});
  EXPECT_TRUE(cap.contains("[CACHE DB ERROR] Failed to start transaction in AddPaths: "));
  c.RemovePath("/data", "/data/a.txt");
  EXPECT_TRUE(cap.contains("[CACHE DB ERROR] RemovePath failed for /data/a.txt: "));
  c.Clear("/data");
  EXPECT_TRUE(cap.contains("[CACHE DB ERROR] Clear failed for root /data: "));
  EXPECT_FALSE(cap.contains("<nil>"));

  Error err = c.ClearAll();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("clear all failed: ", 0), 0u) << err.message();
  EXPECT_EQ(err.message().find("<nil>"), std::string::npos) << err.message();

  auto ctx = Context::background();
  auto enriched = c.EnrichMetadataBatch(*ctx, 10);
  EXPECT_TRUE(enriched.err);
  EXPECT_EQ(enriched.value, 0);
  auto queue = c.GetNextFilesToContentIndex(10, 1 << 20);
  EXPECT_TRUE(queue.err);
  EXPECT_TRUE(queue.value.empty());
  EXPECT_TRUE(c.UpdateFileContent(1, "text", 1));
}

// The order of lines when no statement can run: every creation fails, the
// content probe fails so the file counts as old, the upgrade fails the same
// way, and the closing line still comes.
void expectUnusableOpenLog(const std::vector<std::string>& lines, size_t first) {
  ASSERT_EQ(lines.size(), first + 19) << ::testing::PrintToString(lines);
  size_t i = first;
  for (int k = 0; k < 9; ++k, ++i) {
    EXPECT_EQ(lines[i].rfind("[CACHE DB ERROR] Failed executing schema query: CREATE ", 0), 0u)
        << lines[i];
    EXPECT_NE(lines[i].find(" | Error: "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[i++], kMigrating);
  for (int k = 0; k < 7; ++k, ++i)
    EXPECT_EQ(lines[i].rfind("[CACHE DB ERROR] Migration create error: ", 0), 0u) << lines[i];
  EXPECT_EQ(lines[i++].rfind("[CACHE DB ERROR] Failed to populate FTS5 content: ", 0), 0u);
  EXPECT_EQ(lines[i], kInitialized);
}

}  // namespace

TEST(IndexOpen, FileOfGarbageBytesLogsAndOperationsFail) {
  TempDir tmp;
  std::string file = tmp / "context.db";
  {
    std::ofstream f(file, std::ios::binary);
    for (int i = 0; i < 512; ++i) f << "not a database, just bytes ";
  }
  LogCapture cap;
  auto cache = Cache::openFile(file);
  expectUnusableOpenLog(cap.lines(), 0);
  expectOperationsFailAndLog(*cache);
  cache->Close();
}

TEST(IndexOpen, FolderThatCannotBeCreatedLogsAndOperationsFail) {
  TempDir tmp;
  std::string plain = tmp / "plain";
  writeFile(plain, 3);
#ifdef _WIN32
  const char* kVar = "APPDATA";  // %AppData%\Kestrova\context.db
  const std::string expected = plain + "\\Kestrova\\context.db";
#else
  const char* kVar = "XDG_CONFIG_HOME";
  const std::string expected = plain + "/Kestrova/context.db";
#endif
  const char* old = std::getenv(kVar);
  std::string saved = old ? old : "";
  setenv(kVar, plain.c_str(), 1);
  std::shared_ptr<Cache> cache;
  {
    LogCapture cap;
    cache = Cache::NewCache("Kestrova");
    auto lines = cap.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[WARN] Failed to create app config dir: ", 0), 0u) << lines[0];
    expectUnusableOpenLog(lines, 1);
  }
  if (old) setenv(kVar, saved.c_str(), 1);
  else unsetenv(kVar);
  EXPECT_EQ(cache->path(), expected);
  expectOperationsFailAndLog(*cache);
  cache->Close();
}

// POSIX modes; on Windows the index lives in the user's own profile, whose
// access list already keeps other accounts out.
#ifndef _WIN32
// The index holds document text: its folder is the user's alone (0700) and so
// are its files (0600), whether they are new or left open to others by an
// older version.
TEST(IndexOpen, FolderAndFilesArePrivateNewOrExisting) {
  auto modeOf = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  mode_t oldMask = ::umask(022);
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    TempDir tmp;
    std::string dir = tmp / "Kestrova";
    if (existing) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      for (const char* name : {"context.db", "context.db-wal", "context.db-shm"}) {
        std::string p = dir + "/" + name;
        std::ofstream(p) << "";
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
      }
    }
    setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    auto cache = Cache::NewCache("Kestrova");
    ASSERT_TRUE(cache->GetDB().writer()->exec("INSERT INTO cached_roots(root, scanned_at) VALUES('/x', 1)").ok());
    EXPECT_EQ(modeOf(dir), 0700);
    for (const char* name : {"context.db", "context.db-wal", "context.db-shm"})
      EXPECT_EQ(modeOf(dir + "/" + name), 0600) << name;
    cache->Close();
  }
  ::umask(oldMask);
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}
#endif
