// The drive scanner walks one root and hands every file and folder it finds to
// a callback in batches of at most 1024 entries (`BuildCacheForRoot` stores
// them in the index). Each entry comes with its size and modification time,
// read from the open folder without following links, so a stored scan is
// complete. Solid-state drives are walked by parallel workers, rotating disks
// depth first on one thread (platform::IsSolidState tells which). System, tool
// and build folders and hidden entries are left out; the walk never enters a
// folder where another filesystem is mounted (the mount table says which: a
// nested drive is scanned as its own drive), and never follows a link.
//
// Callbacks: the batch callback is never entered by two threads at once (the
// sequential walk calls it on the caller's thread, the parallel one from its
// collector); `beforeList` runs on the walking threads, several at once, for
// each folder just before it is listed, the root first, so that a watch added
// there misses no change the listing does not show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/paths.h"
#include "index/cache.h"
#include "platform/files.h"

namespace kestrova {

using ScanProgressCallback =
    std::function<void(std::int64_t filesFound, const std::vector<ScannedPath>& batch)>;

struct ScanOptions {
  // Folders where a filesystem is mounted (platform::MountPoints): recorded as
  // entries of their parent, never entered. Unset: the scan reads the table.
  std::optional<std::vector<std::string>> mountPoints;
  // Called with each folder just before it is listed (see above).
  std::function<void(const std::string& folder)> beforeList;
};

// Scans `root` into the index. The root is marked pending before the walk
// (Cache::BeginRootScan) and complete only once the walk has ended without a
// cancel and every entry is stored (FinishRootScan), so an interrupted scan is
// done again at the next start. The walk's batches are stored on a thread of
// the scan's own, several per transaction, while the walk goes on; `progress`
// is called on that thread after each commit with the number of files stored
// so far (a reported count is always stored), never after a cancel. A store
// that fails answers its error and leaves the scan pending.
Error BuildCacheForRoot(const ContextPtr& ctx, const std::string& root, Cache& cache,
                        std::function<void(std::int64_t)> progress,
                        const ScanOptions& options = {});

Error scan(const ContextPtr& ctx, const std::string& root, const ScanProgressCallback& cb);
Error scan(const ContextPtr& ctx, const std::string& root, const ScanProgressCallback& cb,
           const ScanOptions& options);
Error scanFilesSequential(const ContextPtr& ctx, const std::string& root,
                          const ScanProgressCallback& cb);
Error scanFilesSequential(const ContextPtr& ctx, const std::string& root,
                          const ScanProgressCallback& cb, const ScanOptions& options);
Error scanFilesParallel(const ContextPtr& ctx, const std::string& root,
                        const ScanProgressCallback& cb);
Error scanFilesParallel(const ContextPtr& ctx, const std::string& root,
                        const ScanProgressCallback& cb, const ScanOptions& options);

// The entry a walk stores for one listed entry of `dir`.
ScannedPath scannedEntry(const std::string& dir, const platform::FolderEntry& e);

// Whether an entry named `name` in the folder `parentPath` is left out. The
// ProgramData rule is Windows' own and applies to Windows paths only.
bool shouldSkipDir(std::string_view parentPath, std::string_view name);
// The same rule for a parent path written in `style` (backslashes count as
// separators only for Windows paths).
bool shouldSkipDir(std::string_view parentPath, std::string_view name, PathStyle style);

}  // namespace kestrova
