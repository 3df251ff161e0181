#include "indexer/scanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kestrova {
namespace {

constexpr std::size_t kBatchSize = 1024;
constexpr std::size_t kChannelCapacity = 4096;
constexpr auto kCollectorFlushAfter = std::chrono::milliseconds(500);

// Never walked or recorded. Matched against the name as it is and in lower
// case, so "BUILD" is skipped through "build" while "WINDOWS" is not: only the
// system's own spelling "Windows" is listed.
constexpr std::array<std::string_view, 15> kSkippedDirNames = {
    "$Recycle.Bin", "$recycle.bin", "System Volume Information",
    "PerfLogs",     "Windows",      "WindowsApps",
    "Recovery",     "node_modules", "vendor",
    ".git",         ".vscode",      ".idea",
    "target",       "build",        "dist",
};

bool isSkippedName(std::string_view s) {
  return std::find(kSkippedDirNames.begin(), kSkippedDirNames.end(), s) != kSkippedDirNames.end();
}

// What the skip rule needs to know about one parent folder, worked out once per
// folder instead of once per entry.
struct FolderRule {
  // Inside ProgramData but not yet inside its Microsoft/Windows branch: only
  // the names leading to that branch are walked.
  bool programDataOnly = false;
};

FolderRule folderRule(std::string_view parentPath, PathStyle style) {
  FolderRule r;
  // ProgramData is a Windows folder: on a POSIX path a folder named
  // "myprogramdata_stuff" is an ordinary folder.
  if (style != PathStyle::Windows) return r;
  std::string p = lowerUnicode(toSlash(parentPath, style));
  r.programDataOnly = p.find("programdata") != std::string::npos &&
                      p.find("microsoft/windows") == std::string::npos;
  return r;
}

bool skipEntry(const FolderRule& rule, std::string_view name) {
  std::string n = lowerUnicode(name);
  if (rule.programDataOnly)
    return !(n == "microsoft" || n == "windows" || n == "start menu" || n == "programs");
  if (isSkippedName(name) || isSkippedName(n)) return true;
  return name.size() > 1 && name.front() == '.';
}

// Lists the folders of one walk. A folder where another filesystem is mounted
// has been recorded as an entry of its parent already, but is not listed,
// exactly like a Windows scan of C:\ does not walk into D:\; the mount table
// says which folders those are, so a change of device number inside one
// filesystem (a btrfs subvolume that is not mounted) does not stop the walk.
// Entry kinds come from the listing itself; sizes and times from one look per
// entry relative to the open folder, which never follows a link.
class FolderLister {
 public:
  FolderLister(const std::string& root, const ScanOptions& options) : root_(root) {
    if (options.mountPoints) {
      mounts_ = *options.mountPoints;
    } else if (auto m = platform::MountPoints(); m.ok()) {
      mounts_ = std::move(m.value);
    }
    std::sort(mounts_.begin(), mounts_.end());
    beforeList_ = options.beforeList;
  }

  // Fills `out` with the folder's entries; a folder that cannot be opened (no
  // access, vanished meanwhile: logged) or is a mount point below the root
  // yields none.
  void list(const std::string& path, std::vector<platform::FolderEntry>& out) const {
    out.clear();
    if (path != root_ && std::binary_search(mounts_.begin(), mounts_.end(), path)) return;
    if (beforeList_) beforeList_(path);
    platform::ListOptions options;
    // The root may itself be a symlink (a user's chosen folder); everything
    // below it is reached through real folders only.
    options.followLink = path == root_;
    options.details = true;
    auto entries = platform::listFolder(path, options);
    if (!entries.ok()) {
      logf("[CACHE WORKER] Skipping a folder that cannot be listed: {}", entries.err.str());
      return;
    }
    out = std::move(entries.value);
  }

 private:
  std::string root_;
  std::vector<std::string> mounts_;
  std::function<void(const std::string&)> beforeList_;
};

bool isFolder(const platform::FolderEntry& e) { return e.kind == platform::FileKind::Folder; }

// The root's own entry, with what it looks like through a link.
ScannedPath rootEntry(const std::string& root) {
  ScannedPath p{root, true};
  if (auto st = platform::statPath(root); st.ok()) {
    p.HasDetails = true;
    p.Size = st.value.size;
    p.ModTime = st.value.modTime;
  }
  return p;
}

bool cancelled(const ContextPtr& ctx) { return ctx && ctx->done(); }

// The bounded hand-over from the walkers to the collector. A send waits for
// room or for cancellation; after `close` the receiver drains what is left.
class EntryChannel {
 public:
  explicit EntryChannel(std::size_t capacity) : cap_(capacity) {}

  // False when the scan was cancelled before the entry found room.
  bool send(ScannedPath&& e) {
    std::unique_lock lock(mu_);
    while (!cancelled_ && q_.size() >= cap_) {
      ++sendersWaiting_;
      notFull_.wait(lock);
      --sendersWaiting_;
    }
    if (cancelled_) return false;
    q_.push_back(std::move(e));
    if (receiverWaiting_) notEmpty_.notify_one();
    return true;
  }

  // False once the channel is closed and empty.
  bool receive(ScannedPath& out) {
    std::unique_lock lock(mu_);
    while (q_.empty() && !closed_) {
      receiverWaiting_ = true;
      notEmpty_.wait(lock);
      receiverWaiting_ = false;
    }
    if (q_.empty()) return false;
    out = std::move(q_.front());
    q_.pop_front();
    if (sendersWaiting_ > 0) notFull_.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
  }

  // Runs from a context hook on the cancelling thread: short and non-blocking
  // apart from this mutex, which is only ever held for a queue operation.
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    notFull_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<ScannedPath> q_;
  std::size_t cap_;
  int sendersWaiting_ = 0;
  bool receiverWaiting_ = false;
  bool closed_ = false;
  bool cancelled_ = false;
};

// The folders still to be read, shared by the walkers. `active` counts walkers
// reading a folder right now: an empty stack with active walkers may still
// grow, an empty stack with none means the walk is over.
struct FolderStack {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> folders;
  int active = 0;
};

}  // namespace

bool shouldSkipDir(std::string_view parentPath, std::string_view name, PathStyle style) {
  return skipEntry(folderRule(parentPath, style), name);
}

bool shouldSkipDir(std::string_view parentPath, std::string_view name) {
  return shouldSkipDir(parentPath, name, kNativeStyle);
}

ScannedPath scannedEntry(const std::string& dir, const platform::FolderEntry& e) {
  ScannedPath p{childPath(dir, e.name), isFolder(e)};
  p.HasDetails = e.hasDetails;
  p.Size = e.size;
  p.ModTime = e.modTime;
  return p;
}

Error scanFilesSequential(const ContextPtr& ctx, const std::string& root,
                          const ScanProgressCallback& cb) {
  return scanFilesSequential(ctx, root, cb, {});
}

Error scanFilesSequential(const ContextPtr& ctx, const std::string& root,
                          const ScanProgressCallback& cb, const ScanOptions& options) {
  std::int64_t filesFound = 0;
  if (cb) cb(0, {rootEntry(root)});

  FolderLister lister(root, options);
  std::vector<ScannedPath> batch;
  batch.reserve(kBatchSize);
  std::vector<std::string> stack{root};
  std::vector<platform::FolderEntry> entries;

  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    // The unfinished batch is dropped on purpose: a cancelled scan stores
    // only whole batches.
    if (cancelled(ctx)) return ctx->err();

    lister.list(dir, entries);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    const FolderRule rule = folderRule(dir, kNativeStyle);
    for (auto& e : entries) {
      if (skipEntry(rule, e.name)) continue;
      ScannedPath p = scannedEntry(dir, e);
      if (p.IsDir)
        stack.push_back(p.Path);
      else
        ++filesFound;
      batch.push_back(std::move(p));
      if (batch.size() == kBatchSize) {
        if (cb) cb(filesFound, batch);
        batch.clear();
      }
    }
  }

  if (cb) cb(filesFound, batch);
  return {};
}

Error scanFilesParallel(const ContextPtr& ctx, const std::string& root,
                        const ScanProgressCallback& cb) {
  return scanFilesParallel(ctx, root, cb, {});
}

Error scanFilesParallel(const ContextPtr& ctx, const std::string& root,
                        const ScanProgressCallback& cb, const ScanOptions& options) {
  ContextPtr scanCtx = Context::withCancel(ctx ? ctx : Context::background());
  std::atomic<std::int64_t> filesFound{0};
  // Shared with the cancellation hook, which may still run on the cancelling
  // thread after this function has returned.
  auto channel = std::make_shared<EntryChannel>(kChannelCapacity);
  FolderStack stack;
  stack.folders.push_back(root);
  const FolderLister lister(root, options);

  const std::uint64_t hook = scanCtx->addHook([channel] { channel->cancel(); });

  if (cb) cb(0, {rootEntry(root)});

  // Only the collector calls the callback during the walk, so the callback
  // (and the store behind it) never runs on two threads at once.
  auto collect = [&] {
    std::vector<ScannedPath> batch;
    batch.reserve(kBatchSize);
    auto lastCall = std::chrono::steady_clock::now();
    ScannedPath e;
    while (channel->receive(e)) {
      batch.push_back(std::move(e));
      auto now = std::chrono::steady_clock::now();
      if (batch.size() >= kBatchSize || now - lastCall > kCollectorFlushAfter) {
        if (cb) cb(filesFound.load(), batch);
        batch.clear();
        lastCall = std::chrono::steady_clock::now();
      }
    }
    if (!batch.empty() && cb) cb(filesFound.load(), batch);
  };

  auto walk = [&] {
    std::vector<platform::FolderEntry> entries;
    std::vector<std::string> newFolders;
    auto finish = [&] {
      {
        std::lock_guard lock(stack.mu);
        --stack.active;
      }
      stack.cv.notify_all();
    };
    for (;;) {
      std::string dir;
      {
        std::unique_lock lock(stack.mu);
        while (stack.folders.empty()) {
          if (stack.active == 0) return;
          stack.cv.wait(lock);
        }
        dir = std::move(stack.folders.back());
        stack.folders.pop_back();
        ++stack.active;
      }
      if (scanCtx->done()) {
        finish();
        return;
      }

      lister.list(dir, entries);
      const FolderRule rule = folderRule(dir, kNativeStyle);
      newFolders.clear();
      bool stopped = false;
      for (auto& e : entries) {
        if (skipEntry(rule, e.name)) continue;
        ScannedPath p = scannedEntry(dir, e);
        if (p.IsDir)
          newFolders.push_back(p.Path);
        else
          filesFound.fetch_add(1, std::memory_order_relaxed);
        if (!channel->send(std::move(p))) {
          stopped = true;
          break;
        }
      }
      if (stopped) {
        finish();
        return;
      }
      if (!newFolders.empty()) {
        {
          std::lock_guard lock(stack.mu);
          for (auto& f : newFolders) stack.folders.push_back(std::move(f));
        }
        stack.cv.notify_all();
      }
      finish();
    }
  };

  std::thread collector;
  try {
    collector = std::thread(collect);
  } catch (const std::system_error& e) {
    scanCtx->removeHook(hook);
    return Error::make(fmt::format("scan: cannot start the collector: {}", e.what()));
  }

  const unsigned procs = std::thread::hardware_concurrency();
  const unsigned walkerCount = std::max(2 * procs, 4u);
  std::vector<std::thread> walkers;
  walkers.reserve(walkerCount);
  for (unsigned i = 0; i < walkerCount; ++i) {
    try {
      walkers.emplace_back(walk);
    } catch (const std::system_error&) {
      break;  // fewer walkers only make the walk slower
    }
  }
  if (walkers.empty()) walk();  // no thread to spare: walk on this one
  for (auto& t : walkers) t.join();
  channel->close();
  collector.join();
  scanCtx->removeHook(hook);

  if (scanCtx->done()) return scanCtx->err();
  if (cb) cb(filesFound.load(), {});
  return {};
}

Error scan(const ContextPtr& ctx, const std::string& root, const ScanProgressCallback& cb) {
  return scan(ctx, root, cb, {});
}

Error scan(const ContextPtr& ctx, const std::string& root, const ScanProgressCallback& cb,
           const ScanOptions& options) {
  if (platform::IsSolidState(root)) return scanFilesParallel(ctx, root, cb, options);
  return scanFilesSequential(ctx, root, cb, options);
}

namespace {

// Stores a scan's batches on a thread of its own while the walk goes on, so
// that walking and storing overlap instead of taking turns. The store thread
// takes whatever the walk has handed over, up to kStoreEntries entries, and
// stores it in one transaction: every transaction writes out the index pages
// it touched, and fewer, larger ones write far less. Progress is reported on
// the store thread after each commit, with the number of files committed so
// far: a reported count is always stored, which is what a kill or a cancel
// right after a progress event relies on.
//
// The first batch (the root's own entry) is stored on the walking thread
// before the walk goes on, so the drive's row and its first progress come at
// once. A cancel stops the store thread before its next transaction; what the
// walk handed over and was not stored yet is dropped, like the unfinished
// batch of a cancelled walk (the scan stays pending and is resumed).
class ScanWriter {
 public:
  ScanWriter(const ContextPtr& ctx, const std::string& root, Cache& cache,
             std::function<void(std::int64_t)> progress)
      : ctx_(ctx), root_(root), cache_(cache), progress_(std::move(progress)),
        q_(std::make_shared<Queue>()) {
    if (ctx_) hook_ = ctx_->addHook([q = q_] { q->cancel(); });
  }

  ~ScanWriter() { (void)finish(); }

  // Hands one batch of the walk over; waits while kQueueEntries entries wait
  // to be stored, or until the scan is cancelled.
  void put(const std::vector<ScannedPath>& batch) {
    if (!started_) {
      started_ = true;
      storeGroup(batch);
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        logf("[CACHE WORKER] Storing on the walking thread: {}", e.what());
      }
      return;
    }
    if (!thread_.joinable()) {
      if (!cancelled()) storeGroup(batch);
      return;
    }
    std::unique_lock lock(q_->mu);
    q_->notFull.wait(lock, [&] { return q_->cancelled || q_->entries < kQueueEntries; });
    if (q_->cancelled) return;
    q_->entries += batch.size();
    q_->batches.push_back(batch);
    q_->notEmpty.notify_one();
  }

  // The walk is over: waits until everything handed over is stored (after a
  // cancel, until the transaction in progress has ended). Answers the first
  // store failure, or the cancel when something was left unstored.
  Error finish() {
    if (finished_) return err_;
    finished_ = true;
    {
      std::lock_guard lock(q_->mu);
      q_->closed = true;
    }
    q_->notEmpty.notify_all();
    if (thread_.joinable()) thread_.join();
    if (ctx_) ctx_->removeHook(hook_);
    if (err_.ok() && dropped_) err_ = ctx_->err();
    return err_;
  }

 private:
  static constexpr std::size_t kStoreEntries = 8192;
  static constexpr std::size_t kQueueEntries = 2 * kStoreEntries;

  // Shared with the cancellation hook, which may run on the cancelling thread
  // after the writer is gone.
  struct Queue {
    std::mutex mu;
    std::condition_variable notEmpty, notFull;
    std::deque<std::vector<ScannedPath>> batches;
    std::size_t entries = 0;
    bool closed = false;
    bool cancelled = false;
    void cancel() {
      {
        std::lock_guard lock(mu);
        cancelled = true;
      }
      notEmpty.notify_all();
      notFull.notify_all();
    }
  };

  bool cancelled() const { return ctx_ && ctx_->done(); }

  void run() {
    std::vector<ScannedPath> group;
    for (;;) {
      group.clear();
      {
        std::unique_lock lock(q_->mu);
        q_->notEmpty.wait(lock, [&] { return q_->cancelled || q_->closed || !q_->batches.empty(); });
        if (q_->batches.empty()) return;  // closed and drained, or cancelled with nothing left
        if (q_->cancelled) {
          dropped_ = true;
          return;
        }
        do {
          auto& b = q_->batches.front();
          group.insert(group.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
          q_->entries -= b.size();
          q_->batches.pop_front();
        } while (!q_->batches.empty() && group.size() + q_->batches.front().size() <= kStoreEntries);
      }
      q_->notFull.notify_all();
      if (cancelled()) {
        dropped_ = true;
        return;
      }
      storeGroup(group);
    }
  }

  void storeGroup(const std::vector<ScannedPath>& group) {
    if (!group.empty()) {
      if (Error err = cache_.AddPaths(root_, group); err && err_.ok()) err_ = err;
      for (const auto& e : group) filesStored_ += e.IsDir ? 0 : 1;
    }
    // No progress after a cancel: the caller has stopped listening.
    if (progress_ && !cancelled()) progress_(filesStored_);
  }

  ContextPtr ctx_;
  std::string root_;
  Cache& cache_;
  std::function<void(std::int64_t)> progress_;
  std::shared_ptr<Queue> q_;
  std::uint64_t hook_ = 0;
  std::thread thread_;
  bool started_ = false;
  bool finished_ = false;
  // Written by the store thread (or the walking one without it), read after the join.
  Error err_;
  bool dropped_ = false;
  std::int64_t filesStored_ = 0;
};

}  // namespace

Error BuildCacheForRoot(const ContextPtr& ctx, const std::string& root, Cache& cache,
                        std::function<void(std::int64_t)> progress, const ScanOptions& options) {
  logf("[CACHE WORKER] Starting scan for root: {}", root);
  const std::int64_t startedAt = nowUnix();
  cache.BeginRootScan(root);
  // The first scan of an empty index builds the secondary indexes once at its
  // end; they are back before the scan counts as complete, also after a
  // cancel (a kill leaves their rebuild to the next open).
  const bool deferred = cache.DeferIndexes();
  ScanWriter writer(ctx, root, cache, std::move(progress));
  Error err = scan(ctx, root, [&](std::int64_t, const std::vector<ScannedPath>& batch) { writer.put(batch); },
                   options);
  Error stored = writer.finish();
  if (!err) err = stored;
  if (deferred)
    if (Error restored = cache.RestoreIndexes(); !err) err = restored;
  // A store that failed leaves the scan pending (the caller logs the error),
  // so the next start does it again.
  if (err) {
    if (err.isCanceled())
      logf("[CACHE WORKER] Scan was canceled for root: {}", root);
    return err;
  }
  cache.FinishRootScan(root, startedAt);
  logf("[CACHE WORKER] Scan complete for {}.", root);
  return {};
}

}  // namespace kestrova
