// The index schema: the statements that create it, in creation order, and what
// every column means. Kept in one place so that the first creation and the
// content-column upgrade run the same text.
//
// Times are whole seconds since 1970-01-01 UTC. Paths are in the stored slash
// form (core/paths.h, kNativeStyle). "Written by" names the only code that
// changes a column; two columns are written by no component at all.
//
// files: one row per indexed file or folder.
//   id                   row id; also the rowid of the row in context_search.
//   path                 the full path; unique. Written by AddPath/AddPaths
//                        (index/records.cpp), removed by RemovePath, Clear,
//                        ClearAll and the metadata pass (a path that is gone).
//   filename, extension, directory
//                        derived from path by deriveRow and written with it:
//                        the last element, its lower-case extension without
//                        the dot ("" for none), the parent folder. The
//                        reconciliation finds a folder's rows by directory
//                        (idx_files_directory).
//   normalized_filename  NormalizeFilename(filename), written with path; the
//                        ranking compares the query against it.
//   category, priority   '' always: no component writes them. They exist for
//                        the full-text table's column layout (bm25 weights and
//                        snippet() count columns by position) and older files.
//   file_size            bytes, as the walk read them (links not followed),
//                        or, for a row stored without them, 0 until the
//                        metadata pass (EnrichMetadataBatch) or AddPath reads
//                        the disk.
//   modified_at          0: not examined yet (the metadata pass's queue);
//                        -1: examination failed; >= 1: the modification time
//                        (a real time of 0 is stored as 1). For a folder it
//                        is what the reconciliation compares with the disk.
//   is_dir               1 for a folder, else 0: the scanner's entry kind,
//                        then the metadata pass's look (links followed).
//   content              the document text the content pass extracted
//                        (UpdateFileContent); '' before it and when
//                        extraction failed.
//   content_indexed_at   the time of the content pass that last wrote
//                        `content`; 0 never. Below modified_at the text is
//                        stale and the row is in the content queue; every
//                        upsert of the path resets it to 0.
//
// user_history: open counts of the ranking; written by CountOpen only.
//   file_path            the path as the UI or the local service sent it (not
//                        necessarily a row of files: foreign keys are never
//                        switched on).
//   access_count         opens counted; the ranking adds 5 points per open.
//   last_accessed_at     the time of the last open. No component reads it.
//
// cached_roots: the drive roots a scan has registered. Only the scanner
// registers (BeginRootScan, then AddPaths of its first batch).
//   root                 the root as the drive list writes it; the initial
//                        scan skips a root whose scan is complete.
//   scanned_at           the time the root was first registered; never
//                        updated. No component reads it.
//   scan_pending         1 from BeginRootScan until FinishRootScan: a scan
//                        that was interrupted is done again at the next
//                        start. 0 otherwise, also for roots that older
//                        versions registered (they had no mark).
//   checked_at           when the last complete scan or reconciliation of the
//                        root began (FinishRootScan, SetRootChecked); 0 never.
//                        The reconciliation lists again every folder modified
//                        since then.
//
// context_search: an FTS5 index over files' six text columns in the order
// filename, extension, directory, category, priority, content (external
// content: it stores only the index). The three triggers below keep it in step
// with every insert, update and delete of files; nothing else writes it.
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
    " scanned_at INTEGER NOT NULL,"
    " scan_pending INTEGER NOT NULL DEFAULT 0,"
    " checked_at INTEGER NOT NULL DEFAULT 0"
    ");";

// Files written before the completion mark get the two columns with their
// defaults: every registered root counts as completely scanned, never checked.
inline constexpr std::array<const char*, 2> kCachedRootsUpgrade = {
    "ALTER TABLE cached_roots ADD COLUMN scan_pending INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE cached_roots ADD COLUMN checked_at INTEGER NOT NULL DEFAULT 0;"};

// The ranking compares the query with normalized_filename (equality and prefix).
inline constexpr const char* kNameIndex =
    "CREATE INDEX IF NOT EXISTS idx_files_norm_filename ON files(normalized_filename);";

// The rows of one folder, for the reconciliation, and the folders alone in
// path order with their times, for its pass over a whole drive.
inline constexpr const char* kDirectoryIndex =
    "CREATE INDEX IF NOT EXISTS idx_files_directory ON files(directory);";
inline constexpr const char* kFolderIndex =
    "CREATE INDEX IF NOT EXISTS idx_files_folders ON files(path, modified_at) WHERE is_dir = 1;";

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

// The indexes beside the path's own: a scan of an empty index builds them once
// at its end instead of row by row (Cache::DeferIndexes). Every open creates
// any that is missing, so an index left without them by a kill gets them back.
inline constexpr std::array<const char*, 3> kSecondaryIndexes = {kNameIndex, kDirectoryIndex,
                                                                 kFolderIndex};
inline constexpr std::array<const char*, 3> kSecondaryIndexNames = {
    "idx_files_norm_filename", "idx_files_directory", "idx_files_folders"};

inline constexpr std::array<const char*, 7> kCreate = {
    kFiles, kUserHistory, kCachedRoots, kContextSearch, kTriggerInsert, kTriggerDelete,
    kTriggerUpdate};

}  // namespace kestrova::schema
