// The history queries of the index: open counts in user_history and the
// recently modified files of the user's folders.
#include "core/timefmt.h"
#include "index/cache.h"

namespace kestrova {

// Relies on file_path being unique: the first open inserts a count of 1, the second conflicts and
// raises it to 2. The path is stored as given.
Error Cache::CountOpen(const std::string& path) {
  auto conn = db_->writer();
  auto st = conn->prepare(
      "INSERT INTO user_history (file_path, access_count, last_accessed_at) "
      "VALUES (?, 1, ?) "
      "ON CONFLICT(file_path) DO UPDATE SET "
      "access_count = access_count + 1, "
      "last_accessed_at = excluded.last_accessed_at");
  if (!st.ok()) return st.err;
  return st.value.bindAll(path, nowUnix()).run();
}

std::vector<Cache::RecentRow> Cache::RecentlyModifiedFiles(const std::vector<std::string>& folders,
                                                           int limit) {
  std::vector<RecentRow> out;
  // Without folders the text would read AND (), a syntax error. Two give (directory = ? OR
  // directory = ?), bracketed because AND binds tighter than OR.
  if (folders.empty()) return out;
  std::string in;
  for (size_t i = 0; i < folders.size(); ++i) in += i ? " OR directory = ?" : "directory = ?";
  auto conn = db_->reader();
  auto st = conn->prepare(
      "SELECT path, filename, file_size, modified_at, is_dir "
      "FROM files "
      "WHERE is_dir = 0 "
      "AND (" + in + ") "
      "AND modified_at > 0 "
      "ORDER BY modified_at DESC "
      "LIMIT ?");
  if (!st.ok()) return out;
  // Parameters count from 1: two folders take 1 and 2, the limit 3.
  int i = 0;
  for (const auto& f : folders) st.value.bind(++i, f);
  st.value.bind(++i, limit);
  for (;;) {
    auto row = st.value.step();
    if (!row.ok() || !row.value) break;
    const Stmt& r = st.value;
    // Checked after LIMIT has been applied, so a row skipped for a NULL or unexpected type is not
    // replaced, and fewer than limit rows can come back.
    if (r.columnType(0) != SQLITE_TEXT || r.columnType(1) != SQLITE_TEXT ||
        r.columnType(2) != SQLITE_INTEGER || r.columnType(3) != SQLITE_INTEGER)
      continue;
    out.push_back({r.getText(0), r.getText(1), r.getInt(2), r.getInt(3)});
  }
  return out;
}

}  // namespace kestrova
