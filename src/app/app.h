// The application object. One `App` lives for the whole process: the entry
// point creates it, `Startup` opens the index and starts every background task,
// `Shutdown` stops them. Its exported methods are what the UI, the command line
// and the local service call; events to the UI leave through `emit`.
//
// Fields written in `Startup` (ctx, fileCache and the working objects) are
// written once, before any task starts, and read without a lock afterwards.
// `mu` guards only the search slot and the cache status.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "index/cache.h"
#include "model/file_info.h"

namespace kestrova {

// Where events go: the shell installs one before `Startup`.
using EventSink = std::function<void(const std::string& name, const ordered_json& payload)>;

class App {
 public:
  static constexpr const char* kAppFolder = "Kestrova";

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Fields (in declaration order of the design).
  ContextPtr ctx;                       // set once by Startup
  std::shared_ptr<Cache> fileCache;     // the open index
  std::function<void()> cancelSearch;   // cancels the running search
  std::mutex mu;                        // guards cancelSearch, searching, cacheStatus, isCaching
  bool searching = false;
  std::string cacheStatus;
  bool isCaching = false;
  bool IsCLI = false;

  void Startup(ContextPtr shellCtx);
  void Shutdown();

  // The per-user data folder (~/.kestrova, or ./.kestrova without a home);
  // created with its parents on every call, failures ignored.
  std::string getDataDir() const;

  // Sends an event with its payload values (a JSON array) to the UI. Silent in
  // command-line mode and before Startup has stored the context.
  void emit(const std::string& name, ordered_json payload = ordered_json::array());
  void setEventSink(EventSink sink) { sink_ = std::move(sink); }

  // True once Startup has created every component; UI calls wait for it.
  bool ready() const;

  // Runs one search (root "" for all drives) and answers the ranked results.
  Result<std::vector<FileInfo>> SearchFiles(const std::string& root, const std::string& query,
                                            const std::string& keyword, bool searchContent);
  // Blocks until Startup has finished or `timeout` passed; answers ready().
  bool waitReady(std::chrono::milliseconds timeout) const;

 private:
  // Start-up steps that later subsystems fill in. Each runs at its place in
  // the start-up order and does nothing until its subsystem exists.
  void createFileOperations() {}
  void createCacheManager() {}
  Error createWatcher() { return {}; }
  Error registerLaunchAtLogin() { return {}; }
  Error registerHotkey() { return {}; }
  void startCleanupOldVersion() {}
  void startCacheWorker() {}
  void startWatcher() {}
  void startDaemon() {}
  void startUpdateLoop() {}

  EventSink sink_;
  mutable std::mutex readyMu_;
  mutable std::condition_variable readyCv_;
  bool ready_ = false;
};

// The home folder ($HOME), or "" when it cannot be determined.
std::string homeDir();

}  // namespace kestrova
