// Reconciliation: brings the stored rows of a drive in step with the disk
// without walking it again. Each stored folder is looked at once; a folder
// whose modification time differs from the stored one, or that changed since
// the drive was last checked, is listed again and its rows compared with the
// listing: what is new is stored (a new folder is walked whole), what vanished
// is removed with everything below it, what changed size or time is stored
// again. A folder's time changes whenever an entry is created, removed or
// renamed in it, so a drive whose folders kept their times holds exactly the
// stored entries (a file rewritten in place keeps its folder's time: the
// watcher catches that while the program runs).
//
// The same pass with `relistAll` lists every stored folder: it resumes an
// interrupted scan, keeping what it stored and adding the rest.
//
// Callers: the watcher, at start-up for drives scanned before, after lost
// notifications and for folders it could not watch; the cache manager, to
// resume a scan. The caller keeps other writers off the drive meanwhile (the
// watcher holds the drive's changes back). Runs on the caller's thread; stops
// between folders when `ctx` is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/cache.h"

namespace kestrova {

struct ReconcileOptions {
  // List every stored folder again, whatever its time says.
  bool relistAll = false;
  // List again every folder modified at or after this time (less one second:
  // a change in the same second as the last look keeps the folder's time);
  // the drive's checked_at. 0 lists every folder again.
  std::int64_t changedSince = 0;
  // Folders where a filesystem is mounted: never entered below the root.
  std::vector<std::string> mountPoints;
  // Called with each folder before it is looked at or listed (the watcher
  // adds its watch there, so no change falls between the look and the watch).
  std::function<void(const std::string& folder)> beforeList;
  // Called with each stored folder found gone, before its rows are removed.
  std::function<void(const std::string& folder)> folderGone;
  // Called now and then with the number of files listed so far.
  std::function<void(std::int64_t filesSeen)> progress;
};

struct ReconcileStats {
  std::int64_t foldersChecked = 0;  // stored folders looked at
  std::int64_t foldersListed = 0;   // listed again (changed, or all of them)
  std::int64_t stored = 0;          // rows added or rewritten
  std::int64_t removed = 0;         // trees removed
  std::int64_t filesSeen = 0;       // files in the listings and new folders
};

// Reconciles the drive `root`. The root's own row counts as a stored folder;
// without one the root is listed again.
Result<ReconcileStats> reconcileRoot(const ContextPtr& ctx, const std::string& root, Cache& cache,
                                     const ReconcileOptions& options);

// Reconciles only the given stored folders of the drive `root`: each is
// compared with its stored time and, when `changedSince` is above 0, also
// listed again when it was modified since then.
Result<ReconcileStats> reconcileFolders(const ContextPtr& ctx, const std::string& root,
                                        const std::vector<std::string>& folders, Cache& cache,
                                        const ReconcileOptions& options);

// Walks a folder that is new to the index and stores it with everything below
// it (its own row first), as a scan would; answers the number of rows stored.
Result<std::int64_t> storeNewFolder(const ContextPtr& ctx, const std::string& folder, Cache& cache,
                                    const ReconcileOptions& options);

}  // namespace kestrova
