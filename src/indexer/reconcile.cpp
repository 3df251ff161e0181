#include "indexer/reconcile.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "indexer/scanner.h"
#include "platform/files.h"

namespace kestrova {
namespace {

constexpr std::size_t kChangesPerTransaction = 1024;
constexpr std::int64_t kProgressEvery = 1024;

bool isFolder(platform::FileKind k) { return k == platform::FileKind::Folder; }

// A stored time as the store writes it (a time of 0 or less is kept as 1).
std::int64_t storedTime(std::int64_t t) { return std::max<std::int64_t>(t, 1); }

bool below(const std::string& path, const std::string& dir) {
  return atOrBelowPath(path, dir) && toSlash(path, kNativeStyle) != toSlash(dir, kNativeStyle);
}

// One pass over (part of) a drive. The changes it finds are written in
// transactions of kChangesPerTransaction.
class Pass {
 public:
  Pass(const ContextPtr& ctx, const std::string& root, Cache& cache, const ReconcileOptions& o)
      : ctx_(ctx), root_(root), cache_(cache), o_(o) {
    for (const auto& m : o.mountPoints)
      if (below(m, root)) boundaries_.push_back(m);
  }

  ReconcileStats stats;

  // Whether a stored folder is left to another drive (a mount point below
  // the root, or below one) or lies below a folder this pass removed.
  bool passOver(const std::string& folder) const {
    for (const auto& b : boundaries_)
      if (folder == b || below(folder, b)) return true;
    if (gone_.empty()) return false;
    for (std::string p = folder; p != root_ && p.size() > 1;) {
      if (gone_.count(p)) return true;
      auto slash = p.find_last_of(kNativeStyle == PathStyle::Windows ? "/\\" : "/");
      if (slash == std::string::npos) break;
      p = slash == 0 ? "/" : p.substr(0, slash);
    }
    return false;
  }

  // Looks at one stored folder and lists it again when it changed.
  Error check(const StoredEntry& f, bool useChangedSince) {
    if (cancelled()) return ctx_->err();
    ++stats.foldersChecked;
    const bool isRoot = f.path == root_;
    if (o_.beforeList) o_.beforeList(f.path);
    auto st = platform::statPath(f.path, isRoot ? platform::Links::Follow : platform::Links::NoFollow);
    if (!st.ok()) {
      if (st.err.isNotFound()) removeTree(f.path, true);
      else logf("[CACHE WORKER] Cannot look at {}: {}; left as it is", f.path, st.err.str());
      return {};
    }
    if (!isFolder(st.value.kind)) {
      // A folder replaced by a file (or a link): the tree goes, the entry stays.
      removeTree(f.path, true);
      store(f.path, false, st.value.size, st.value.modTime);
      return {};
    }
    const std::int64_t t = storedTime(st.value.modTime);
    bool changed = o_.relistAll || t != storedTime(f.modTime) || f.modTime <= 0;
    if (useChangedSince && st.value.modTime >= o_.changedSince - 1) changed = true;
    if (!changed) return {};
    return relist(f.path, st.value);
  }

  // Lists a folder again and compares it with its stored rows.
  Error relist(const std::string& folder, const platform::FileStat& self) {
    ++stats.foldersListed;
    platform::ListOptions lo;
    lo.details = true;
    lo.followLink = folder == root_;
    auto listing = platform::listFolder(folder, lo);
    if (!listing.ok()) {
      if (listing.err.isNotFound()) {
        removeTree(folder, true);
      } else {
        logf("[CACHE WORKER] Skipping a folder that cannot be listed: {}", listing.err.str());
      }
      return {};
    }
    auto storedRows = cache_.EntriesIn(folder);
    if (!storedRows.ok()) return storedRows.err;
    std::unordered_map<std::string, StoredEntry> stored;
    stored.reserve(storedRows.value.size());
    for (auto& e : storedRows.value) stored.emplace(e.path, std::move(e));

    for (const auto& e : listing.value) {
      if (shouldSkipDir(folder, e.name)) continue;
      ScannedPath p = scannedEntry(folder, e);
      if (!p.IsDir) ++stats.filesSeen;
      auto s = stored.find(p.Path);
      if (s != stored.end()) {
        const StoredEntry old = std::move(s->second);
        stored.erase(s);
        if (old.isDir == p.IsDir) {
          // A folder's own pass compares its time; a file is stored again
          // when its size or time moved.
          if (!p.IsDir && p.HasDetails &&
              (old.size != p.Size || storedTime(old.modTime) != storedTime(p.ModTime) ||
               old.modTime <= 0))
            store(p.Path, false, p.Size, p.ModTime);
          continue;
        }
        removeTree(old.path, old.isDir);
      }
      if (auto err = add(p)) return err;
    }
    for (auto& [path, old] : stored) removeTree(path, old.isDir);
    store(folder, true, self.size, self.modTime);
    reportProgress();
    return flush(false);
  }

  // Stores an entry that is new to the index; a folder is walked whole,
  // unless another filesystem is mounted on it.
  Error add(const ScannedPath& p) {
    if (!p.IsDir) {
      if (p.HasDetails) store(p.Path, false, p.Size, p.ModTime);
      return {};
    }
    const bool boundary = std::find(boundaries_.begin(), boundaries_.end(), p.Path) != boundaries_.end();
    if (boundary) {
      store(p.Path, true, p.Size, p.ModTime);
      return {};
    }
    return walk(p.Path);
  }

  Error walk(const std::string& folder) {
    if (auto err = flush(true)) return err;
    ScanOptions so;
    so.mountPoints = o_.mountPoints;
    so.beforeList = o_.beforeList;
    Error storeErr;
    auto cb = [&](std::int64_t, const std::vector<ScannedPath>& batch) {
      for (const auto& e : batch) {
        if (!e.IsDir) ++stats.filesSeen;
        // An entry that vanished between the listing and its look is left
        // for the watcher or the next pass.
        if (e.HasDetails) store(e.Path, e.IsDir, e.Size, e.ModTime);
      }
      if (auto err = flush(false); err && storeErr.ok()) storeErr = err;
      reportProgress();
    };
    Error err = scanFilesSequential(ctx_, folder, cb, so);
    if (err) return err;
    return storeErr;
  }

  void store(const std::string& path, bool isDir, std::int64_t size, std::int64_t mtime) {
    PathChange c;
    c.kind = PathChange::Kind::Store;
    c.path = path;
    c.isDir = isDir;
    c.size = size;
    c.modTime = mtime;
    changes_.push_back(std::move(c));
    ++stats.stored;
  }

  void removeTree(const std::string& path, bool wasFolder) {
    if (wasFolder) {
      gone_.insert(path);
      if (o_.folderGone) o_.folderGone(path);
    }
    PathChange c;
    c.kind = PathChange::Kind::RemoveTree;
    c.path = path;
    changes_.push_back(std::move(c));
    ++stats.removed;
  }

  // Writes the changes found so far: all of them with `all`, else once a
  // transaction's worth has gathered.
  Error flush(bool all) {
    if (changes_.empty() || (!all && changes_.size() < kChangesPerTransaction)) return {};
    Error err = cache_.ApplyChanges(changes_);
    changes_.clear();
    return err;
  }

  bool cancelled() const { return ctx_ && ctx_->done(); }

  void reportProgress() {
    if (o_.progress && stats.filesSeen - lastProgress_ >= kProgressEvery) {
      lastProgress_ = stats.filesSeen;
      o_.progress(stats.filesSeen);
    }
  }

 private:
  ContextPtr ctx_;
  std::string root_;
  Cache& cache_;
  const ReconcileOptions& o_;
  std::vector<std::string> boundaries_;
  std::unordered_set<std::string> gone_;
  std::vector<PathChange> changes_;
  std::int64_t lastProgress_ = 0;
};

}  // namespace

Result<ReconcileStats> reconcileRoot(const ContextPtr& ctx, const std::string& root, Cache& cache,
                                     const ReconcileOptions& options) {
  Pass pass(ctx, root, cache, options);
  auto folders = cache.FoldersUnder(root);
  if (!folders.ok()) return folders.err;
  if (folders.value.empty() || folders.value.front().path != toSlash(root, kNativeStyle))
    folders.value.insert(folders.value.begin(), StoredEntry{root, true, 0, 0});
  for (const auto& f : folders.value) {
    if (f.path != root && pass.passOver(f.path)) continue;
    if (auto err = pass.check(f, true)) {
      (void)pass.flush(true);
      return {pass.stats, err};
    }
  }
  if (auto err = pass.flush(true)) return {pass.stats, err};
  if (options.progress) options.progress(pass.stats.filesSeen);
  return pass.stats;
}

Result<ReconcileStats> reconcileFolders(const ContextPtr& ctx, const std::string& root,
                                        const std::vector<std::string>& folders, Cache& cache,
                                        const ReconcileOptions& options) {
  Pass pass(ctx, root, cache, options);
  for (const auto& path : folders) {
    if (pass.passOver(path)) continue;
    auto row = cache.GetEntry(path);
    if (!row.ok()) return {pass.stats, row.err};
    StoredEntry f = row.value ? *row.value : StoredEntry{path, true, 0, 0};
    if (!f.isDir) continue;  // no longer a stored folder: its parent's pass handles it
    if (auto err = pass.check(f, options.changedSince > 0)) {
      (void)pass.flush(true);
      return {pass.stats, err};
    }
  }
  if (auto err = pass.flush(true)) return {pass.stats, err};
  return pass.stats;
}

Result<std::int64_t> storeNewFolder(const ContextPtr& ctx, const std::string& folder, Cache& cache,
                                    const ReconcileOptions& options) {
  Pass pass(ctx, folder, cache, options);
  Error err = pass.walk(folder);
  Error flushed = pass.flush(true);
  if (err) return {pass.stats.stored, err};
  if (flushed) return {pass.stats.stored, flushed};
  return pass.stats.stored;
}

}  // namespace kestrova
