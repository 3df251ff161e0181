// Background indexing: keeps the index complete without the user asking. One
// chain of tasks runs after start-up: the initial scan scans every drive whose
// scan never completed (an interrupted one is resumed: what it stored is kept
// and the rest added), the metadata task then fills in sizes and times of rows
// stored without them, in small timed batches, and the content task extracts
// document text into the full-text index, file by file; each ends when its
// queue is empty. Once the initial scan has passed every drive, the drives
// scanned before are handed to the follower (the watcher) to be reconciled in
// the background. A forced rescan empties the index and starts a new chain
// beside whatever still runs.
//
// Status reaches the UI through the status sink (the application's cache
// status) and the "scanProgress" event; the metadata and content tasks only
// log. Every task runs on a thread owned by the manager and ends when the
// application context is cancelled; `join` (and the destructor) wait for all
// of them.
//
// Callbacks: `status` is called from the task threads with each status change
// ("Initializing...", "Scanning <drive>...", "Cache is up to date.", ...),
// in order; `events` gets "scanProgress" after every stored batch of a first
// scan, from the scan's storing thread. Both must return quickly and must not
// call back into the manager.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "index/cache.h"
#include "model/events.h"

namespace kestrova {

// Receives the cache status and whether caching is still going on.
using StatusSink = std::function<void(const std::string& status, bool caching)>;

// The part that follows the disk while the program runs (the watcher), as the
// cache manager's scans see it. scanStarting and scanFinished bracket every
// scan of a drive (also one that fails or is cancelled); folderReached is
// called from the scan's walking threads, several at once, with each folder
// just before it is listed; reconcile is called once the initial scan has
// passed every drive, with the drives whose scans were complete before, and
// returns at once. None of them may call back into the cache manager.
class ScanFollower {
 public:
  virtual ~ScanFollower() = default;
  virtual void scanStarting(const std::string& root) = 0;
  virtual void folderReached(const std::string& folder) = 0;
  virtual void scanFinished(const std::string& root) = 0;
  virtual void reconcile(const std::vector<std::string>& roots) = 0;
};

class CacheManager {
 public:
  static constexpr std::chrono::milliseconds kMetadataPeriod{1500};
  static constexpr int kMetadataBatchLimit = 500;
  static constexpr std::chrono::milliseconds kMetadataErrorPause{3000};
  static constexpr std::chrono::milliseconds kContentPeriod{2000};
  static constexpr int kContentBatchLimit = 10;
  static constexpr std::int64_t kMaxContentFileSize = 5242880;  // 5 MiB
  static constexpr std::chrono::milliseconds kPauseAfterExtract{20};
  static constexpr std::chrono::milliseconds kContentErrorPause{5000};

  CacheManager(ContextPtr ctx, std::shared_ptr<Cache> fileCache, EventSink events, StatusSink status);

  // Set before Start: who follows the scans (the watcher); may stay unset.
  void setFollower(std::shared_ptr<ScanFollower> follower) { follower_ = std::move(follower); }
  // Set before Start: also told of each scan's progress (the command line's
  // progress line), from the scan's storing thread.
  void setProgressObserver(std::function<void(const std::string& root, std::int64_t filesFound)> f) {
    progressObserver_ = std::move(f);
  }
  // Blocks until the running initial scan has passed every drive (scanned,
  // skipped or failed) or was stopped, or until `ctx` ends; answers at once
  // when no initial scan runs.
  void waitInitialScan(const Context& ctx);
  // Blocks until the drive that holds `path` (the longest drive of the
  // running initial scan's list that covers it) has been scanned or skipped,
  // or the scan is over, or `ctx` ends. "all" waits for every drive.
  void waitForPath(const Context& ctx, const std::string& path);
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Starts RunInitialScan as a task of its own and returns at once (the
  // application start's way in).
  void Start();

  // The task bodies. Each runs on the calling thread; RunInitialScan and
  // StartMetadataEnrichment start their successor as a new task.
  void RunInitialScan();
  void StartMetadataEnrichment();
  void StartContentIndexing();

  // Empties the index and starts a scan of every drive as a new task;
  // returns at once. Tasks already running are neither stopped nor waited
  // for. The forced scan does not skip registered drives: a scan still running
  // from before re-registers its drive with its next batch, and skipping it
  // would lose every row that batch's predecessors stored before the clear.
  void ForceRescan();

  // Waits until every task has ended, including successors started
  // meanwhile. Tasks end only when their queue is empty or the context is
  // cancelled, so cancel first when shutting down.
  void join();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  bool spawn(void (CacheManager::*body)());
  // The initial and the forced scan as tasks; each ends the count that
  // scanBegins started for it.
  void RunCountedScan();
  void RunForcedScan();
  void scanBegins();
  void scanEnds();
  void drivePassed(const std::string& drive);
  void scanDrives(bool forced);
  Error scanDrive(const std::string& drive, const RootState& state);
  void setStatus(const std::string& status, bool caching);

  // Constant after construction.
  ContextPtr ctx;
  std::shared_ptr<Cache> fileCache;
  EventSink events_;
  StatusSink status_;

  std::shared_ptr<ScanFollower> follower_;
  std::function<void(const std::string&, std::int64_t)> progressObserver_;

  // State below is protected by tasksMu_.
  std::mutex tasksMu_;
  std::vector<Task> tasks_;

  // Initial scans running now, the drive list of the latest and the drives it
  // has passed; protected by scansMu_.
  std::mutex scansMu_;
  std::condition_variable scansCv_;
  int scansRunning_ = 0;
  std::vector<std::string> passDrives_;
  std::vector<std::string> passedDrives_;
};

}  // namespace kestrova
