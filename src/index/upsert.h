// The one statement that stores a path's row (insert, or update every derived
// column of an existing one), shared by the scanner's batches, single paths
// and the watcher's changes. Internal to src/index/.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/paths.h"
#include "index/db.h"

namespace kestrova::index_sql {

inline constexpr const char* kUpsertRow =
    "INSERT INTO files (path, filename, extension, directory, file_size, modified_at, is_dir, "
    "content_indexed_at, normalized_filename) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?) "
    "ON CONFLICT(path) DO UPDATE SET "
    "filename=excluded.filename, "
    "extension=excluded.extension, "
    "directory=excluded.directory, "
    "file_size=excluded.file_size, "
    "modified_at=excluded.modified_at, "
    "is_dir=excluded.is_dir, "
    "content_indexed_at=0, "
    "normalized_filename=excluded.normalized_filename";

// Runs the prepared kUpsertRow for one row.
inline Error upsertRow(Stmt& st, const RowValues& r, std::int64_t size, std::int64_t mtime, int isDir) {
  st.reset();
  st.bindAll(r.path, r.filename, r.extension, r.directory, size, mtime, isDir, r.normalizedFilename);
  return st.run();
}

}  // namespace kestrova::index_sql
