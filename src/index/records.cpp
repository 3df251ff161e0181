// Path records: the writes, look-ups and removals of `files` and `cached_roots`.
#include <algorithm>

#include "core/log.h"
#include "core/paths.h"
#include "core/timefmt.h"
#include "index/cache.h"
#include "index/upsert.h"
#include "platform/files.h"

namespace kestrova {
namespace {

// Binds the drive's own path and the range below it (index_sql::kSelectTree,
// kRemoveTree): the drive and what lies inside it, never a sibling whose name
// merely begins with the same text (/data and /database).
void bindDrive(Stmt& st, const std::string& root) {
  const std::string slash = toSlash(root, kNativeStyle);
  const index_sql::Below b = index_sql::below(slash);
  st.bindAll(slash, b.from, b.to);
}

}  // namespace

namespace index_sql {

// Copies the rows into a staging table and upserts them from there with one statement. If a step
// of that fails, the rows are stored one by one instead, so a bad row is reported on its own while
// the others go on. onRowError may be empty.
void upsertRows(Conn& c, const std::vector<RowToStore>& rows,
                const std::function<void(const RowToStore&, const Error&)>& onRowError) {
  if (rows.empty()) return;
  auto oneByOne = [&] {
    auto st = c.prepare(kUpsertRow);
    for (const auto& r : rows) {
      Error err = st.err ? st.err : upsertRow(st.value, r.row, r.size, r.mtime, r.isDir);
      if (err && onRowError) onRowError(r, err);
    }
  };
  // The staging table is the writer connection's own (temp), empty between calls.
  if (c.exec("CREATE TEMP TABLE IF NOT EXISTS kestrova_staged_rows (path TEXT, filename TEXT, "
             "extension TEXT, directory TEXT, file_size INTEGER, modified_at INTEGER, "
             "is_dir INTEGER, normalized_filename TEXT)"))
    return oneByOne();
  Error err;
  {
    // Values go in by position, so bindAll below must keep the column order of the CREATE TABLE
    // above.
    auto stage = c.prepare("INSERT INTO temp.kestrova_staged_rows VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    err = stage.err;
    for (std::size_t i = 0; !err && i < rows.size(); ++i) {
      const RowToStore& r = rows[i];
      stage.value.reset();
      err = stage.value
                .bindAll(r.row.path, r.row.filename, r.row.extension, r.row.directory, r.size,
                         r.mtime, r.isDir, r.row.normalizedFilename)
                .run();
    }
  }
  if (!err) {
    auto st = c.prepare(kUpsertStaged);
    err = st.err ? st.err : st.value.run();
  }
  (void)c.exec("DELETE FROM temp.kestrova_staged_rows");
  // The staging table is cleared before this whether or not the upsert worked, so that the next
  // call does not store these rows again.
  if (err) oneByOne();
}

}  // namespace index_sql

// A root already present keeps its first scanned_at. The text is stored as given, without toSlash,
// and hasRootLocked compares it as it stands.
void Cache::registerRoot(Conn& c, const std::string& root) {
  auto st = c.prepare("INSERT OR IGNORE INTO cached_roots (root, scanned_at) VALUES (?, ?)");
  if (st.err) return;
  st.value.bindAll(root, nowUnix());
  (void)st.value.run();
}

// The caller holds mu_; locking it here as well would lock it twice on one thread, which the
// standard forbids. A database error counts as not registered.
bool Cache::hasRootLocked(const std::string& root) {
  auto c = db_->reader();
  auto st = c->prepare("SELECT 1 FROM cached_roots WHERE root = ?");
  if (st.err) return false;
  st.value.bindAll(root);
  auto row = st.value.step();
  return row.ok() && row.value && st.value.getInt(0) == 1;
}

bool Cache::HasRoot(const std::string& root) {
  std::shared_lock lock(mu_);
  return hasRootLocked(root);
}

// The flag tells an empty result from no result: an empty list with true is a registered root
// without rows, while false is an unregistered root or a failed read. Rows read before an error
// are dropped, so a partial list does not pass for a whole one.
std::pair<std::vector<std::string>, bool> Cache::Get(const std::string& root) {
  std::shared_lock lock(mu_);
  if (!hasRootLocked(root)) return {{}, false};
  auto c = db_->reader();
  auto st = c->prepare(index_sql::kSelectTree);
  if (st.err) {
    logf("[CACHE DB ERROR] Get query failed: {}", st.err.str());
    return {{}, false};
  }
  bindDrive(st.value, root);
  std::vector<std::string> paths;
  for (;;) {
    auto row = st.value.step();
    if (row.err) {
      logf("[CACHE DB ERROR] Get rows iteration error: {}", row.err.str());
      return {{}, false};
    }
    if (!row.value) break;
    if (st.value.isNull(0)) continue;
    paths.push_back(st.value.getText(0));
  }
  return {std::move(paths), true};
}

// Holds no lock itself, as Clear and AddPaths each take mu_ exclusively.
void Cache::Set(const std::string& root, const std::vector<ScannedPath>& batch) {
  Clear(root);
  AddPaths(root, batch);
}

void Cache::Clear(const std::string& root) {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  Error e1, e2;
  if (auto st = c->prepare(index_sql::kRemoveTree); st.err) e1 = st.err;
  else {
    bindDrive(st.value, root);
    e1 = st.value.run();
  }
  // The drives inside this root lose their rows with it, so their
  // registrations go too: a registration without rows would make the next
  // start skip their scans.
  std::vector<std::string> drop{root};
  const std::string slash = toSlash(root, kNativeStyle);
  // With root /data, inner is /data/, so /data/usb is dropped and /database stays. A root that
  // already ends in a slash gets no second one, which no stored path would match.
  const std::string inner = !slash.empty() && slash.back() == '/' ? slash : slash + "/";
  if (auto st = c->prepare("SELECT root FROM cached_roots"); st.err) {
    e2 = st.err;
  } else {
    // The names are gathered before the first deletion, so cached_roots is not changed under the
    // running SELECT.
    for (;;) {
      auto row = st.value.step();
      if (row.err) e2 = row.err;
      if (!row.ok() || !row.value) break;
      std::string r = st.value.getText(0);
      if (r != root && toSlash(r, kNativeStyle).rfind(inner, 0) == 0) drop.push_back(std::move(r));
    }
  }
  for (const auto& r : drop) {
    Error err;
    if (auto st = c->prepare("DELETE FROM cached_roots WHERE root = ?"); st.err) err = st.err;
    else err = st.value.bindAll(r).run();
    if (err && e2.ok()) e2 = err;
  }
  if (e1 || e2) logf("[CACHE DB ERROR] Clear failed for root {}: {} {}", root, e1.str(), e2.str());
}

Error Cache::ClearAll() {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  Error e[3];
  const char* q[3] = {"DELETE FROM files", "DELETE FROM cached_roots", "DELETE FROM user_history"};
  // The three run whatever the earlier ones answered, so one failure does not keep the other
  // tables from being cleared.
  for (int i = 0; i < 3; ++i) e[i] = c->exec(q[i]);
  if (e[0] || e[1] || e[2])
    return Error::make(
        fmt::format("clear all failed: {} {} {}", e[0].str(), e[1].str(), e[2].str()));
  return {};
}

void Cache::AddPath(const std::string& root, const std::string& path) {
  std::unique_lock lock(mu_);
  RowValues r = deriveRow(path);
  // If the path cannot be read, size and time stay 0, and 0 is the modified_at that
  // EnrichMetadataBatch selects on.
  std::int64_t size = 0, mtime = 0;
  int isDir = 0;
  if (auto st = platform::statPath(r.path); st.ok()) {
    size = st.value.size;
    mtime = st.value.modTime;
    isDir = st.value.kind == platform::FileKind::Folder ? 1 : 0;
  }
  // The root is not registered here: a drive counts as scanned only through
  // its scan, so a file written into an unscanned drive does not make the
  // initial scan skip it.
  (void)root;
  auto c = db_->writer();
  auto stmt = c->prepare(index_sql::kUpsertRow);
  Error err = stmt.err ? stmt.err : index_sql::upsertRow(stmt.value, r, size, mtime, isDir);
  if (err) logf("[CACHE DB ERROR] AddPath failed for {}: {}", r.path, err.str());
}

Error Cache::AddPaths(const std::string& root, const std::vector<ScannedPath>& batch) {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  c->useBulkCache(true);  // a scan's batches follow one another
  registerRoot(*c, root);
  if (auto err = c->begin()) {
    logf("[CACHE DB ERROR] Failed to start transaction in AddPaths: {}", err.str());
    return err;
  }
  // The statement is not run here: preparing it brings out a schema problem once, before
  // upsertRows would report it for each row. It returns to the cache when the if ends, ready for
  // the row-by-row path.
  if (auto stmt = c->prepare(index_sql::kUpsertRow); stmt.err) {
    logf("[CACHE DB ERROR] Failed to prepare statement in AddPaths: {}", stmt.err.str());
    c->rollback();
    return stmt.err;
  }
  std::vector<index_sql::RowToStore> rows;
  rows.reserve(batch.size());
  for (const auto& e : batch) {
    const std::int64_t size = e.HasDetails ? e.Size : 0;
    // Details with a ModTime of 0 or less are passed on as 1, since 0 stands for not examined;
    // entries without details get 0, the value EnrichMetadataBatch looks for.
    const std::int64_t mtime = e.HasDetails ? std::max<std::int64_t>(e.ModTime, 1) : 0;
    rows.push_back({deriveRow(e.Path), size, mtime, e.IsDir ? 1 : 0});
  }
  index_sql::upsertRows(*c, rows, [](const index_sql::RowToStore& r, const Error& err) {
    logf("[CACHE DB ERROR] Exec failed for {} inside transaction: {}", r.row.path, err.str());
  });
  // Rows that failed were logged and left out, and the rest are committed, so the answer tells of
  // the transaction and not of single rows.
  Error err = c->commit();
  if (err) logf("[CACHE DB ERROR] Commit failed in AddPaths: {}", err.str());
  c->rollback();  // does nothing after a commit
  return err;
}

// Deletes the one row whose path matches exactly; for a folder, the rows below it stay.
void Cache::RemovePath(const std::string& /*root*/, const std::string& path) {
  std::unique_lock lock(mu_);
  std::string slash = toSlash(path, kNativeStyle);
  auto c = db_->writer();
  auto st = c->prepare("DELETE FROM files WHERE path = ?");
  Error err = st.err ? st.err : st.value.bindAll(slash).run();
  if (err) logf("[CACHE DB ERROR] RemovePath failed for {}: {}", slash, err.str());
}

}  // namespace kestrova
