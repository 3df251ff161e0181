// Background indexing: keeps the index complete without the user asking. One
// chain of tasks runs after start-up: the initial scan registers every drive
// that was never scanned, the metadata task then fills in sizes and times in
// small timed batches, and the content task extracts document text into the
// full-text index, file by file; each ends when its queue is empty. A forced
// rescan empties the index and starts a new chain beside whatever still runs.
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
  void spawn(void (CacheManager::*body)());
  void RunForcedScan() { scanDrives(true); }
  void scanDrives(bool forced);
  void setStatus(const std::string& status, bool caching);

  // Constant after construction.
  ContextPtr ctx;
  std::shared_ptr<Cache> fileCache;
  EventSink events_;
  StatusSink status_;

  // State below is protected by tasksMu_.
  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace kestrova
