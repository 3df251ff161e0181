// Drive roots and trees: the completion mark of a scan, and the writes and
// reads of the watcher and the reconciliation, which change whole subtrees in
// one transaction.
#include <algorithm>

#include "core/log.h"
#include "core/paths.h"
#include "core/timefmt.h"
#include "index/cache.h"
#include "index/schema.h"
#include "index/upsert.h"

namespace kestrova {
namespace {

using index_sql::Below;
using index_sql::below;
using index_sql::kRemoveTree;

// Paths and folders below the moved folder: the new folder's path, then the
// bytes after the old one (substr on a blob counts bytes, so names that are
// not valid UTF-8 move unchanged).
constexpr const char* kMoveBelow =
    "UPDATE files SET "
    "path = CAST(?1 || CAST(substr(CAST(path AS BLOB), ?2) AS TEXT) AS TEXT), "
    "directory = CAST(?1 || CAST(substr(CAST(directory AS BLOB), ?2) AS TEXT) AS TEXT) "
    "WHERE path >= ?3 AND path < ?4";

constexpr const char* kMoveTop =
    "UPDATE files SET path = ?, filename = ?, extension = ?, directory = ?, "
    "normalized_filename = ? WHERE path = ?";

Error runRemoveTree(Conn& c, const std::string& path) {
  auto st = c.prepare(kRemoveTree);
  if (st.err) return st.err;
  std::string slash = toSlash(path, kNativeStyle);
  Below b = below(slash);
  return st.value.bindAll(slash, b.from, b.to).run();
}

Error runMoveTree(Conn& c, const std::string& fromPath, const std::string& toPath) {
  const std::string from = toSlash(fromPath, kNativeStyle), to = toSlash(toPath, kNativeStyle);
  if (from == to) return {};
  if (auto err = runRemoveTree(c, to)) return err;
  Below b = below(from);
  {
    auto st = c.prepare(kMoveBelow);
    if (st.err) return st.err;
    // The bytes after "<from>" start at byte from.size() + 1 (substr counts from 1).
    st.value.bindAll(to, static_cast<std::int64_t>(from.size() + 1), b.from, b.to);
    if (auto err = st.value.run()) return err;
  }
  auto st = c.prepare(kMoveTop);
  if (st.err) return st.err;
  RowValues r = deriveRow(to);
  return st.value.bindAll(r.path, r.filename, r.extension, r.directory, r.normalizedFilename, from)
      .run();
}

Result<std::vector<StoredEntry>> readEntries(Stmt& st) {
  std::vector<StoredEntry> out;
  for (;;) {
    auto row = st.step();
    if (row.err) return row.err;
    if (!row.value) break;
    out.push_back({st.getText(0), st.getInt(1) != 0, st.getInt(2), st.getInt(3)});
  }
  return out;
}

}  // namespace

RootState Cache::GetRootState(const std::string& root) {
  std::shared_lock lock(mu_);
  RootState s;
  auto c = db_->reader();
  auto st = c->prepare("SELECT scan_pending, checked_at FROM cached_roots WHERE root = ?");
  if (st.err) return s;
  st.value.bindAll(root);
  auto row = st.value.step();
  if (!row.ok() || !row.value) return s;
  s.registered = true;
  s.scanPending = st.value.getInt(0) != 0;
  s.checkedAt = st.value.getInt(1);
  return s;
}

void Cache::BeginRootScan(const std::string& root) {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  auto st = c->prepare(
      "INSERT INTO cached_roots (root, scanned_at, scan_pending) VALUES (?, ?, 1) "
      "ON CONFLICT(root) DO UPDATE SET scan_pending = 1");
  Error err = st.err ? st.err : st.value.bindAll(root, nowUnix()).run();
  if (err) logf("[CACHE DB ERROR] Could not mark the scan of {} as started: {}", root, err.str());
}

void Cache::FinishRootScan(const std::string& root, std::int64_t startedAt) {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  auto st = c->prepare("UPDATE cached_roots SET scan_pending = 0, checked_at = ? WHERE root = ?");
  Error err = st.err ? st.err : st.value.bindAll(startedAt, root).run();
  if (err) logf("[CACHE DB ERROR] Could not mark the scan of {} as complete: {}", root, err.str());
}

bool Cache::DeferIndexes() {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  {
    auto st = c->prepare("SELECT 1 FROM files LIMIT 1");
    if (st.err) return false;
    auto row = st.value.step();
    if (!row.ok() || row.value) return false;
  }
  std::string drop;
  for (const char* name : schema::kSecondaryIndexNames) drop += fmt::format("DROP INDEX IF EXISTS {};", name);
  if (auto err = c->exec("BEGIN IMMEDIATE;" + drop + "COMMIT;")) {
    c->rollback();
    logf("[CACHE DB ERROR] Could not defer the secondary indexes: {}", err.str());
    return false;
  }
  return true;
}

Error Cache::RestoreIndexes() {
  std::unique_lock lock(mu_);
  auto w = db_->writer();  // no other write of this handle meanwhile
  // Each index is built from one sort of every row. The writer keeps its
  // temporary storage in memory (index/db.cpp), where that sort would take
  // tens of megabytes that the process then keeps; a connection of its own
  // sorts through temporary files within a small cache instead.
  Conn side(db_->path(), false);
  Conn& c = side.broken() ? *w : side;
  if (&c == &side) (void)side.exec("PRAGMA temp_store=FILE; PRAGMA cache_size=-8192;");
  Error first;
  for (const char* q : schema::kSecondaryIndexes)
    if (auto err = c.exec(q)) {
      logf("[CACHE DB ERROR] Failed executing schema query: {} | Error: {}", q, err.str());
      if (first.ok()) first = err;
    }
  return first;
}

void Cache::SetRootChecked(const std::string& root, std::int64_t startedAt) {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  auto st = c->prepare("UPDATE cached_roots SET checked_at = ? WHERE root = ?");
  Error err = st.err ? st.err : st.value.bindAll(startedAt, root).run();
  if (err) logf("[CACHE DB ERROR] Could not record the check of {}: {}", root, err.str());
}

Error Cache::ApplyChanges(const std::vector<PathChange>& changes) {
  if (changes.empty()) return {};
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  if (auto err = c->begin()) return err;
  // Consecutive stores go together in one statement (a burst of creates, a
  // folder listed again); the order of all changes stays as given.
  std::vector<index_sql::RowToStore> stores;
  auto flushStores = [&] {
    index_sql::upsertRows(*c, stores, [](const index_sql::RowToStore& r, const Error& err) {
      logf("[CACHE DB ERROR] Change of {} failed: {}", r.row.path, err.str());
    });
    stores.clear();
  };
  for (const auto& ch : changes) {
    if (ch.kind == PathChange::Kind::Store) {
      stores.push_back({deriveRow(ch.path), ch.size, std::max<std::int64_t>(ch.modTime, 1), ch.isDir ? 1 : 0});
      continue;
    }
    flushStores();
    Error err = ch.kind == PathChange::Kind::RemoveTree ? runRemoveTree(*c, ch.path)
                                                        : runMoveTree(*c, ch.path, ch.to);
    if (err) logf("[CACHE DB ERROR] Change of {} failed: {}", ch.path, err.str());
  }
  flushStores();
  if (auto err = c->commit()) {
    c->rollback();
    return err;
  }
  return {};
}

Result<std::vector<StoredEntry>> Cache::FoldersUnder(const std::string& root) {
  std::shared_lock lock(mu_);
  auto c = db_->reader();
  // Served by idx_files_folders alone: the folders in path order with their times.
  auto st = c->prepare(
      "SELECT path, is_dir, 0, modified_at FROM files WHERE is_dir = 1 AND "
      "(path = ?1 OR (path >= ?2 AND path < ?3)) ORDER BY path");
  if (st.err) return st.err;
  std::string slash = toSlash(root, kNativeStyle);
  Below b = below(slash);
  st.value.bindAll(slash, b.from, b.to);
  return readEntries(st.value);
}

Result<std::vector<StoredEntry>> Cache::EntriesIn(const std::string& folder) {
  std::shared_lock lock(mu_);
  auto c = db_->reader();
  auto st = c->prepare(
      "SELECT path, is_dir, file_size, modified_at FROM files WHERE directory = ? AND path != ?");
  if (st.err) return st.err;
  std::string slash = toSlash(folder, kNativeStyle);
  st.value.bindAll(slash, slash);
  return readEntries(st.value);
}

Result<std::optional<StoredEntry>> Cache::GetEntry(const std::string& path) {
  std::shared_lock lock(mu_);
  auto c = db_->reader();
  auto st = c->prepare("SELECT path, is_dir, file_size, modified_at FROM files WHERE path = ?");
  if (st.err) return st.err;
  st.value.bindAll(toSlash(path, kNativeStyle));
  auto rows = readEntries(st.value);
  if (rows.err) return rows.err;
  if (rows.value.empty()) return std::optional<StoredEntry>();
  return std::optional<StoredEntry>(std::move(rows.value.front()));
}

}  // namespace kestrova
