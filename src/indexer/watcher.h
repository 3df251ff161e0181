// The file-system watcher: keeps the index in step with the disk while the
// program runs, and brings it back in step at start-up and whenever changes
// went unreported. Every indexed folder is watched (one non-recursive watch
// per folder: the scanner adds them as it walks, the reconciliation for
// drives scanned before); each change becomes a row update of the index and
// an "fsEvent" for the UI, which refreshes the folder of the changed entry.
//
// What a change does:
// - A path's changes within a short window are one update and one "fsEvent"
//   (a file written many times, created then written). The update follows
//   what the disk holds when it is made: an entry that is there is stored
//   with its size and time, one that is gone is removed with every row below
//   it. A new folder is walked whole (its watches first).
// - A folder renamed or moved within the watched drives carries every row
//   below it along in one transaction, then its folders are listed again (a
//   change below it that was on its way under the old path lands there); one
//   moved out of them, or into a folder the scanner leaves out, is removed
//   with its rows.
// - Entries the scanner leaves out (hidden, tool and build folders...) and
//   paths on the ignore list are not followed.
// - While a drive is being scanned or reconciled its changes are held back
//   and applied from the disk once that pass has ended.
// - When the system's watch limit is reached the watcher logs it once with
//   the limit and how to raise it; folders without a watch are reconciled
//   every minute and at every start. Lost notifications (a queue overflow)
//   reconcile every drive.
// - A watched drive root that is deleted or moved loses its rows and is
//   watched again (and reconciled) when it comes back; one that is unmounted
//   keeps its rows until it is mounted again.
//
// Threads, all owned by the watcher and ended by Stop (or the end of the
// application context): the loop reads notifications and gathers them; the
// applier writes the index for them in arrival order; the reconciler runs the
// reconciliations. `events` is called from the loop thread (and from callers
// of handleFileEvent), before the index changes; it must return quickly and
// must not call Stop. No lock of the watcher is held while it runs or while
// the index is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/cache.h"
#include "indexer/cache_manager.h"
#include "indexer/reconcile.h"
#include "model/events.h"
#include "platform/notifier.h"

namespace kestrova {

// The text form of an operation set: the names of its flags in the order
// CREATE, REMOVE, WRITE, OPEN, READ, CLOSE_WRITE, CLOSE_READ, RENAME, CHMOD,
// joined with "|"; "[no events]" for the empty set.
std::string opString(platform::FsOps ops);

// True when the path (backslashes read as slashes, lower-cased) contains one
// of the fragments of folders and files the watcher never follows: recycle
// bin, system volume information, temporary and tool folders, partial
// downloads.
bool shouldIgnoreWatcherPath(std::string_view path);

class Watcher : public ScanFollower {
 public:
  struct Settings {
    // A path's changes closer together than this are one update.
    std::chrono::milliseconds quiet{100};
    // A path changed without pause is updated at least this often.
    std::chrono::milliseconds longest{1000};
    // How often folders without a watch are reconciled.
    std::chrono::milliseconds unwatchedRecheck{60000};
    // How often a drive root that went away is looked for.
    std::chrono::milliseconds lostRootPoll{2000};
  };

  // Creates the change notifier; its creation error is the answer on failure.
  static Result<std::shared_ptr<Watcher>> NewWatcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
                                                     EventSink events);
  static Result<std::shared_ptr<Watcher>> NewWatcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
                                                     EventSink events, Settings settings);
  ~Watcher() override;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Derives the watch context, watches every drive root and starts the
  // threads; returns at once. Called once.
  void Start();
  // Cancels the watch context, waits for the threads to end and closes the
  // notifier. Safe to call more than once and before Start.
  void Stop();

  // Applies one change of `path` at once, on the calling thread: emits
  // "fsEvent" {"path","op"}, then, by the first flag that matches: create or
  // write, the disk's state (stored, or removed when gone); remove or rename,
  // the row and everything below it removed; an attribute change alone
  // changes nothing. Ignored and left-out paths give neither.
  void handleFileEvent(const std::string& path, platform::FsOps ops);

  // ScanFollower: what the cache manager tells the watcher.
  void scanStarting(const std::string& root) override;
  void folderReached(const std::string& folder) override;
  void scanFinished(const std::string& root) override;
  void reconcile(const std::vector<std::string>& roots) override;

  // Blocks until every change read so far is in the index and no
  // reconciliation is waiting or running, or `timeout` has passed (false).
  // For tests and benchmarks: changes the kernel has not handed over yet are
  // not counted.
  bool waitIdle(std::chrono::milliseconds timeout);
  // The number of folders watched.
  std::size_t watchCount() const;

 private:
  Watcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
          std::unique_ptr<platform::Notifier> notifier, EventSink events, Settings settings);

  using Clock = std::chrono::steady_clock;

  // A path waiting for its window to close (loop thread only).
  struct Pending {
    platform::FsOps ops = 0;
    bool isDir = false;
    bool announce = true;  // an "fsEvent" is still to be sent
    Clock::time_point first, last;
    std::list<std::string>::iterator byLast;
    std::uint64_t serial = 0;
  };
  // One entry of a batch of changes for the applier.
  struct Change {
    std::string path;
    platform::FsOps ops = 0;
    bool isDir = false;
    bool walk = false;  // walk it when it is a folder, watched or not
  };
  struct Job {
    enum class Kind { Apply, Move, Replay } kind = Kind::Apply;
    std::vector<Change> changes;  // Apply, Replay
    std::string from, to;         // Move
    bool isDir = false;           // Move
  };
  struct MoveHalf {
    std::uint32_t cookie = 0;
    std::string path;
    bool isDir = false;
    Clock::time_point at;
  };
  // A drive whose changes are held back: the paths touched meanwhile.
  struct Hold {
    int depth = 0;
    std::map<std::string, Change> dirty;
    bool overflowed = false;
  };
  struct LostRoot {
    bool unmounted = false;
  };

  // Loop thread.
  void eventLoop(ContextPtr watchCtx);
  void onNotification(const platform::FsNotification& ev, Clock::time_point now);
  void onLost(const std::string& folder, const std::string& why);
  void touch(const std::string& path, platform::FsOps ops, bool isDir, bool announce,
             Clock::time_point now);
  void pairMove(const MoveHalf& from, const std::string& to, bool isDir);
  void movedOut(const MoveHalf& from, Clock::time_point now);
  void renamePending(const std::string& from, const std::string& to);
  void flushDue(Clock::time_point now, bool all);
  int nextTimeoutMs(Clock::time_point now) const;
  void dispatch(std::vector<Change> changes);

  // Applier thread.
  void applierLoop(ContextPtr watchCtx);
  void runJob(const ContextPtr& ctx, Job& job);
  void applyChanges(const ContextPtr& ctx, const std::vector<Change>& changes, bool fromDisk);
  void applyOne(const ContextPtr& ctx, const Change& c, bool fromDisk, std::vector<PathChange>& out);
  void enqueue(Job job);

  // Reconciler thread.
  void reconcilerLoop(ContextPtr watchCtx);
  void reconcileRoot(const ContextPtr& ctx, const std::string& root, const char* why);
  void recheckUnwatched(const ContextPtr& ctx);
  void pollLostRoots(const ContextPtr& ctx);
  ReconcileOptions reconcileOptions();

  // Any thread.
  void watchFolder(const std::string& folder);
  void forgetFolder(const std::string& folder);
  bool isDrive(const std::string& path) const;
  std::string driveOf(const std::string& path) const;
  void beginHold(const std::string& root);
  void endHold(const std::string& root);
  bool ignored(const std::string& path) const;
  void emitEvent(const std::string& path, platform::FsOps ops);
  void busy(int delta);

  // Constant after construction.
  ContextPtr ctx;
  std::shared_ptr<Cache> fileCache;
  std::unique_ptr<platform::Notifier> fsWatcher;
  EventSink events_;
  Settings settings_;

  // The drive list Start took; the scan may ask before Start has it.
  mutable std::shared_mutex drivesMu_;
  std::vector<std::string> drives_;
  std::vector<std::string> drives() const;
  // The mount points when Start ran (written before the threads start).
  std::vector<std::string> startMounts_;

  std::mutex mu_;  // guards watchCancel and the threads between Start and Stop
  std::function<void()> watchCancel;
  std::jthread loop_, applier_, reconciler_;

  // Loop thread only.
  std::unordered_map<std::string, Pending> pending_;
  std::list<std::string> byLast_;
  std::deque<std::pair<std::string, std::uint64_t>> byFirst_;
  std::uint64_t serial_ = 0;
  std::deque<MoveHalf> moves_;

  // Held drives; guarded by holdMu_, which also orders a hold's end against
  // the loop's choice between holding a change and sending it to the applier.
  std::mutex holdMu_;
  std::map<std::string, Hold> holds_;

  // The applier's queue, guarded by jobsMu_.
  std::mutex jobsMu_;
  std::condition_variable jobsCv_;
  std::deque<Job> jobs_;
  // Serialises index writes of the applier and handleFileEvent.
  std::mutex applyMu_;

  // The reconciler's work, guarded by workMu_.
  std::mutex workMu_;
  std::condition_variable workCv_;
  std::vector<std::string> toReconcile_;
  std::set<std::string> unwatched_;
  std::map<std::string, LostRoot> lost_;
  bool limitLogged_ = false;
  // When the folders without a watch were last looked at (from Start on).
  std::int64_t unwatchedCheckedAt_ = 0;

  // Work not finished yet (gathered, queued or running), for waitIdle.
  std::mutex idleMu_;
  std::condition_variable idleCv_;
  int busy_ = 0;
};

}  // namespace kestrova
