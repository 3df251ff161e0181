#include "index/cache.h"

#include <cstdlib>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "index/schema.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrova {

namespace {

// The index holds the text of the user's documents: its folder and files are
// the user's alone. An existing folder or file keeps its contents and only
// loses the other users' permissions.
void makePrivate(const std::string& path, unsigned mode) {
  auto f = platform::File::openRead(path);
  if (!f.ok()) return;  // missing: created private later, or nothing to fix
  if (auto err = f.value.setMode(mode)) logf("[WARN] Failed to make {} private: {}", path, err.str());
}

// Gives every row the normalized name NormalizeFilename gives its file name,
// where it has none (rows of an older file) or one that NormalizeFilename
// cannot give (a byte other than a-z and 0-9: what earlier versions stored
// for names without ASCII letters or digits, with brackets or letters beyond
// ASCII). Only rows whose value changes are written, so a file that is
// already right is only read: names whose normalized form is empty keep ''
// without being rewritten on every open. Failures leave the rows as they are.
void normalizeNames(Conn& c) {
  std::vector<std::pair<std::int64_t, std::string>> fix;
  {
    auto st = c.prepare(
        "SELECT id, filename, normalized_filename FROM files"
        " WHERE normalized_filename IS NULL OR normalized_filename = ''"
        " OR normalized_filename GLOB '*[^a-z0-9]*';");
    if (st.err) return;
    for (;;) {
      auto row = st.value.step();
      if (row.err || !row.value) break;
      std::string norm = NormalizeFilename(st.value.getText(1));
      if (st.value.isNull(2) || norm != st.value.getText(2)) fix.emplace_back(st.value.getInt(0), std::move(norm));
    }
  }
  if (fix.empty() || c.begin()) return;
  auto st = c.prepare("UPDATE files SET normalized_filename = ? WHERE id = ?;");
  if (st.err) {
    c.rollback();
    return;
  }
  for (const auto& [id, norm] : fix) {
    st.value.reset();
    st.value.bindAll(norm, id);
    if (st.value.run()) {
      st.value.reset();
      c.rollback();
      return;
    }
  }
  st.value.reset();
  if (c.commit()) c.rollback();
}

}  // namespace

std::shared_ptr<Cache> Cache::NewCache(const std::string& appName) {
  std::string base = platform::ConfigDir();
  std::string dir = base.empty() ? appName : joinPath(base, appName);
  if (auto err = platform::makeDirs(dir, 0700)) logf("[WARN] Failed to create app config dir: {}", err.str());
  makePrivate(dir, 0700);
  return openFile(joinPath(dir, "context.db"));
}

std::shared_ptr<Cache> Cache::openFile(const std::string& dbPath) {
  // The database file is created 0600 before SQLite opens it; SQLite gives its
  // -wal and -shm files the database file's mode when it creates them.
  if (auto f = platform::File::openWrite(dbPath, 0600); f.ok()) (void)f.value.setMode(0600);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) makePrivate(dbPath + suffix, 0600);
  auto db = Db::open(dbPath);
  if (db.err) {
    logf("[FATAL] Failed to open SQLite cache database: {}", db.err.str());
    std::exit(1);
  }
  auto cache = std::make_shared<Cache>(db.value, dbPath);
  {
    auto w = db.value->writer();
    (void)w->exec("PRAGMA journal_mode=WAL;");
    (void)w->exec("PRAGMA synchronous=NORMAL;");
  }
  cache->initDB();
  return cache;
}

void Cache::initDB() {
  auto c = db_->writer();
  for (const char* q : schema::kCreate)
    if (auto err = c->exec(q))
      logf("[CACHE DB ERROR] Failed executing schema query: {} | Error: {}", q, err.str());

  (void)c->exec("ALTER TABLE files ADD COLUMN is_dir INTEGER DEFAULT 0;");
  (void)c->exec("ALTER TABLE files ADD COLUMN normalized_filename TEXT DEFAULT '';");
  (void)c->exec(schema::kNameIndex);
  for (const char* q : schema::kCachedRootsUpgrade) (void)c->exec(q);  // fails when present
  for (const char* q : {schema::kDirectoryIndex, schema::kFolderIndex})
    if (auto err = c->exec(q))
      logf("[CACHE DB ERROR] Failed executing schema query: {} | Error: {}", q, err.str());
  normalizeNames(*c);

  bool hasContent = false;
  if (auto st = c->prepare("PRAGMA table_info(files);"); st.ok()) {
    for (;;) {
      auto row = st.value.step();
      if (row.err || !row.value) break;
      if (st.value.columnCount() >= 2 && st.value.getText(1) == "content") hasContent = true;
    }
  }

  if (!hasContent) {
    logf("[CACHE DB] Migrating database to support file content indexing...");
    for (const char* q : {"ALTER TABLE files ADD COLUMN content TEXT DEFAULT '';",
                          "ALTER TABLE files ADD COLUMN content_indexed_at INTEGER DEFAULT 0;",
                          "DROP TABLE IF EXISTS context_search;", "DROP TRIGGER IF EXISTS files_ai;",
                          "DROP TRIGGER IF EXISTS files_ad;", "DROP TRIGGER IF EXISTS files_au;"})
      (void)c->exec(q);
    for (const char* q : schema::kCreate)
      if (auto err = c->exec(q)) logf("[CACHE DB ERROR] Migration create error: {}", err.str());
    if (auto err = c->exec(
            "INSERT INTO context_search(rowid, filename, extension, directory, category, priority, "
            "content) SELECT id, filename, extension, directory, category, priority, content FROM "
            "files;"))
      logf("[CACHE DB ERROR] Failed to populate FTS5 content: {}", err.str());
    else
      logf("[CACHE DB] FTS5 content search index successfully rebuilt.");
  }
  logf("[CACHE DB] SQLite cache database initialized successfully.");
}

void Cache::Close() {
  std::unique_lock lock(mu_);
  if (db_) db_->close();
}

}  // namespace kestrova
