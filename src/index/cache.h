// The index store. One SQLite file holds a row for every indexed file and
// folder (`files`), the scanned roots (`cached_roots`), per-path open counts
// (`user_history`) and an external-content FTS5 index over names, folders and
// document text (`context_search`).
//
// index/schema.h gives every column its meaning and says who writes it.
//
// Callers: the application creates one `Cache` at start-up and shares it with
// the cache manager, the watcher and the file operations. The store's own
// operations are ordered by `mu` (readers together, each writer alone); the
// search, history and service code run their own SQL on `GetDB()` without it.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/db.h"

namespace kestrova {

// One entry a walk found. With HasDetails the walk read its size and
// modification time (without following a link) and the row is stored complete;
// without, the row waits for the metadata pass (time 0).
struct ScannedPath {
  std::string Path;
  bool IsDir = false;
  bool HasDetails = false;
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;  // seconds since 1970-01-01 UTC
};

// One change of the rows at and below a path, applied by ApplyChanges.
struct PathChange {
  enum class Kind {
    Store,       // upsert `path` with isDir, size and modTime (a time of 0 or
                 // less is stored as 1); content_indexed_at goes back to 0
    RemoveTree,  // delete the row of `path` and every row below it
    MoveTree,    // the rows of `path` and below now live at `to`: paths and
                 // folder columns rewritten, the top row's names derived
                 // again; rows already at `to` and below are deleted first
  };
  Kind kind = Kind::Store;
  std::string path;
  std::string to;
  bool isDir = false;
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

// A stored row as the reconciliation compares it with the disk.
struct StoredEntry {
  std::string path;
  bool isDir = false;
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

// What the index knows about a drive root's scans. A registration without a
// pending mark counts as complete: index files of older versions have no mark.
struct RootState {
  bool registered = false;
  bool scanPending = false;   // a scan started and has not finished
  std::int64_t checkedAt = 0;  // when the last complete scan or reconciliation began; 0 never
  bool complete() const { return registered && !scanPending; }
};

struct ContentIndexItem {
  std::int64_t ID = 0;
  std::string Path;
};

class Cache {
 public:
  // Opens the index in the user's configuration folder joined with `appName`
  // (~/.config/Kestrova/context.db). Logs and ends the process only when the
  // handle itself cannot be created; every other failure is logged and the
  // store stays usable in the sense that its operations fail and log.
  static std::shared_ptr<Cache> NewCache(const std::string& appName);
  // The same, for an explicit file.
  static std::shared_ptr<Cache> openFile(const std::string& dbPath);

  Db& GetDB() { return *db_; }
  std::shared_ptr<Db> dbHandle() { return db_; }
  const std::string& path() const { return path_; }
  void Close();

  // Path records (index/records.cpp). Only AddPaths registers a root: a row
  // stored by AddPath (the file operations) never makes a drive look scanned.
  bool HasRoot(const std::string& root);
  std::pair<std::vector<std::string>, bool> Get(const std::string& root);
  void Set(const std::string& root, const std::vector<ScannedPath>& batch);
  // Get answers, and Clear removes, the rows of the drive itself and of
  // everything below it, compared byte for byte (a sibling /database is not
  // inside /data). Clear also removes the registration of `root` and of the
  // drives inside it (their rows are gone too).
  void Clear(const std::string& root);
  Error ClearAll();
  void AddPath(const std::string& root, const std::string& path);
  // Registers the root and stores the batch in one transaction; entries with
  // details get their size and time, the others 0 (the metadata pass's queue).
  // Failures are logged; the answer is the failure that left the batch
  // unstored (the transaction could not begin or commit), so a scan does not
  // count as complete without its rows.
  Error AddPaths(const std::string& root, const std::vector<ScannedPath>& batch);
  void RemovePath(const std::string& root, const std::string& path);
  void RefreshPath(const std::string& root, const std::string& path) { AddPath(root, path); }

  // Drive roots and trees (index/tree.cpp): the scanner's completion mark,
  // the watcher's and the reconciliation's writes, and their reads. Paths are
  // compared byte for byte ("below /a" is "/a/..." exactly, never "/ab" or
  // "/A/..."), as in Get and Clear.
  //
  // Every write below is one transaction on the writer connection under the
  // store's write lock, like AddPaths; the rows it changes are the ones its
  // comment names, so an observer of the writer connection sees each of them.

  // The scan state of a root.
  RootState GetRootState(const std::string& root);
  // A scan of `root` begins: the root is registered (at the current time when
  // it is new) and marked pending, so an interrupted scan is done again at the
  // next start.
  void BeginRootScan(const std::string& root);
  // The scan begun at `startedAt` has finished: the pending mark goes and the
  // root counts as checked from `startedAt` on.
  void FinishRootScan(const std::string& root, std::int64_t startedAt);
  // The first scan of an empty index stores rows fastest without the
  // secondary indexes (name, folder and folder-time: index/schema.h), whose
  // b-trees it would otherwise grow at random places row by row. When `files`
  // holds no row, DeferIndexes drops them and answers true; RestoreIndexes
  // builds them again, each in one sorted pass. Searches stay correct
  // meanwhile (they only lose a shortcut), and a process killed in between
  // gets them back at its next open (initDB creates what is missing).
  bool DeferIndexes();
  Error RestoreIndexes();
  // A reconciliation of `root` begun at `startedAt` has finished.
  void SetRootChecked(const std::string& root, std::int64_t startedAt);
  // Applies the changes in order, in one transaction. A change that fails is
  // logged and skipped; the others are committed.
  Error ApplyChanges(const std::vector<PathChange>& changes);
  // The stored folders at `root` and below (the root's own row included), in
  // byte order of their paths.
  Result<std::vector<StoredEntry>> FoldersUnder(const std::string& root);
  // The stored rows whose folder is `folder`.
  Result<std::vector<StoredEntry>> EntriesIn(const std::string& folder);
  // The stored row of `path`, if there is one.
  Result<std::optional<StoredEntry>> GetEntry(const std::string& path);

  // History (index/history.cpp). Each is one statement on its own
  // connection and takes no lock of the store's.
  // Counts one open of `path` in user_history (the ranking reads the count).
  Error CountOpen(const std::string& path);
  // Files whose folder is one of `folders` and whose time is known, newest
  // first, at most `limit`; a row whose columns cannot be read is skipped.
  struct RecentRow {
    std::string path;
    std::string filename;
    std::int64_t size = 0;
    std::int64_t modifiedAt = 0;
  };
  std::vector<RecentRow> RecentlyModifiedFiles(const std::vector<std::string>& folders, int limit);

  // Metadata enrichment and the content queue.
  Result<int> EnrichMetadataBatch(const Context& ctx, int limit);
  Result<std::vector<ContentIndexItem>> GetNextFilesToContentIndex(int limit,
                                                                  std::int64_t maxSize);
  Error UpdateFileContent(std::int64_t id, const std::string& text, std::int64_t passTime);

  explicit Cache(std::shared_ptr<Db> db, std::string path)
      : db_(std::move(db)), path_(std::move(path)) {}

 private:
  void initDB();
  bool hasRootLocked(const std::string& root);
  void registerRoot(Conn& c, const std::string& root);

  std::shared_ptr<Db> db_;
  std::string path_;
  std::shared_mutex mu_;
};

// The extensions whose text the content pass extracts (lower case, no dot).
const std::vector<std::string>& contentExtensions();

}  // namespace kestrova
