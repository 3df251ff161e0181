// The door through which the UI, the command line and the local service reach
// the search engine, and through which background indexing reports status.
#include "app/app.h"
#include "core/log.h"
#include "search/executor.h"

namespace kestrova {

// Answers with an error until fileCache exists. The SearchSlot passes cancelSearch and mu, the
// same members StopSearch uses, so a search started here is one the UI can stop.
Result<std::vector<FileInfo>> App::SearchFiles(const std::string& root, const std::string& query,
                                               const std::string& keyword, bool searchContent) {
  if (!fileCache) return Error::make("the index is not open yet");
  noteSearch();
  // Each progress event carries an array holding one object, since the bridge payload is a list of
  // arguments.
  auto onProgress = [this](double progress, std::int64_t scanned, int total) {
    emit(events::kContentProgress, ordered_json::array({toJson(ContentProgressUpdate{progress, scanned, total})}));
  };
  auto res = SearchFromCache(ctx, SearchSlot{searching, cancelSearch, mu}, *fileCache, root,
                             searchContent, query, keyword, onProgress, engine.get());
  if (res.err) return res.err;
  return std::move(res.value);
}

// Takes no SearchSlot, so StopSearch holds no cancel function for it; the caller ends it through
// `own`. It reports no progress either.
Result<std::vector<FileInfo>> App::searchOwn(const ContextPtr& own, const std::string& root,
                                             const std::string& query, const std::string& keyword) {
  if (!fileCache) return Error::make("the index is not open yet");
  noteSearch();
  return runSearch(own, *fileCache, engine.get(), SearchRequest{root, query, keyword, false}, nullptr);
}

// Clearing cancelSearch after the call makes a second stop a no-op.
void App::StopSearch() {
  std::lock_guard lock(mu);
  if (cancelSearch) {
    logf("[INFO] Stopping active content search");
    cancelSearch();
    cancelSearch = nullptr;
  }
}

// Both fields are read under one lock, so the text and the flag come from the same update.
CacheStatusUpdate App::GetCacheStatus() {
  std::lock_guard lock(mu);
  return {cacheStatus, isCaching};
}

// The events go out after mu is released, so a listener that calls GetCacheStatus can take the
// lock. kCacheLoaded follows whenever `caching` is false, whatever the status text says.
void App::updateCacheStatus(const std::string& status, bool caching) {
  {
    std::lock_guard lock(mu);
    cacheStatus = status;
    isCaching = caching;
  }
  emit(events::kCacheStatusUpdate, ordered_json::array({toJson(CacheStatusUpdate{status, caching})}));
  if (!caching) emit(events::kCacheLoaded);
}

void App::ForceRescan() {
  if (cacheManager) cacheManager->ForceRescan();
}

// An empty root is ignored; it does not mean every root.
void App::ClearCache(const std::string& root) {
  if (root.empty()) return;
  logf("[INFO] Cleared cache for root: {}\n", root);
  if (fileCache) fileCache->Clear(root);
}

}  // namespace kestrova
