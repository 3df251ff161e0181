#include "app/app.h"

#include <cstdlib>
#include <stdexcept>

#include "core/log.h"
#include "core/paths.h"
#include "indexer/cache_manager.h"
#include "indexer/watcher.h"
#include "ops/file_ops.h"
#include "platform/folders.h"
#include "platform/hotkey.h"
#include "search/engine.h"

namespace kestrova {

std::string App::getDataDir() const { return platform::DataDir(); }

App::~App() {
  stopIdleRelease();
  stopServiceTasks();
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

LocalSearchService::Backend App::serviceBackend() {
  LocalSearchService::Backend b;
  b.search = [this](const ContextPtr& ctx, const std::string& root, const std::string& query,
                    const std::string& keyword) { return searchOwn(ctx, root, query, keyword); };
  b.countOpen = [this](const std::string& path) { return countOpen(path); };
  b.recordOpened = [this](const std::string& path) { return recordOpened(path); };
  return b;
}

void App::Startup(ContextPtr shellCtx) {
  ctx = std::move(shellCtx);
  if (!IsCLI) boundHeap(true);  // until the idle release sees no scan
  fileCache = Cache::NewCache(kAppFolder);
  // The command line runs one search: SQLite answers it without a table.
  if (!IsCLI) engine = SearchEngine::attach(fileCache);
  createFileOperations();
  createCacheManager();
  if (auto err = createWatcher()) {
    logf("[FATAL] Could not create file watcher: {}", err.str());
    std::exit(1);
  }
  // The watcher follows the scans: it watches each folder as the scan
  // reaches it and reconciles the drives scanned before.
  cacheManager->setFollower(watcher);
  service_ = std::make_unique<LocalSearchService>(serviceBackend());
  updater_ = std::make_unique<Updater>(ctx, events(), windowless);
  logf("[INFO] Application startup complete.");
  if (!IsCLI && !windowless) {
    if (auto err = registerLaunchAtLogin())
      logf("[WARN] Could not enable launch at login: {}", err.str());
    if (auto err = registerHotkey())
      logf("[WARN] Global shortcut Alt+U is unavailable: {}", err.str());
    if (platform::IsWaylandSession())
      logf("[WARN] Alt+U cannot be grabbed in a Wayland session: it reaches Kestrova only while one of its "
           "windows has the focus. To open the launcher from anywhere, bind the command \"kestrova --toggle\" "
           "to a key in your desktop's keyboard settings.");
  }
  updater_->startCleanup();
  startCacheWorker();
  startWatcher();
  startService();
  startIdleRelease();
  updater_->startUpdateLoop();
  {
    std::lock_guard lock(readyMu_);
    ready_ = true;
  }
  readyCv_.notify_all();
}

void App::createFileOperations() { fileOps = std::make_shared<FileOperationHandler>(fileCache); }

void App::createCacheManager() {
  cacheManager = std::make_shared<CacheManager>(ctx, fileCache, events(), cacheStatusSink());
  if (scanProgressObserver) cacheManager->setProgressObserver(scanProgressObserver);
}

Error App::createWatcher() {
  auto w = Watcher::NewWatcher(ctx, fileCache, events());
  if (w.err) return w.err;
  watcher = std::move(w.value);
  return {};
}

void App::startCacheWorker() { cacheManager->Start(); }
void App::startService() { service_->start(ctx, daemonOptionsFromEnv()); }

void App::stopServiceTasks() {
  if (service_) service_->stop();
  if (updater_) updater_->stop();
}

// A check that could not reach the release list answers as an error, so the
// UI can tell it from "no newer version".
void App::CheckForUpdates() {
  if (!updater_) return;
  if (Error err = updater_->CheckForUpdates()) throw std::runtime_error("Could not detect latest release: " + err.str());
}
void App::SkipVersion(const std::string& version) {
  if (updater_) updater_->SkipVersion(version);
}
void App::InstallUpdate() {
  if (updater_) updater_->InstallUpdate();
}
void App::RestartApp() {
  if (updater_) updater_->RestartApp();
}
void App::startWatcher() { watcher->Start(); }

void App::Shutdown() {
  // The service and update tasks end first, then the watcher, so nothing
  // writes to a closed store; background tasks end with the context and are
  // waited for.
  stopServiceTasks();
  stopIdleRelease();
  if (watcher) watcher->Stop();
  if (ctx) ctx->cancel();
  if (cacheManager) cacheManager->join();
  if (engine) engine->detach();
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
