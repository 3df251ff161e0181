// Metadata enrichment and the content queue: the slow second half of indexing.
#include <cerrno>
#include <sys/stat.h>

#include "index/cache.h"

namespace kestrova {
namespace {

struct Item {
  std::int64_t id;
  std::string path;
};

// The outcome for one row. mtime doubles as the row's state in files.modified_at: 0 means not
// examined yet, -1 that the examination failed, 1 or more a usable time.
struct Update {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  int isDir = 0;
  bool del = false;
};

// Follows symbolic links; a dangling link still exists, so it is examined itself.
Update examine(const Item& it) {
  Update u;
  u.id = it.id;
  struct stat st {};
  int rc = ::stat(it.path.c_str(), &st);
  if (rc != 0 && errno == ENOENT) rc = ::lstat(it.path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT) {
      u.del = true;
    } else {
      // Some other failure, such as a folder that denies access: the row stays, and -1 takes it
      // out of EnrichMetadataBatch's modified_at = 0 selection, so it is not examined again and
      // again.
      u.size = 0;
      u.mtime = -1;
      u.isDir = 0;
    }
    return u;
  }
  u.size = static_cast<std::int64_t>(st.st_size);
  u.isDir = S_ISDIR(st.st_mode) ? 1 : 0;
  u.mtime = static_cast<std::int64_t>(st.st_mtime);
  // 0 would mark the row as unexamined and -1 as failed, so a file dated to the start of 1970 or
  // earlier is stored as 1.
  if (u.mtime <= 0) u.mtime = 1;
  return u;
}

}  // namespace

const std::vector<std::string>& contentExtensions() {
  static const std::vector<std::string> exts = {
      "txt", "md",  "json", "csv", "log", "xml", "yaml", "yml", "html", "css",
      "js",  "ts",  "tsx",  "jsx", "go",  "py",  "java", "c",   "cpp",  "h",
      "cs",  "rs",  "sql",  "sh",  "bat", "ps1", "pdf",  "docx"};
  return exts;
}

// Works in three steps: selects rows under a reader lease, examines their files with no lock held,
// then stores the outcomes in one transaction. The answer counts the rows taken, deleted ones
// included; 0 without an error means there was nothing to examine.
Result<int> Cache::EnrichMetadataBatch(const Context& ctx, int limit) {
  std::vector<Item> items;
  {
    auto c = db_->reader();
    auto st = c->prepare("SELECT id, path FROM files WHERE modified_at = 0 LIMIT ?");
    if (st.err) return {0, st.err};
    st.value.bindAll(limit);
    for (;;) {
      auto row = st.value.step();
      if (row.err) return {0, row.err};
      if (!row.value) break;
      if (st.value.isNull(0) || st.value.isNull(1)) continue;
      items.push_back({st.value.getInt(0), st.value.getText(1)});
    }
  }
  if (items.empty()) return 0;

  std::vector<Update> updates;
  updates.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Nothing has been written at this point, so a cancelled batch leaves its rows at 0 for a
    // later call.
    if (ctx.done()) return {static_cast<int>(i), ctx.err()};
    updates.push_back(examine(items[i]));
  }

  std::unique_lock lock(mu_);
  auto c = db_->writer();
  if (auto err = c->begin()) return {0, err};
  auto up = c->prepare("UPDATE files SET file_size = ?, modified_at = ?, is_dir = ? WHERE id = ?");
  if (up.err) {
    c->rollback();
    return {0, up.err};
  }
  auto del = c->prepare("DELETE FROM files WHERE id = ?");
  if (del.err) {
    c->rollback();
    return {0, del.err};
  }
  for (const auto& u : updates) {
    if (u.del) {
      // SQLite refuses to bind a statement that has been stepped and not reset. A row that fails
      // is passed over and keeps its 0, so a later batch can select it again.
      del.value.reset();
      (void)del.value.bindAll(u.id).run();
    } else {
      up.value.reset();
      (void)up.value.bindAll(u.size, u.mtime, u.isDir, u.id).run();
    }
  }
  up.value.reset();
  del.value.reset();
  if (auto err = c->commit()) {
    c->rollback();
    return {0, err};
  }
  return static_cast<int>(items.size());
}

Result<std::vector<ContentIndexItem>> Cache::GetNextFilesToContentIndex(int limit,
                                                                       std::int64_t maxSize) {
  static const std::string query = [] {
    std::string in;
    for (const auto& e : contentExtensions()) in += (in.empty() ? "'" : ", '") + e + "'";
    // A file is due when its content is older than its last change: indexed at 100 and modified at
    // 150 qualifies, and once 150 or later is stored it drops out. A row with both times at 0 does
    // not qualify.
    return "SELECT id, path FROM files "
           "WHERE is_dir = 0 "
           "AND file_size > 0 "
           "AND file_size <= ? "
           "AND content_indexed_at < modified_at "
           "AND (extension IN (" +
           in +
           ") OR extension = '') "
           "AND path NOT LIKE '%/AppData/%' "
           "AND path NOT LIKE '%/Windows/%' "
           "AND path NOT LIKE '%/node_modules/%' "
           "AND path NOT LIKE '%/.git/%' "
           "LIMIT ?";
  }();
  std::shared_lock lock(mu_);
  auto c = db_->reader();
  auto st = c->prepare(query);
  if (st.err) return {{}, st.err};
  st.value.bindAll(maxSize, limit);
  std::vector<ContentIndexItem> out;
  for (;;) {
    auto row = st.value.step();
    if (row.err) return {{}, row.err};
    if (!row.value) break;
    if (st.value.isNull(0) || st.value.isNull(1)) continue;
    out.push_back({st.value.getInt(0), st.value.getText(1)});
  }
  return out;
}

// passTime decides whether the file leaves the queue: if it is below modified_at, the file stays
// due. An unknown id changes no row and is no error.
Error Cache::UpdateFileContent(std::int64_t id, const std::string& text, std::int64_t passTime) {
  std::unique_lock lock(mu_);
  auto c = db_->writer();
  auto st = c->prepare("UPDATE files SET content = ?, content_indexed_at = ? WHERE id = ?");
  if (st.err) return st.err;
  return st.value.bindAll(text, passTime, id).run();
}

}  // namespace kestrova
