// The one statement that stores a path's row (insert, or update every derived
// column of an existing one), shared by the scanner's batches, single paths
// and the watcher's changes. Internal to src/index/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "index/db.h"

namespace kestrova::index_sql {

#define KESTROVA_UPSERT_INTO                                                                   \
  "INSERT INTO files (path, filename, extension, directory, file_size, modified_at, is_dir, " \
  "content_indexed_at, normalized_filename) "
#define KESTROVA_UPSERT_CONFLICT       \
  "ON CONFLICT(path) DO UPDATE SET "   \
  "filename=excluded.filename, "       \
  "extension=excluded.extension, "     \
  "directory=excluded.directory, "     \
  "file_size=excluded.file_size, "     \
  "modified_at=excluded.modified_at, " \
  "is_dir=excluded.is_dir, "           \
  "content_indexed_at=0, "             \
  "normalized_filename=excluded.normalized_filename"

inline constexpr const char* kUpsertRow =
    KESTROVA_UPSERT_INTO "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?) " KESTROVA_UPSERT_CONFLICT;

// The same upsert for every row of the writer's staging table, in the order
// they were staged ("WHERE true" keeps ON CONFLICT from reading as a join).
inline constexpr const char* kUpsertStaged =
    KESTROVA_UPSERT_INTO
    "SELECT path, filename, extension, directory, file_size, modified_at, is_dir, 0, "
    "normalized_filename FROM temp.kestrova_staged_rows WHERE true ORDER BY rowid "
    KESTROVA_UPSERT_CONFLICT;

#undef KESTROVA_UPSERT_INTO
#undef KESTROVA_UPSERT_CONFLICT

// Runs the prepared kUpsertRow for one row.
inline Error upsertRow(Stmt& st, const RowValues& r, std::int64_t size, std::int64_t mtime, int isDir) {
  st.reset();
  st.bindAll(r.path, r.filename, r.extension, r.directory, size, mtime, isDir, r.normalizedFilename);
  return st.run();
}

// The rows below a folder are the paths from "<folder>/" up to, not
// including, "<folder>0" ('0' follows '/'), compared byte for byte: exact,
// unlike LIKE (no wildcards, no case folding, "/data" never reaches
// "/database"), and a range of the path index.
struct Below {
  std::string from, to;
};
inline Below below(const std::string& slashPath) {
  std::string prefix = !slashPath.empty() && slashPath.back() == '/' ? slashPath : slashPath + "/";
  std::string end = prefix;
  end.back() = '0';
  return {prefix, end};
}

// The rows of a path and everything below it: ?1 the path, ?2 and ?3 its Below.
#define KESTROVA_PATH_AND_BELOW "(path = ?1 OR (path >= ?2 AND path < ?3))"
inline constexpr const char* kSelectTree = "SELECT path FROM files WHERE " KESTROVA_PATH_AND_BELOW;
inline constexpr const char* kRemoveTree = "DELETE FROM files WHERE " KESTROVA_PATH_AND_BELOW;
#undef KESTROVA_PATH_AND_BELOW

// One row for upsertRows: the values kUpsertRow binds.
struct RowToStore {
  RowValues row;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  int isDir = 0;
};

// Stores `rows` on the writer connection, inside the caller's transaction,
// with the effect of upsertRow on each in order (the same rows, ids, triggers
// and full-text entries). They go through a staging table and one statement:
// the full-text index writes out its pending terms at the end of every
// statement that changes it, so a statement per row left a segment per row to
// merge, and storing a scan's batch row by row took about four times as long.
// When the one statement fails, nothing of it stays and each row is stored by
// upsertRow instead; `onRowError` hears every row that fails there.
void upsertRows(Conn& c, const std::vector<RowToStore>& rows,
                const std::function<void(const RowToStore&, const Error&)>& onRowError);

}  // namespace kestrova::index_sql
