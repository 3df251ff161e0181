// The application object: a facade over the parts that own their state. One
// `App` lives for the whole process: the entry point creates it, `Startup`
// opens the index, creates the parts and starts every background task,
// `Shutdown` stops them. Its bound methods are what the UI, the command line
// and the local service call; each hands over to the part that does the work
// (search executor, file operations, history, platform services, updater).
// Events to the UI leave through `emit`, which the parts reach through the
// sink `events()` hands them.
//
// Parts and who owns what:
//   fileCache     the index store (index/), shared with the parts below
//   fileOps       file operations (ops/)
//   cacheManager  background indexing: scan, metadata, content (indexer/)
//   watcher       the file-system watcher (indexer/)
//   service_      the local search service (app/service/)
//   updater_      self-update (app/update/)
// The search slot, the cache status and the recently opened and bookmark
// files are the App's own (search_front.cpp, history.cpp, bookmarks.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/service/service.h"
#include "app/update/updater.h"
#include "core/context.h"
#include "core/json.h"
#include "index/cache.h"
#include "indexer/cache_manager.h"
#include "model/events.h"
#include "model/file_info.h"
#include "model/records.h"

namespace kestrova {

class SearchEngine;

class FileOperationHandler;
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

// The answer of a file action that takes a conflict choice (RenameFileWith,
// CopyFileWith, MoveFileWith).
struct FileActionResult {
  std::string message;    // what the plain action answers: its success text or the error's
  std::string path;       // the path finally written; "" when the action failed
  bool conflict = false;  // refused because the destination exists (choice "ask")
};
ordered_json toJson(const FileActionResult& r);

class App {
 public:
  static constexpr const char* kAppFolder = "Kestrova";

  App() = default;
  // Stops the service and update tasks if Shutdown has not.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Set by the entry point or the shell before Startup; constant after it.
  bool IsCLI = false;
  // Browser mode: events flow, but the window-only start-up steps (launch at
  // login, the hotkey) are skipped.
  bool windowless = false;
  // The main window's operations; null without a window (browser mode,
  // command line).
  std::shared_ptr<WindowHost> windowHost;
  // Told of each scan's progress besides the "scanProgress" event (which
  // the command line does not send): the command line's progress line.
  std::function<void(const std::string& root, std::int64_t filesFound)> scanProgressObserver;

  // ---- Written once by Startup, before any task starts; read without a lock
  // afterwards (tests that drive one part alone set ctx and fileCache
  // themselves before using it).
  ContextPtr ctx;                     // the application context
  std::shared_ptr<Cache> fileCache;   // the open index
  std::shared_ptr<FileOperationHandler> fileOps;
  std::shared_ptr<CacheManager> cacheManager;
  std::shared_ptr<Watcher> watcher;
  // The in-memory search table; null in command-line mode (SQLite answers).
  std::shared_ptr<SearchEngine> engine;

  // ---- State below is protected by mu: the running search's slot and the
  // cache status. Held for a few assignments only, never across a call into
  // another part.
  std::mutex mu;
  std::function<void()> cancelSearch;  // cancels the running search
  bool searching = false;
  std::string cacheStatus;
  bool isCaching = false;

  void Startup(ContextPtr shellCtx);
  void Shutdown();

  // The per-user data folder (~/.kestrova, or ./.kestrova without a home);
  // created with its parents on every call, failures ignored.
  std::string getDataDir() const;

  // Sends an event with its payload values (a JSON array) to the UI. Silent in
  // command-line mode and before Startup has stored the context.
  void emit(const std::string& name, ordered_json payload = ordered_json::array());
  // Where events go: the shell installs one before `Startup`.
  void setEventSink(EventSink sink) { sink_ = std::move(sink); }
  // emit as a sink, for the parts that report through it.
  EventSink events();
  // updateCacheStatus as a sink, for the background indexing.
  StatusSink cacheStatusSink();
  // The local search service's way into this App: SearchFiles, countOpen and
  // recordOpened.
  LocalSearchService::Backend serviceBackend();

  // What the backend holds, for the benchmarks and the idle release.
  struct MemoryFigures {
    std::int64_t residentBytes = 0;     // the process's resident size (0 where unknown)
    std::int64_t engineBytes = 0;       // the search table, by its own count
    std::int64_t writerCacheBytes = 0;  // SQLite page caches (a writer in use counts 0)
    std::int64_t readerCacheBytes = 0;
    std::int64_t heapInUseBytes = 0;    // the allocator's figures (0 where unknown)
    std::int64_t heapFreeBytes = 0;     // freed but kept by the allocator
  };
  MemoryFigures memoryFigures();
  // Gives back what work left behind: the table's spare capacity, the page
  // caches, freed heap pages. Startup starts a thread that calls it when the
  // searches pause (idle_memory.cpp); answers false when the writer was busy.
  bool releaseIdleMemory();
  // How many times the idle release has run.
  int idleReleases() const { return idleReleases_.load(); }

  // True once Startup has created every component; UI calls wait for it.
  bool ready() const;
  // Blocks until Startup has finished or `timeout` passed; answers ready().
  bool waitReady(std::chrono::milliseconds timeout) const;

  // ---- Bound methods ----

  // Search front door (search_front.cpp).
  // Runs one search under `root` ("all" for the whole index); always a list.
  Result<std::vector<FileInfo>> SearchFiles(const std::string& root, const std::string& query,
                                            const std::string& keyword, bool searchContent);
  // One search on the caller's own context, outside the UI's slot (the
  // local service's requests).
  Result<std::vector<FileInfo>> searchOwn(const ContextPtr& ctx, const std::string& root,
                                          const std::string& query, const std::string& keyword);
  // Cancels the running search, if any.
  void StopSearch();
  CacheStatusUpdate GetCacheStatus();
  // Empties the whole index and starts the background indexing again.
  void ForceRescan();
  // Removes every record under `root` (nothing for "").
  void ClearCache(const std::string& root);
  // Called by the background indexing with each status change.
  void updateCacheStatus(const std::string& status, bool caching);

  // File operations (file_methods.cpp): each answers a message text and never
  // fails the call. None replaces an existing destination.
  std::string DeleteFile(const std::string& path);
  std::string RenameFile(const std::string& from, const std::string& to);
  std::string CopyFile(const std::string& from, const std::string& to);
  std::string MoveFile(const std::string& from, const std::string& to);
  // The same three with a choice for an existing destination: "ask" (refuse
  // and say so in `conflict`), "replace", or "keepBoth" (a free name the
  // backend picks, "name (2).ext"). Same texts as the plain ones.
  FileActionResult RenameFileWith(const std::string& from, const std::string& to, const std::string& onConflict);
  FileActionResult CopyFileWith(const std::string& from, const std::string& to, const std::string& onConflict);
  FileActionResult MoveFileWith(const std::string& from, const std::string& to, const std::string& onConflict);
  FilePreview GetFilePreview(const std::string& path);

  // History (history.cpp).
  std::vector<FileInfo> GetRecentFiles(int limit);
  std::vector<FileInfo> GetRecentlyOpenedFiles(int limit);
  Error TrackFileOpened(const std::string& path);
  // The two halves of TrackFileOpened: the user_history count, and the
  // recently opened list with its event (the local service answers the
  // first one's failure itself).
  Error countOpen(const std::string& path);
  Error recordOpened(const std::string& path);

  // Bookmarks and browsing (bookmarks.cpp).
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
  // `kestrova --toggle` (not a bound method): closes the launcher when it is
  // the form on screen, else shows it. Answers "hidden", "shown", or
  // "not ready" before Startup has stored the context.
  std::string ToggleLauncher();

  // Self-update (app/update/updater.h); nothing before Startup.
  void CheckForUpdates();
  void SkipVersion(const std::string& version);
  void InstallUpdate();
  void RestartApp();

 private:
  // Start-up steps, in the start-up order.
  void createFileOperations();
  void createCacheManager();
  Error createWatcher();
  Error registerLaunchAtLogin();  // open_methods.cpp
  Error registerHotkey();         // launcher.cpp
  void startCacheWorker();
  void startWatcher();
  void startService();
  // The idle release (idle_memory.cpp).
  void boundHeap(bool scanning);
  void startIdleRelease();
  void stopIdleRelease();
  void releaseWhenQuiet(const Context& life);
  void noteSearch();
  // Stops the service and update tasks and waits for them (the service
  // answers what it is answering first, at most about 2 seconds).
  void stopServiceTasks();

  // Set before Startup, constant after it.
  EventSink sink_;

  // Whether the launcher is the window's form: set by ShowLauncher, cleared
  // by CloseLauncher and OpenFullApp (the last call wins, as with the calls).
  std::atomic<bool> launcherShown_{false};

  // Each guards a whole read-change-write of its file in the data folder.
  std::mutex recentlyOpenedMu_;  // recently_opened.json
  std::mutex bookmarksMu_;       // bookmarks.json

  // ready_ is protected by readyMu_.
  mutable std::mutex readyMu_;
  mutable std::condition_variable readyCv_;
  bool ready_ = false;

  // Searches begun (the idle release waits for them to pause) and the
  // release's thread with its own context.
  std::atomic<std::uint64_t> searches_{0};
  std::atomic<int> idleReleases_{0};
  ContextPtr idleCtx_;
  std::thread idleRelease_;

  // Created by Startup. Kept last on purpose: members are destroyed in
  // reverse order, so these tasks are stopped and joined before any field
  // they use goes away.
  std::unique_ptr<LocalSearchService> service_;
  std::unique_ptr<Updater> updater_;
};

}  // namespace kestrova
