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
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/db.h"

namespace kestrova {

struct ScannedPath {
  std::string Path;
  bool IsDir = false;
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

  // Path records.
  bool HasRoot(const std::string& root);
  std::pair<std::vector<std::string>, bool> Get(const std::string& root);
  void Set(const std::string& root, const std::vector<ScannedPath>& batch);
  void Clear(const std::string& root);
  Error ClearAll();
  void AddPath(const std::string& root, const std::string& path);
  void AddPaths(const std::string& root, const std::vector<ScannedPath>& batch);
  void RemovePath(const std::string& root, const std::string& path);
  void RefreshPath(const std::string& root, const std::string& path) { AddPath(root, path); }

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
