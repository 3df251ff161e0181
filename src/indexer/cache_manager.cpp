/*
 * Fills the index in the background in three passes: scan the drives, read metadata for rows that
 * lack it, then extract document text. Each pass starts the next through spawn, and join waits for
 * the whole chain. A count of running scans and the drives already passed, both guarded by
 * scansMu_, let callers wait for all scans or for one drive. Every scanBegins must be paired with
 * one scanEnds, or those waiters stay until their own context ends.
 */
#include "indexer/cache_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "model/records.h"
#include "platform/platform.h"
#include "indexer/extract.h"
#include "indexer/reconcile.h"
#include "indexer/scanner.h"

namespace kestrova {

// A null ctx becomes the background context, because the passes dereference ctx without checking
// it.
CacheManager::CacheManager(ContextPtr ctx, std::shared_ptr<Cache> fileCache, EventSink events,
                           StatusSink status)
    : ctx(ctx ? std::move(ctx) : Context::background()),
      fileCache(std::move(fileCache)),
      events_(std::move(events)),
      status_(std::move(status)) {}

CacheManager::~CacheManager() { join(); }

bool CacheManager::spawn(void (CacheManager::*body)()) {
  // Shared with the thread, so the flag does not depend on where the Task entry is moved or when
  // it is erased. The calling task's own flag is still false, so a pass that spawns its successor
  // never joins itself here.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasksMu_);
  // Threads of tasks that have ended are joined here (at once: their body has
  // returned), so a long run with many rescans keeps no dead threads around.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.finished->load()) return false;
    t.thread.join();
    return true;
  });
  try {
    tasks_.push_back({std::jthread([this, body, finished] {
                        (this->*body)();
                        finished->store(true);
                      }),
                      finished});
  } catch (const std::system_error& e) {
    logf("[ERROR] Could not start background task: {}", e.what());
    return false;
  }
  return true;
}

// Does not cancel ctx: it waits until the tasks end by themselves. The loop repeats because a task
// being joined may have spawned a successor meanwhile.
void CacheManager::join() {
  for (;;) {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(tasksMu_);
      // Taken out under the lock but joined outside it, since a running task needs tasksMu_ to
      // spawn the next pass.
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (auto& t : tasks) {
      if (!t.thread.joinable()) continue;
      // A thread cannot join itself, so a call from one of the tasks lets its own thread go.
      if (t.thread.get_id() == std::this_thread::get_id()) t.thread.detach();
      else t.thread.join();
    }
  }
}

void CacheManager::setStatus(const std::string& status, bool caching) {
  if (status_) status_(status, caching);
}

void CacheManager::Start() {
  // Counted from here, so a caller that waits right after Start waits for it.
  scanBegins();
  // If no thread starts, nothing else would take back the count from scanBegins.
  if (!spawn(&CacheManager::RunCountedScan)) scanEnds();
}

void CacheManager::RunInitialScan() {
  scanBegins();
  RunCountedScan();
}

// The caller must already have called scanBegins; this gives that count back.
void CacheManager::RunCountedScan() {
  scanDrives(false);
  scanEnds();
}

void CacheManager::RunForcedScan() {
  scanDrives(true);
  scanEnds();
}

void CacheManager::scanBegins() {
  std::lock_guard lock(scansMu_);
  // A count rather than a flag, as a forced rescan can overlap the initial scan: with two running,
  // the first to end leaves 1 and waiters stay.
  ++scansRunning_;
}

void CacheManager::scanEnds() {
  {
    std::lock_guard lock(scansMu_);
    --scansRunning_;
  }
  scansCv_.notify_all();
}

// Returns at once when no scan is counted. The 100 ms limit on each wait lets a canceled ctx be
// noticed, since nothing here notifies scansCv_ for it.
void CacheManager::waitInitialScan(const Context& ctx) {
  std::unique_lock lock(scansMu_);
  while (scansRunning_ > 0 && !ctx.done())
    scansCv_.wait_for(lock, std::chrono::milliseconds(100));
}

// Waits only for the drive that holds path: with two drives, a path on the first is released once
// that one has passed, though the second is still being scanned. A path on no drive of the pass
// returns as soon as the drive list is known; until then the list is empty and the wait goes on.
void CacheManager::waitForPath(const Context& ctx, const std::string& path) {
  if (lowerUnicode(path) == "all" || lowerUnicode(path) == "all drives") return waitInitialScan(ctx);
  std::unique_lock lock(scansMu_);
  while (scansRunning_ > 0 && !ctx.done()) {
    if (!passDrives_.empty()) {
      const std::string drive = getRoot(path, kNativeStyle, passDrives_);
      const bool covered = std::find(passDrives_.begin(), passDrives_.end(), drive) != passDrives_.end();
      if (!covered ||
          std::find(passedDrives_.begin(), passedDrives_.end(), drive) != passedDrives_.end())
        return;
    }
    scansCv_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void CacheManager::drivePassed(const std::string& drive) {
  {
    std::lock_guard lock(scansMu_);
    passedDrives_.push_back(drive);
  }
  scansCv_.notify_all();
}

// Resumes an interrupted scan by reconciling, otherwise builds the drive afresh. The follower is
// told of the end after errors and cancellation too.
Error CacheManager::scanDrive(const std::string& drive, const RootState& state) {
  auto progress = [this, &drive](std::int64_t filesFound) {
    if (events_)
      events_(events::kScanProgress, ordered_json::array({toJson(ScanProgressUpdate{filesFound, drive})}));
    if (progressObserver_) progressObserver_(drive, filesFound);
  };
  if (follower_) follower_->scanStarting(drive);
  Error err;
  if (state.registered && state.scanPending) {
    // Resumed: the rows stored before the interruption are kept and every
    // folder is listed again, so what it missed is added and what vanished
    // meanwhile goes.
    logf("[CACHE WORKER] The last scan of {} did not finish; resuming it.", drive);
    // Taken before the listing because it becomes checked_at. If the scan runs from 1000 to 2000
    // and a folder changes at 1500, the next reconciliation lists it again; the end time would
    // hide that change.
    const std::int64_t startedAt = nowUnix();
    ReconcileOptions o;
    o.relistAll = true;
    if (auto m = platform::MountPoints(); m.ok()) o.mountPoints = std::move(m.value);
    if (follower_) o.beforeList = [this](const std::string& f) { follower_->folderReached(f); };
    o.progress = progress;
    auto r = reconcileRoot(ctx, drive, *fileCache, o);
    err = r.err;
    if (err.isCanceled()) logf("[CACHE WORKER] Scan was canceled for root: {}", drive);
    // After an error or cancellation scan_pending stays 1, so the next start resumes this drive.
    if (!err) {
      fileCache->FinishRootScan(drive, startedAt);
      logf("[CACHE WORKER] Scan complete for {}.", drive);
    }
  } else {
    ScanOptions o;
    if (follower_) o.beforeList = [this](const std::string& f) { follower_->folderReached(f); };
    err = BuildCacheForRoot(ctx, drive, *fileCache, progress, o);
  }
  if (follower_) follower_->scanFinished(drive);
  return err;
}

void CacheManager::scanDrives(bool forced) {
  logf("[CACHE WORKER] Background worker started (scan if missing mode).");
  setStatus("Initializing...", true);

  auto drives = platform::GetDrives();
  if (drives.err) {
    logf("[ERROR] Failed to get system drives: {}", drives.err.str());
    setStatus("Error: Could not detect drives.", false);
    return;
  }

  {
    std::lock_guard lock(scansMu_);
    passDrives_ = drives.value;
    passedDrives_.clear();
  }
  // Wakes those in waitForPath who had no drive list to compare with yet.
  scansCv_.notify_all();
  std::vector<std::string> scannedBefore;
  for (const auto& drive : drives.value) {
    const RootState state = fileCache->GetRootState(drive);
    if (!forced && state.complete()) {
      logf("[CACHE WORKER] Cache for {} exists. Skipping scan.", drive);
      scannedBefore.push_back(drive);
      drivePassed(drive);
      continue;
    }
    logf("[CACHE WORKER] No cache for {}. Performing first-time scan.", drive);
    setStatus(fmt::format("Scanning {}...", drive), true);
    // The empty state counts as unregistered, so a forced pass takes the fresh scan even where an
    // old mark remains.
    Error err = scanDrive(drive, forced ? RootState{} : state);
    // The drive is not marked as passed; waiters are released when the caller's scanEnds lowers
    // the count.
    if (err.isCanceled()) {
      logf("[CACHE WORKER] Shutdown requested, stopping scan.");
      setStatus("Scanner stopped.", false);
      return;
    }
    // Other errors don't stop the pass, and the failed drive still counts as passed so that its
    // waiters don't hang on it.
    if (err) logf("[CACHE WORKER] Error scanning {}: {}", drive, err.str());
    drivePassed(drive);
  }

  setStatus("Cache is up to date.", false);
  logf("[CACHE WORKER] Finished initial cache verification.");
  // Runs on its own thread beside the reconciliation below, which still belongs to the counted
  // scan.
  spawn(&CacheManager::StartMetadataEnrichment);
  // Drives scanned before this start are brought in step with what happened
  // while the program was not running; freshly scanned ones are in step.
  if (follower_) follower_->reconcile(scannedBefore);
}

void CacheManager::StartMetadataEnrichment() {
  logf("[CACHE WORKER] Starting gentle background metadata enrichment...");
  Ticker ticker(kMetadataPeriod);
  for (;;) {
    if (!ticker.next(*ctx)) {
      logf("[CACHE WORKER] Background metadata enrichment stopped (context canceled).");
      return;
    }
    auto res = fileCache->EnrichMetadataBatch(*ctx, kMetadataBatchLimit);
    if (res.err) {
      if (ctx->done()) return;
      logf("[CACHE WORKER] Metadata enrichment error: {}", res.err.str());
      // Ends early only when the application is shutting down, which the next
      // wait reports; otherwise this is the full pause.
      ctx->waitFor(kMetadataErrorPause);
      continue;
    }
    // No rows handled means the queue is empty, and only then does the content pass begin.
    if (res.value == 0) {
      logf("[CACHE WORKER] Metadata enrichment complete.");
      spawn(&CacheManager::StartContentIndexing);
      return;
    }
  }
}

void CacheManager::StartContentIndexing() {
  logf("[CACHE WORKER] Starting gentle background content indexing...");
  Ticker ticker(kContentPeriod);
  for (;;) {
    if (!ticker.next(*ctx)) {
      logf("[CACHE WORKER] Background content indexing stopped (context canceled).");
      return;
    }
    auto files = fileCache->GetNextFilesToContentIndex(kContentBatchLimit, kMaxContentFileSize);
    if (files.err) {
      if (ctx->done()) return;
      logf("[CACHE WORKER] Failed to query files for content indexing: {}", files.err.str());
      ctx->waitFor(kContentErrorPause);
      continue;
    }
    if (files.value.empty()) {
      logf("[CACHE WORKER] Background content indexing complete. Background worker is now idle "
           "(0% CPU).");
      return;
    }
    // Only text of files that really lie in an indexed folder is read.
    auto roots = platform::GetDrives();
    if (roots.err || roots.value.empty()) {
      if (ctx->done()) return;
      logf("[CACHE WORKER] Failed to get the indexed folders for content indexing: {}", roots.err.str());
      ctx->waitFor(kContentErrorPause);
      continue;
    }
    // One time for the batch, taken before any file is read. A file saved at 1005 during a batch
    // begun at 1000 has a modified_at above its content_indexed_at once the new time is stored, so
    // it is queued again.
    const std::int64_t passTime = nowUnix();
    for (const auto& item : files.value) {
      if (ctx->done()) return;
      auto text = ExtractText(item.Path, roots.value);
      if (text.err) {
        // An empty text with the pass time keeps the file out of the queue
        // until it changes on disk.
        (void)fileCache->UpdateFileContent(item.ID, "", passTime);
      } else if (auto err = fileCache->UpdateFileContent(item.ID, text.value, passTime)) {
        logf("[CACHE WORKER] Failed to update file content in DB for {}: {}", item.Path,
             err.str());
      }
      ctx->waitFor(kPauseAfterExtract);
    }
  }
}

// Returns without waiting for the scan. The scan is started even if clearing failed.
void CacheManager::ForceRescan() {
  logf("[INFO] Forced rescan of all drives requested.");
  if (auto err = fileCache->ClearAll()) logf("[ERROR] Failed to clear cache: {}", err.str());
  scanBegins();
  if (!spawn(&CacheManager::RunForcedScan)) scanEnds();
}

}  // namespace kestrova
