// Memory given back in quiet moments. A first scan, a content pass or a burst
// of searches leaves memory behind that the backend no longer uses: the
// writer's bulk page cache, the readers' page caches, the search table's
// spare capacity and heap pages the allocator keeps after they were freed.
// A thread of the App looks every few seconds and gives them back once the
// searches have paused (see releaseWhenQuiet below).
#include <algorithm>

#include "app/app.h"
#include "core/log.h"
#include "platform/memory.h"
#include "search/engine.h"

namespace kestrova {

void App::boundHeap(bool scanning) {
  // While a scan stores rows, blocks of 128 KiB and more get pages of their
  // own, given back when freed: the search table's columns grow then, and
  // among the scan's small blocks their old copies would leave holes whose
  // pages are never returned. Otherwise the bound is glibc's largest (its
  // own choice once large blocks have come and gone), so that a search's
  // buffers come from the heap instead of fresh pages each time (measured:
  // a third more processor time per search with the low bound).
  platform::setLargeBlockBound(scanning ? 128 * 1024 : 32 * 1024 * 1024);
}

App::MemoryFigures App::memoryFigures() {
  MemoryFigures f;
  if (engine) f.engineBytes = static_cast<std::int64_t>(engine->figures().bytes);
  if (fileCache) {
    const auto m = fileCache->GetDB().memory();
    f.writerCacheBytes = m.writerCacheBytes;
    f.readerCacheBytes = m.readerCacheBytes;
  }
  const platform::HeapFigures heap = platform::heapFigures();
  f.heapInUseBytes = heap.inUseBytes;
  f.heapFreeBytes = heap.freeBytes;
  f.residentBytes = platform::residentBytes();
  return f;
}

bool App::releaseIdleMemory() {
  if (engine) engine->releaseMemory();
  const bool all = fileCache ? fileCache->GetDB().releaseMemory() : true;
  platform::trimHeap();
  return all;
}

void App::noteSearch() { searches_.fetch_add(1, std::memory_order_relaxed); }

void App::startIdleRelease() {
  if (IsCLI || !ctx) return;
  idleCtx_ = Context::withCancel(ctx);
  idleRelease_ = std::thread([this, life = idleCtx_] { releaseWhenQuiet(*life); });
}

void App::stopIdleRelease() {
  if (idleCtx_) idleCtx_->cancel();
  if (idleRelease_.joinable()) idleRelease_.join();
}

// Every tick: while a scan runs nothing is released (its writer wants its
// cache). Otherwise memory is released when no search came during the last
// tick and something happened since the last release: searches (released
// after the first tick without one), or writes (the store's change count).
// Writes alone that never pause (the content pass stores a few files every
// two seconds for hours) release at most once a minute. The heap's bound for
// large blocks (boundHeap) is the scan's from the start and from each scan on,
// and the searches' after the release that follows.
void App::releaseWhenQuiet(const Context& life) {
  constexpr auto kTick = std::chrono::seconds(5);
  constexpr auto kBusyRelease = std::chrono::seconds(60);
  auto stamp = [this] {
    return std::pair(searches_.load(std::memory_order_relaxed), fileCache ? fileCache->GetDB().writes() : 0);
  };
  bool bulkHeap = true;  // Startup's bound
  auto released = stamp();
  auto lastTick = released;
  auto releasedAt = std::chrono::steady_clock::now();
  while (!life.waitFor(kTick)) {
    const auto now = stamp();
    const bool searched = now.first != lastTick.first;
    const bool quiet = now == lastTick;
    lastTick = now;
    bool scanning;
    {
      std::lock_guard lock(mu);
      scanning = isCaching;
    }
    if (scanning && !bulkHeap) boundHeap(bulkHeap = true);
    if (scanning || searched || now == released) continue;
    const bool searchedSince = now.first != released.first;
    if (!quiet && !searchedSince && std::chrono::steady_clock::now() - releasedAt < kBusyRelease) continue;
    const std::int64_t before = memoryFigures().residentBytes;
    if (releaseIdleMemory()) released = now;
    // The table's columns were copied under the scan's bound; from here on
    // the searches' one.
    if (bulkHeap) boundHeap(bulkHeap = false);
    releasedAt = std::chrono::steady_clock::now();
    ++idleReleases_;
    // Only a release that gave back much is worth a line.
    const MemoryFigures after = memoryFigures();
    if (before - after.residentBytes >= (16 << 20))
      logf("[INFO] Gave back {} MiB of memory after the work ended; {} MiB resident (search table {} MiB, "
           "page caches {} MiB, heap {} MiB in use)",
           (before - after.residentBytes) >> 20, after.residentBytes >> 20, after.engineBytes >> 20,
           (after.writerCacheBytes + after.readerCacheBytes) >> 20, after.heapInUseBytes >> 20);
  }
}

}  // namespace kestrova
