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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/daemon.h"
#include "app/updater.h"
#include "core/context.h"
#include "core/json.h"
#include "index/cache.h"
#include "indexer/cache_manager.h"
#include "model/events.h"
#include "model/file_info.h"
#include "model/records.h"

namespace kestrova {

class FileOperationHandler;
class CacheManager;
class Watcher;
class WindowHost;

// A folder entry of the tree and of listings.
struct DirEntry {
  std::string name;
  bool isDir = false;
  std::int64_t size = 0;
  std::string modTime;  // RFC 3339, "" for the tree's roots
  std::string path;
};
ordered_json toJson(const DirEntry& e);

struct FilePreview {
  std::string type;
  std::string content;
  std::string error;
};
ordered_json toJson(const FilePreview& p);

class App {
 public:
  static constexpr const char* kAppFolder = "Kestrova";

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Fields (in declaration order of the design).
  ContextPtr ctx;                       // set once by Startup
  std::shared_ptr<Cache> fileCache;     // the open index
  std::shared_ptr<FileOperationHandler> fileOps;
  std::shared_ptr<CacheManager> cacheManager;
  std::shared_ptr<Watcher> watcher;
  std::function<void()> cancelSearch;   // cancels the running search
  std::mutex mu;                        // guards cancelSearch, searching, cacheStatus, isCaching
  bool searching = false;
  std::string cacheStatus;
  bool isCaching = false;
  bool IsCLI = false;
  // Browser mode: events flow, but the window-only start-up steps (launch at
  // login, the hotkey) are skipped. Set before Startup.
  bool windowless = false;
  // The main window's operations; null without a window (browser mode,
  // command line). Set by the shell before Startup, read-only afterwards.
  std::shared_ptr<WindowHost> windowHost;

  void Startup(ContextPtr shellCtx);
  void Shutdown();

  // The per-user data folder (~/.kestrova, or ./.kestrova without a home);
  // created with its parents on every call, failures ignored.
  std::string getDataDir() const;

  // Sends an event with its payload values (a JSON array) to the UI. Silent in
  // command-line mode and before Startup has stored the context.
  void emit(const std::string& name, ordered_json payload = ordered_json::array());
  // emit as a sink, for the parts that report through it.
  EventSink events();
  // updateCacheStatus as a sink, for the background indexing.
  StatusSink cacheStatusSink();
  // Where events go: the shell installs one before `Startup`.
  void setEventSink(EventSink sink) { sink_ = std::move(sink); }

  // True once Startup has created every component; UI calls wait for it.
  bool ready() const;

  // Search front door (bound methods).
  // Runs one search under `root` ("all" for the whole index); always a list.
  Result<std::vector<FileInfo>> SearchFiles(const std::string& root, const std::string& query,
                                            const std::string& keyword, bool searchContent);
  // Cancels the running search, if any.
  void StopSearch();
  CacheStatusUpdate GetCacheStatus();
  // Empties the whole index and starts the background indexing again.
  void ForceRescan();
  // Removes every record under `root` (nothing for "").
  void ClearCache(const std::string& root);
  // Called by the background indexing with each status change.
  void updateCacheStatus(const std::string& status, bool caching);

  // File operations: each answers a message text and never fails the call.
  std::string DeleteFile(const std::string& path);
  std::string RenameFile(const std::string& from, const std::string& to);
  std::string CopyFile(const std::string& from, const std::string& to);
  std::string MoveFile(const std::string& from, const std::string& to);
  FilePreview GetFilePreview(const std::string& path);

  // History.
  std::vector<FileInfo> GetRecentFiles(int limit);
  std::vector<FileInfo> GetRecentlyOpenedFiles(int limit);
  Error TrackFileOpened(const std::string& path);
  // The two halves of TrackFileOpened: the user_history count, and the
  // recently opened list with its event (the local service answers the
  // first one's failure itself).
  Error countOpen(const std::string& path);
  Error recordOpened(const std::string& path);

  // Bookmarks and browsing.
  Result<json> GetBookmarks();
  Error SaveBookmarks(const json& bookmarks);
  Result<std::vector<DirEntry>> GetFileTree();
  Result<std::vector<DirEntry>> ListDirectory(const std::string& path);
  Result<std::string> HomeDir();
  Result<std::vector<std::string>> GetDrives();
  Result<std::string> PickDirectory();
  Error OpenPath(const std::string& path);

  // Shell actions (open_methods.cpp): the argument checks, then the platform
  // action of the same name.
  Error OpenFileDefault(const std::string& path);
  Error OpenFileWithDialog(const std::string& path);
  Error OpenFileWithApp(const std::string& appPath, const std::string& filePath);
  Error ShowFileInFolder(const std::string& path);

  // Shell icons as PNG data URLs, "" when none can be made (icon_methods.cpp).
  std::string ExtractFileIcon(const std::string& path);
  std::string ExtractExeIcon(const std::string& path);
  std::string ExtractIconForExtension(const std::string& ext);

  // Launcher form of the main window (launcher.cpp). None of them does
  // anything in command-line mode or before Startup has stored the context.
  // Shows the window as the launcher; emits "launcher:open".
  void ShowLauncher();
  // Hides the launcher; emits "launcher:close".
  void CloseLauncher();
  // Turns the launcher back into the maximised, framed window; emits
  // "launcher:close", then "app:openFull".
  void OpenFullApp();
  // Blocks until Startup has finished or `timeout` passed; answers ready().
  bool waitReady(std::chrono::milliseconds timeout) const;

 private:
  // Start-up steps that later subsystems fill in. Each runs at its place in
  // the start-up order and does nothing until its subsystem exists.
  void createFileOperations();
  void createCacheManager();
  Error createWatcher();
  Error registerLaunchAtLogin();  // open_methods.cpp
  Error registerHotkey();  // launcher.cpp
  void startCleanupOldVersion() { launchCleanupOldVersion(); }
  void startCacheWorker();
  void startWatcher();
  void startDaemon() { launchDaemon(); }
  void startUpdateLoop() { launchUpdateLoop(); }
  void forceRescan();

  EventSink sink_;
  std::mutex recentlyOpenedMu_;  // whole read-change-write of recently_opened.json
  std::mutex bookmarksMu_;       // whole read-change-write of bookmarks.json
  mutable std::mutex readyMu_;
  mutable std::condition_variable readyCv_;
  bool ready_ = false;

  // ---- Local search service and self-update (daemon.cpp, updater.cpp) ----
  // Kept last in the class on purpose: members are destroyed in reverse order,
  // so these tasks are stopped and joined before any field they use goes away.
 public:
  // Bound methods of the self-update.
  void CheckForUpdates();
  void SkipVersion(const std::string& version);
  void InstallUpdate();
  void RestartApp();
  // Start-up task: deletes "<executable>.old" left by an update.
  void cleanupOldVersion();
  std::string getUpdateConfigPath() const;
  UpdateConfig loadUpdateConfig() const;
  Error saveUpdateConfig(const UpdateConfig& config) const;
  // A copy of `latestRelease`, taken under its lock.
  std::optional<Release> latestReleaseSnapshot() const;
  // The running executable: /proc/self/exe unless a path was set (tests point
  // it at a copy so the test binary itself is never replaced).
  Result<std::string> executablePath() const;
  void setExecutablePath(std::string path);

  // Blocking forms: each runs until `life` ends (the App's ctx by default).
  // A check at once, then one per period.
  void runUpdateLoop(const ContextPtr& life, std::chrono::milliseconds period = kUpdateLoopPeriod);
  // Serves until `life` ends or the port cannot be bound; `onListening` gets
  // the bound port once requests are accepted.
  void serveDaemon(const ContextPtr& life, const DaemonOptions& options,
                   std::function<void(int port)> onListening = {});
  DaemonReply handleDaemonSearch(std::string_view method, std::string_view body);
  DaemonReply handleDaemonTrack(std::string_view method, std::string_view body);

  // The same three as tasks owned by this App (what Startup starts); each
  // ends with ctx or when the App is destroyed.
  void launchCleanupOldVersion();
  void launchDaemon();
  void launchUpdateLoop();
  // Stops the three tasks and waits for them (the service answers what it is
  // answering first, at most about 2 seconds). For Shutdown, before the index
  // closes; the destructor does the same.
  void stopServiceTasks();

 private:
  void checkForUpdates(const ContextPtr& life);
  mutable std::mutex updateMu_;  // update_config.json read-change-write and latestRelease
  std::optional<Release> latestRelease;
  std::string exePathOverride_;  // guarded by updateMu_
  std::jthread cleanupTask_;
  std::jthread daemonTask_;
  std::jthread updateTask_;
  // ---- end of the local search service and self-update ----
};

}  // namespace kestrova
