// The statements that create the index schema, in creation order. Kept in one
// place so that the first creation and the content-column upgrade run the
// same text.
#pragma once

#include <array>

namespace kestrova::schema {

inline constexpr const char* kFiles =
    "CREATE TABLE IF NOT EXISTS files ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " path TEXT UNIQUE NOT NULL,"
    " filename TEXT NOT NULL,"
    " extension TEXT NOT NULL,"
    " directory TEXT NOT NULL,"
    " category TEXT DEFAULT '',"
    " priority TEXT DEFAULT '',"
    " file_size INTEGER DEFAULT 0,"
    " modified_at INTEGER DEFAULT 0,"
    " is_dir INTEGER DEFAULT 0,"
    " content TEXT DEFAULT '',"
    " content_indexed_at INTEGER DEFAULT 0,"
    " normalized_filename TEXT DEFAULT ''"
    ");";

// Foreign keys are never switched on, so the clause documents intent only.
inline constexpr const char* kUserHistory =
    "CREATE TABLE IF NOT EXISTS user_history ("
    " file_path TEXT PRIMARY KEY,"
    " access_count INTEGER DEFAULT 0,"
    " last_accessed_at INTEGER,"
    " FOREIGN KEY(file_path) REFERENCES files(path) ON DELETE CASCADE"
    ");";

inline constexpr const char* kCachedRoots =
    "CREATE TABLE IF NOT EXISTS cached_roots ("
    " root TEXT PRIMARY KEY,"
    " scanned_at INTEGER NOT NULL"
    ");";

// Column order fixes the column numbers used by bm25 weights and snippet()
// (content is column 5).
inline constexpr const char* kContextSearch =
    "CREATE VIRTUAL TABLE IF NOT EXISTS context_search USING fts5("
    " filename, extension, directory, category, priority, content,"
    " content='files', content_rowid='id'"
    ");";

inline constexpr const char* kTriggerInsert =
    "CREATE TRIGGER IF NOT EXISTS files_ai AFTER INSERT ON files BEGIN"
    " INSERT INTO context_search(rowid, filename, extension, directory, category, priority, "
    "content)"
    " VALUES (new.id, new.filename, new.extension, new.directory, new.category, new.priority, "
    "new.content);"
    "END;";

inline constexpr const char* kTriggerDelete =
    "CREATE TRIGGER IF NOT EXISTS files_ad AFTER DELETE ON files BEGIN"
    " INSERT INTO context_search(context_search, rowid, filename, extension, directory, "
    "category, priority, content)"
    " VALUES('delete', old.id, old.filename, old.extension, old.directory, old.category, "
    "old.priority, old.content);"
    "END;";

inline constexpr const char* kTriggerUpdate =
    "CREATE TRIGGER IF NOT EXISTS files_au AFTER UPDATE ON files BEGIN"
    " INSERT INTO context_search(context_search, rowid, filename, extension, directory, "
    "category, priority, content)"
    " VALUES('delete', old.id, old.filename, old.extension, old.directory, old.category, "
    "old.priority, old.content);"
    " INSERT INTO context_search(rowid, filename, extension, directory, category, priority, "
    "content)"
    " VALUES (new.id, new.filename, new.extension, new.directory, new.category, new.priority, "
    "new.content);"
    "END;";

inline constexpr std::array<const char*, 7> kCreate = {
    kFiles, kUserHistory, kCachedRoots, kContextSearch, kTriggerInsert, kTriggerDelete,
    kTriggerUpdate};

}  // namespace kestrova::schema
