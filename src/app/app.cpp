#include "app/app.h"

#include <cstdlib>

#include "core/log.h"
#include "core/paths.h"
#include "indexer/cache_manager.h"
#include "indexer/watcher.h"
#include "ops/file_ops.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrova {

std::string App::getDataDir() const {
  std::string home = platform::HomeDir();
  std::string dir = joinPath(home.empty() ? "." : home, ".kestrova");
  (void)platform::makeDirs(dir, 0755);
  return dir;
}

void App::emit(const std::string& name, ordered_json payload) {
  if (IsCLI || !ctx || !sink_) return;
  sink_(name, payload);
}

EventSink App::events() {
  return [this](const std::string& name, const ordered_json& payload) { emit(name, payload); };
}

StatusSink App::cacheStatusSink() {
  return [this](const std::string& status, bool caching) { updateCacheStatus(status, caching); };
}

void App::Startup(ContextPtr shellCtx) {
  ctx = std::move(shellCtx);
  fileCache = Cache::NewCache(kAppFolder);
  createFileOperations();
  createCacheManager();
  if (auto err = createWatcher()) {
    logf("[FATAL] Could not create file watcher: {}", err.str());
    std::exit(1);
  }
  logf("[INFO] Application startup complete.");
  if (!IsCLI && !windowless) {
    if (auto err = registerLaunchAtLogin())
      logf("[WARN] Could not enable launch at login: {}", err.str());
    if (auto err = registerHotkey())
      logf("[WARN] Global shortcut Alt+U is unavailable: {}", err.str());
  }
  startCleanupOldVersion();
  startCacheWorker();
  startWatcher();
  startDaemon();
  startUpdateLoop();
  {
    std::lock_guard lock(readyMu_);
    ready_ = true;
  }
  readyCv_.notify_all();
}

void App::createFileOperations() { fileOps = std::make_shared<FileOperationHandler>(fileCache); }

void App::createCacheManager() {
  cacheManager = std::make_shared<CacheManager>(ctx, fileCache, events(), cacheStatusSink());
}

Error App::createWatcher() {
  auto w = Watcher::NewWatcher(ctx, fileCache, events());
  if (w.err) return w.err;
  watcher = std::move(w.value);
  return {};
}

void App::startCacheWorker() { cacheManager->Start(); }
void App::startWatcher() { watcher->Start(); }
void App::forceRescan() {
  if (cacheManager) cacheManager->ForceRescan();
}

void App::Shutdown() {
  // The service and update tasks end first, then the watcher, so nothing
  // writes to a closed store; background tasks end with the context and are
  // waited for.
  stopServiceTasks();
  if (watcher) watcher->Stop();
  if (ctx) ctx->cancel();
  if (cacheManager) cacheManager->join();
  if (fileCache) fileCache->Close();
  logf("[INFO] Application shutdown complete.");
}

bool App::ready() const {
  std::lock_guard lock(readyMu_);
  return ready_;
}

bool App::waitReady(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(readyMu_);
  return readyCv_.wait_for(lock, timeout, [&] { return ready_; });
}

}  // namespace kestrova
