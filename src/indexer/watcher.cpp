/*
 * Carries file-system notifications from the notifier to the index and the UI. The loop thread
 * gathers them per path and pairs the halves of renames; once a path's window closes, the change
 * is announced and goes either into the hold of a drive under a pass or, as a job, to the applier
 * thread, which writes the index. The reconciler thread compares whole drives and unwatched
 * folders with the disk, and holds a drive while doing so. Each stage has its own mutex, while the
 * busy count spans all three threads so that waitIdle can tell when nothing is left. Stop ends the
 * threads by cancelling the context that Start derived.
 */
#include "indexer/watcher.h"

#include <algorithm>
#include <array>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "indexer/scanner.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kestrova {
namespace {

using platform::FsOps;
using platform::Notifier;

// Matched as plain substrings of the lower-cased slash form, so ".git" also
// covers ".github" and ".gitignore", and ".tmp" covers "report.tmp.txt".
constexpr std::array<std::string_view, 11> kIgnoredFragments = {
    "$recycle.bin", "system volume information", "appdata/local/temp", "appdata/local/microsoft",
    "windows/temp", "node_modules", ".git", ".vscode", ".idea", ".tmp", ".crdownload"};

// Paths of one flush go to the index in transactions of this many.
constexpr std::size_t kFlushBatch = 2048;

bool atOrBelow(const std::string& path, const std::string& dir) { return atOrBelowPath(path, dir); }

// Doubles the current limit but never proposes less than 524288: 65536 gives 524288, 524288 gives
// 1048576, and an unknown limit (zero or negative) gives 524288.
std::string suggestedLimit(std::int64_t limit) {
  return std::to_string(std::max<std::int64_t>(524288, limit > 0 ? limit * 2 : 0));
}

}  // namespace

std::string opString(FsOps ops) {
  static constexpr std::array<std::pair<platform::FsOp, const char*>, 9> names = {{
      {platform::OpCreate, "CREATE"},
      {platform::OpRemove, "REMOVE"},
      {platform::OpWrite, "WRITE"},
      {platform::OpOpen, "OPEN"},
      {platform::OpRead, "READ"},
      {platform::OpCloseWrite, "CLOSE_WRITE"},
      {platform::OpCloseRead, "CLOSE_READ"},
      {platform::OpRename, "RENAME"},
      {platform::OpChmod, "CHMOD"},
  }};
  std::string out;
  // The table's order decides the output, not the order in which the flags were set, so WRITE and
  // CREATE together read "CREATE|WRITE".
  for (const auto& [bit, name] : names) {
    if (!(ops & bit)) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out.empty() ? "[no events]" : out;
}

bool shouldIgnoreWatcherPath(std::string_view path) {
  std::string p(path);
  // The fragments are written with forward slashes and in lower case, so
  // "C:\Users\x\AppData\Local\Temp\f" matches "appdata/local/temp" only after both conversions.
  for (char& c : p)
    if (c == '\\') c = '/';
  p = lowerUnicode(p);
  for (auto frag : kIgnoredFragments)
    if (p.find(frag) != std::string::npos) return true;
  return false;
}

Watcher::Watcher(ContextPtr ctx, std::shared_ptr<Cache> cache, std::unique_ptr<Notifier> notifier,
                 EventSink events, Settings settings)
    : ctx(std::move(ctx)),
      fileCache(std::move(cache)),
      fsWatcher(std::move(notifier)),
      events_(std::move(events)),
      settings_(settings) {}

Result<std::shared_ptr<Watcher>> Watcher::NewWatcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
                                                     EventSink events) {
  return NewWatcher(std::move(ctx), std::move(cache), std::move(events), Settings{});
}

Result<std::shared_ptr<Watcher>> Watcher::NewWatcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
                                                     EventSink events, Settings settings) {
  auto n = Notifier::create();
  if (n.err) return n.err;
  // The constructor is private, which keeps std::make_shared from reaching it; hence the plain
  // new.
  return std::shared_ptr<Watcher>(new Watcher(std::move(ctx), std::move(cache), std::move(n.value),
                                              std::move(events), settings));
}

// Harmless after an explicit Stop: that call moved the thread handles out, so nothing is joinable
// the second time.
Watcher::~Watcher() { Stop(); }

// ---- Start and stop --------------------------------------------------------------

void Watcher::Start() {
  // A child of the application context, so that either its end or Stop cancels the three loops.
  // Without an application context only Stop does.
  ContextPtr watchCtx = Context::withCancel(ctx ? ctx : Context::background());
  {
    std::lock_guard lock(mu_);
    if (watchCancel) return;  // started once already; a second loop would share the notifier
    watchCancel = [watchCtx] { watchCtx->cancel(); };
  }
  // Written before the threads exist, so the reconciler can read it without a lock. If the query
  // fails the list stays empty and reconcileRoot skips its mount check.
  if (auto m = platform::MountPoints(); m.ok()) startMounts_ = std::move(m.value);
  {
    std::lock_guard lock(workMu_);
    // The starting point for the first recheck of unwatched folders: it lists again what was
    // modified from here on.
    unwatchedCheckedAt_ = nowUnix();
  }

  auto drives = platform::GetDrives();
  if (drives.err) {
    logf("[WATCHER] Could not get drives to watch: {}", drives.err.str());
  } else {
    {
      // The list is set before the first watch is added because watchFolder asks isDrive, which
      // reads it. The lock ends with this block, since isDrive takes the same mutex.
      std::unique_lock lock(drivesMu_);
      drives_ = drives.value;
    }
    for (const auto& d : drives.value)
      if (auto err = fsWatcher->add(d, /*followLink=*/true)) {
        // Besides logging, this records the root among the unwatched folders, so that the recheck
        // tries it again.
        if (err.isLimitReached()) watchFolder(d);  // logs the limit once
        else logf("[WATCHER] Failed to add drive {} to watcher: {}", d, err.str());
      }
  }
  logf("[WATCHER] Watching filesystem for changes...");

  try {
    std::jthread loop([this, watchCtx] { eventLoop(watchCtx); });
    std::jthread applier([this, watchCtx] { applierLoop(watchCtx); });
    std::jthread reconciler([this, watchCtx] { reconcilerLoop(watchCtx); });
    std::lock_guard lock(mu_);
    loop_ = std::move(loop);
    applier_ = std::move(applier);
    reconciler_ = std::move(reconciler);
  } catch (const std::system_error& e) {
    logf("[WATCHER ERROR] Could not start the event loop: {}", e.what());
    watchCtx->cancel();
  }
}

// The handles are moved out under the mutex and joined without it, so a second call finds nothing
// to join. Before Start the cancel function is empty and there are no threads, which leaves only
// the notifier to close.
void Watcher::Stop() {
  std::function<void()> cancel;
  std::jthread loop, applier, reconciler;
  {
    std::lock_guard lock(mu_);
    cancel = watchCancel;
    loop = std::move(loop_);
    applier = std::move(applier_);
    reconciler = std::move(reconciler_);
  }
  // Must come before the joins: the loops leave only when the watch context is done.
  if (cancel) cancel();
  for (auto* t : {&loop, &applier, &reconciler}) {
    if (!t->joinable()) continue;
    // Stop called from a handler on one of these threads cannot wait for itself.
    if (t->get_id() == std::this_thread::get_id()) t->detach();
    else t->join();
  }
  // Closed after the joins because the threads use the notifier until they end.
  if (fsWatcher) (void)fsWatcher->close();
}

// ---- Small helpers ---------------------------------------------------------------

bool Watcher::isDrive(const std::string& path) const {
  std::shared_lock lock(drivesMu_);
  return std::find(drives_.begin(), drives_.end(), path) != drives_.end();
}

std::string Watcher::driveOf(const std::string& path) const {
  std::shared_lock lock(drivesMu_);
  return getRoot(path, kNativeStyle, drives_);
}

// Returns a copy, so callers can iterate without holding the drive lock.
std::vector<std::string> Watcher::drives() const {
  std::shared_lock lock(drivesMu_);
  return drives_;
}

// The fragment list applies to every path, drive roots included. The scanner's skip rule looks at
// a parent and a name, and a drive root is exempt from it, so a drive mounted under a name the
// scanner would skip is still followed.
bool Watcher::ignored(const std::string& path) const {
  if (shouldIgnoreWatcherPath(path)) return true;
  if (isDrive(path)) return false;
  return shouldSkipDir(parentDir(path, kNativeStyle), baseName(path, kNativeStyle));
}

// The sink gets an array holding one object, for example
// [{"path":"/d/a.txt","op":"CREATE|WRITE"}]. Without a sink nothing is built.
void Watcher::emitEvent(const std::string& path, FsOps ops) {
  if (!events_) return;
  ordered_json ev = ordered_json::object();
  ev["path"] = path;
  ev["op"] = opString(ops);
  events_(events::kFsEvent, ordered_json::array({ev}));
}

// Every unit added must be taken off exactly once: one for each gathered path, waiting move half,
// queued or running job, requested reconciliation and open hold. Only a decrease can bring the
// count to zero, so only that wakes waitIdle.
void Watcher::busy(int delta) {
  {
    std::lock_guard lock(idleMu_);
    busy_ += delta;
  }
  if (delta < 0) idleCv_.notify_all();
}

bool Watcher::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(idleMu_);
  return idleCv_.wait_for(lock, timeout, [&] { return busy_ == 0; });
}

std::size_t Watcher::watchCount() const { return fsWatcher ? fsWatcher->watchCount() : 0; }

// Only a drive root has its link followed. A failure other than the limit is passed over silently;
// on the limit the folder is remembered for recheckUnwatched.
void Watcher::watchFolder(const std::string& folder) {
  Error err = fsWatcher->add(folder, isDrive(folder));
  if (err.ok() || !err.isLimitReached()) return;
  std::lock_guard lock(workMu_);
  unwatched_.insert(folder);
  // Tested after the insert, so that later folders are still recorded although the message appears
  // once.
  if (limitLogged_) return;
  limitLogged_ = true;
  const std::int64_t limit = fsWatcher->watchLimit();
  logf("[WATCHER] The limit of watched folders is reached ({} watched; fs.inotify.max_user_watches "
       "is {}). Changes in the folders beyond it reach the index through reconciliation, every "
       "minute and at every start. To watch every folder, raise the limit, for example with "
       "`sysctl fs.inotify.max_user_watches={}` (and a line in /etc/sysctl.d/ to keep it).",
       fsWatcher->watchCount(), limit < 0 ? std::string("unknown") : std::to_string(limit),
       suggestedLimit(limit));
}

void Watcher::forgetFolder(const std::string& folder) {
  fsWatcher->remove(folder);
  std::lock_guard lock(workMu_);
  // Everything below the folder sorts after the folder itself, so the walk can start there. With
  // folder "/a" and the set "/a", "/a b", "/a/x", "/b": the first is erased, the second stepped
  // over, the third erased, and "/b" ends the walk.
  for (auto it = unwatched_.lower_bound(folder); it != unwatched_.end();) {
    if (!atOrBelow(*it, folder)) {
      // "/a b" sorts between "/a" and "/a/x": look on until past the prefix.
      if (it->compare(0, folder.size(), folder) != 0) break;
      ++it;
      continue;
    }
    it = unwatched_.erase(it);
  }
}

// Ties a reconciliation pass back to the watches. The callbacks capture this, so the options must
// not outlive the watcher.
ReconcileOptions Watcher::reconcileOptions() {
  ReconcileOptions o;
  if (auto m = platform::MountPoints(); m.ok()) o.mountPoints = std::move(m.value);
  // The watch has to exist before the folder is read: an entry created between a listing and a
  // later watch would appear in neither.
  o.beforeList = [this](const std::string& f) { watchFolder(f); };
  o.folderGone = [this](const std::string& f) { forgetFolder(f); };
  return o;
}

// ---- Holding a drive's changes ----------------------------------------------------

void Watcher::beginHold(const std::string& root) {
  std::lock_guard lock(holdMu_);
  // Holds nest by depth, but the busy count gets one unit per hold: a second begin on the same
  // root raises the depth from 1 to 2 and counts nothing.
  if (holds_[root].depth++ == 0) busy(+1);
}

// Only the call that brings the depth back to zero releases the changes; an end for a root that is
// not held is ignored. Holding the mutex to the end keeps dispatch from sending a newer change
// ahead of the replay.
void Watcher::endHold(const std::string& root) {
  std::lock_guard lock(holdMu_);
  auto it = holds_.find(root);
  if (it == holds_.end() || --it->second.depth > 0) return;
  Hold hold = std::move(it->second);
  holds_.erase(it);
  if (hold.overflowed) {
    // Too much happened to remember it path by path: look at the whole drive.
    {
      std::lock_guard w(workMu_);
      toReconcile_.push_back(root);
    }
    busy(+1);
    workCv_.notify_all();
  }
  // An overflowed hold still replays the paths it did remember. They come out of the map sorted,
  // so a folder precedes the entries below it.
  if (!hold.dirty.empty()) {
    Job job;
    job.kind = Job::Kind::Replay;
    for (auto& [path, c] : hold.dirty) job.changes.push_back(std::move(c));
    enqueue(std::move(job));  // under holdMu_: ordered before anything the loop sends later
  }
  // The hold's own unit goes last, after the replay job and the reconciliation have been counted,
  // so waitIdle does not see zero in between.
  busy(-1);
}

// A scan and a reconciliation share one depth counter, so if they overlap on a drive its changes
// stay held until the later one ends.
void Watcher::scanStarting(const std::string& root) { beginHold(root); }
void Watcher::folderReached(const std::string& folder) { watchFolder(folder); }
void Watcher::scanFinished(const std::string& root) { endHold(root); }

void Watcher::reconcile(const std::vector<std::string>& roots) {
  if (roots.empty()) return;
  {
    std::lock_guard lock(workMu_);
    for (const auto& r : roots) toReconcile_.push_back(r);
  }
  // Counts every request, duplicates included; reconcilerLoop takes off the same number although
  // it runs each drive once.
  busy(static_cast<int>(roots.size()));
  workCv_.notify_all();
}

// ---- The loop: reading and gathering ------------------------------------------------

void Watcher::eventLoop(ContextPtr watchCtx) {
  Notifier* n = fsWatcher.get();
  // Cancelling the watch context (Stop, or the end of the application
  // context) wakes the wait below at once.
  const std::uint64_t hook = watchCtx->addHook([n] { n->interrupt(); });
  for (;;) {
    if (watchCtx->done()) {
      logf("[WATCHER] File watcher stopping.");
      break;
    }
    Notifier::Message m = n->next(nextTimeoutMs(Clock::now()));
    // Read again after the wait, because this is the arrival time from which the quiet windows are
    // measured.
    const auto now = Clock::now();
    switch (m.kind) {
      case Notifier::Kind::Notification:
        onNotification(m.event, now);
        break;
      case Notifier::Kind::Error:
        logf("[WATCHER ERROR] {}", m.err.str());
        break;
      case Notifier::Kind::Overflow: {
        logf("[WATCHER ERROR] {}", m.err.str());
        logf("[WATCHER] Some changes were not reported; reconciling every drive.");
        std::vector<std::string> roots;
        // Drives without a complete scan are left out, as reconcileRoot would turn them away too.
        for (const auto& d : drives())
          if (fileCache && fileCache->GetRootState(d).complete()) roots.push_back(d);
        reconcile(roots);
        break;
      }
      case Notifier::Kind::Lost:
        onLost(m.event.path, m.err.message());
        break;
      case Notifier::Kind::Interrupted:
      case Notifier::Kind::TimedOut:
        break;
      case Notifier::Kind::Closed:
        // Nothing can arrive any more; the loop still ends through the
        // cancellation so that its end is logged in one place.
        watchCtx->wait();
        break;
    }
    // Runs after every message and not just after a timeout, so a steady stream of notifications
    // cannot keep paths that are due from being sent.
    flushDue(now, false);
  }
  watchCtx->removeHook(hook);
  // What was gathered and not sent is dropped: the next start's
  // reconciliation finds it.
  busy(-static_cast<int>(pending_.size() + moves_.size()));
  pending_.clear();
  byLast_.clear();
  byFirst_.clear();
  moves_.clear();
}

// The two halves of a move share a nonzero cookie. The rename half is parked in moves_, and the
// create half with the same cookie takes it out and goes to pairMove. A create whose cookie
// matches nothing came from outside the watched folders and is gathered like any other, as is a
// rename without a cookie.
void Watcher::onNotification(const platform::FsNotification& ev, Clock::time_point now) {
  using namespace platform;
  if (ev.cookie != 0 && (ev.ops & OpRename)) {
    moves_.push_back({ev.cookie, ev.path, ev.isDir, now});
    busy(+1);
    return;
  }
  if (ev.cookie != 0 && (ev.ops & OpCreate)) {
    for (auto it = moves_.begin(); it != moves_.end(); ++it) {
      if (it->cookie != ev.cookie) continue;
      // Taken out before the erase, which destroys the element the iterator points to.
      MoveHalf from = std::move(*it);
      moves_.erase(it);
      busy(-1);
      pairMove(from, ev.path, ev.isDir);
      return;
    }
  }
  touch(ev.path, ev.ops, ev.isDir, true, now);
}

// Merges a change into the path's pending entry, or opens one. Two orders are kept: byLast_ by
// latest change, for the quiet window, and byFirst_ by first change, for the longest delay. Both
// stay sorted because new entries are appended with the current time.
void Watcher::touch(const std::string& path, FsOps ops, bool isDir, bool announce,
                    Clock::time_point now) {
  if (ignored(path)) return;
  auto [it, inserted] = pending_.try_emplace(path);
  Pending& p = it->second;
  p.ops |= ops;
  p.isDir = p.isDir || isDir;
  p.announce = p.announce && announce;
  if (inserted) {
    p.announce = announce;
    p.first = now;
    // Tells a path's present entry from an earlier one. If "/d/a.txt" is sent with serial 5 and
    // gathered again with serial 9, the old pair in byFirst_ no longer matches and is skipped.
    p.serial = ++serial_;
    byFirst_.emplace_back(path, p.serial);
    p.byLast = byLast_.insert(byLast_.end(), path);
    busy(+1);
  } else {
    // Moves the existing node to the back without copying the path, and the iterator stored in the
    // entry stays valid.
    byLast_.splice(byLast_.end(), byLast_, p.byLast);
  }
  p.last = now;
}

// Announces both ends at once, carries the watches and everything gathered under the old path over
// to the new one, then picks the index change. Between two followed places it is a tree move; with
// one end ignored it becomes a plain appearance or disappearance.
void Watcher::pairMove(const MoveHalf& from, const std::string& to, bool isDir) {
  emitEvent(from.path, platform::OpRename);
  emitEvent(to, platform::OpCreate);
  const bool fromIgnored = ignored(from.path), toIgnored = ignored(to);
  if (isDir) {
    // The watches moved with the folder; from now on they report its new paths.
    fsWatcher->rename(from.path, to);
    std::lock_guard lock(workMu_);
    std::vector<std::string> moved;
    for (auto it = unwatched_.begin(); it != unwatched_.end();) {
      if (atOrBelow(*it, from.path)) {
        // Swaps the prefix: for a move from "/d/old" to "/e/new", "/d/old/x" becomes "/e/new" plus
        // "/x". The new names are inserted after the loop, which therefore visits only old ones.
        moved.push_back(to + it->substr(from.path.size()));
        it = unwatched_.erase(it);
      } else {
        ++it;
      }
    }
    unwatched_.insert(moved.begin(), moved.end());
  }
  // Without this, a change gathered under the old path would be looked up where nothing exists any
  // more and be taken for a removal.
  renamePending(from.path, to);
  const auto now = Clock::now();
  if (fromIgnored && toIgnored) {
    if (isDir) forgetFolder(to);
    return;
  }
  if (fromIgnored) {  // in from a folder that is not followed: new here
    // Not announced again, since both events went out at the top.
    touch(to, platform::OpCreate, isDir, false, now);
    return;
  }
  if (toIgnored) {  // out to a folder that is not followed: gone from here
    if (isDir) forgetFolder(to);
    touch(from.path, platform::OpRename, isDir, false, now);
    return;
  }
  // Kept until the job is queued, so that no hold can begin or end between looking for one and
  // sending the move.
  std::lock_guard lock(holdMu_);
  for (auto& [root, hold] : holds_) {
    if (!atOrBelow(from.path, root) && !atOrBelow(to, root)) continue;
    // A held drive takes both ends from the disk later; the moved folder is
    // walked again, its watches notwithstanding.
    hold.dirty[from.path] = Change{from.path, platform::OpRename, isDir, false};
    hold.dirty[to] = Change{to, platform::OpCreate, isDir, true};
    return;
  }
  Job job;
  job.kind = Job::Kind::Move;
  job.from = from.path;
  job.to = to;
  job.isDir = isDir;
  enqueue(std::move(job));
}

// The other half never came, so the entry left the watched folders. The rename flag without a
// create makes applyOne remove the rows without looking at the disk.
void Watcher::movedOut(const MoveHalf& from, Clock::time_point now) {
  if (from.isDir) forgetFolder(from.path);
  touch(from.path, platform::OpRename, from.isDir, true, now);
}

void Watcher::renamePending(const std::string& from, const std::string& to) {
  // Gathered first and touched afterwards, because touch inserts into pending_ and could
  // invalidate the iterator of this loop. The old pairs in byFirst_ stay behind and are skipped as
  // stale.
  std::vector<std::pair<std::string, Pending>> moved;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (atOrBelow(it->first, from)) {
      byLast_.erase(it->second.byLast);
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = pending_.erase(it);
      busy(-1);
    } else {
      ++it;
    }
  }
  const auto now = Clock::now();
  // The entries start fresh windows under their new paths, and touch drops those whose new path is
  // ignored.
  for (auto& [path, p] : moved) touch(path, p.ops, p.isDir, p.announce, now);
}

void Watcher::onLost(const std::string& folder, const std::string& why) {
  if (!isDrive(folder)) return;  // a folder inside a drive: its parent's watch reports it
  {
    std::lock_guard lock(workMu_);
    // Noted before the rows are removed: reconcileRoot turns away a root listed here, and
    // pollLostRoots looks for its return.
    lost_[folder] = LostRoot{why == "unmounted"};
  }
  if (why == "unmounted") {
    logf("[WATCHER] {} was unmounted; its rows are kept until it is mounted again.", folder);
    fsWatcher->remove(folder);
  } else {
    logf("[WATCHER] {} was {}; its rows are removed, and it is watched again when it is back.",
         folder, why);
    forgetFolder(folder);
    Job job;
    job.kind = Job::Kind::Apply;
    job.changes.push_back(Change{folder, platform::OpRemove, true, false});
    enqueue(std::move(job));
  }
  workCv_.notify_all();
}

// The time until the earliest of three deadlines: the quiet window of the path longest untouched,
// the longest delay of the oldest live entry, and the wait for a move's second half. With nothing
// waiting it is -1, meaning no deadline.
int Watcher::nextTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> due;
  auto consider = [&](Clock::time_point t) {
    if (!due || t < *due) due = t;
  };
  if (!byLast_.empty()) consider(pending_.at(byLast_.front()).last + settings_.quiet);
  for (const auto& [path, serial] : byFirst_) {
    auto it = pending_.find(path);
    if (it == pending_.end() || it->second.serial != serial) continue;
    consider(it->second.first + settings_.longest);
    break;
  }
  if (!moves_.empty()) consider(moves_.front().at + settings_.quiet);
  if (!due) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count();
  // The cast cuts off fractions, so one millisecond is added to avoid waking just too early: 40.7
  // ms gives 41. An overdue deadline gives 0, and the wait is capped at a minute.
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60000));
}

// With the default settings, changes at 0, 60 and 120 ms go out together at about 220 ms, while a
// file written every 50 ms goes out after about 1000 ms. An unpaired rename waits one quiet window
// for its other half and then, through touch, usually a second one as an ordinary change.
void Watcher::flushDue(Clock::time_point now, bool all) {
  // A rename whose second half has not come moved the entry out of the
  // followed folders.
  while (!moves_.empty() && (all || moves_.front().at + settings_.quiet <= now)) {
    MoveHalf m = std::move(moves_.front());
    moves_.pop_front();
    busy(-1);
    movedOut(m, now);
  }
  std::vector<Change> due;
  // The path is taken by value on purpose: callers pass the front of byLast_, and that string is
  // destroyed by the erase below.
  auto take = [&](std::string path) {
    auto it = pending_.find(path);
    Pending& p = it->second;
    if (p.announce) emitEvent(path, p.ops);
    due.push_back(Change{path, p.ops, p.isDir, false});
    byLast_.erase(p.byLast);
    pending_.erase(it);
  };
  while (!byLast_.empty() &&
         (all || pending_.at(byLast_.front()).last + settings_.quiet <= now))
    take(byLast_.front());
  while (!byFirst_.empty()) {
    auto& [path, serial] = byFirst_.front();
    auto it = pending_.find(path);
    // Already sent through the quiet window, or gathered anew since then under another serial.
    if (it == pending_.end() || it->second.serial != serial) {
      byFirst_.pop_front();
      continue;
    }
    if (!all && it->second.first + settings_.longest > now) break;
    // Copied because the reference points into the element that is popped next.
    std::string p = path;
    byFirst_.pop_front();
    take(p);
  }
  if (due.empty()) return;
  const int taken = static_cast<int>(due.size());
  // 5000 changes leave as batches of 2048, 2048 and 904.
  for (std::size_t i = 0; i < due.size(); i += kFlushBatch) {
    auto end = due.begin() + static_cast<std::ptrdiff_t>(std::min(due.size(), i + kFlushBatch));
    dispatch(std::vector<Change>(std::make_move_iterator(due.begin() + static_cast<std::ptrdiff_t>(i)),
                                 std::make_move_iterator(end)));
  }
  // Taken off only after dispatch has counted the jobs, so the count cannot touch zero while
  // changes are being handed over.
  busy(-taken);
}

void Watcher::dispatch(std::vector<Change> changes) {
  // Held through the choice and the enqueue: a change either enters a hold before that hold ends
  // or is queued behind its replay.
  std::lock_guard lock(holdMu_);
  Job job;
  job.kind = Job::Kind::Apply;
  for (auto& c : changes) {
    Hold* held = nullptr;
    std::size_t best = 0;
    // The longest matching root wins. With "/" and "/mnt/data" both held, "/mnt/data/x" goes to
    // "/mnt/data".
    for (auto& [root, hold] : holds_)
      if (atOrBelow(c.path, root) && root.size() >= best) {
        held = &hold;
        best = root.size();
      }
    if (!held) {
      job.changes.push_back(std::move(c));
      continue;
    }
    constexpr std::size_t kMostHeld = 100000;
    // From here on paths are no longer remembered, which bounds the memory; endHold makes up for
    // it by reconciling the whole drive.
    if (held->dirty.size() >= kMostHeld) {
      held->overflowed = true;
      continue;
    }
    // Passed as a copy, since the flags of the change are still needed when the path is already
    // there.
    auto [it, inserted] = held->dirty.try_emplace(c.path, c);
    if (!inserted) it->second.ops |= c.ops;
  }
  if (!job.changes.empty()) enqueue(std::move(job));
}

// ---- The applier: writing the index ----------------------------------------------

void Watcher::enqueue(Job job) {
  // Counted before the job is visible, so the applier's decrease cannot come first.
  busy(+1);
  {
    std::lock_guard lock(jobsMu_);
    jobs_.push_back(std::move(job));
  }
  jobsCv_.notify_one();
}

void Watcher::applierLoop(ContextPtr watchCtx) {
  const std::uint64_t hook = watchCtx->addHook([this] {
    // The mutex is taken so that the wake-up cannot fall between the wait's test and its sleep,
    // where it would be lost and the thread would sleep on after a cancellation.
    std::lock_guard lock(jobsMu_);
    jobsCv_.notify_all();
  });
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobsMu_);
      jobsCv_.wait(lock, [&] { return watchCtx->done() || !jobs_.empty(); });
      if (watchCtx->done()) {
        // Jobs not yet started are dropped at the stop, and their units with them, so that
        // waitIdle does not wait for work nobody will do.
        busy(-static_cast<int>(jobs_.size()));
        jobs_.clear();
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the queue's mutex, so the loop can go on adding jobs during a long index write.
    runJob(watchCtx, job);
    busy(-1);
  }
  watchCtx->removeHook(hook);
}

void Watcher::runJob(const ContextPtr& ctx, Job& job) {
  switch (job.kind) {
    case Job::Kind::Apply:
      applyChanges(ctx, job.changes, false);
      break;
    case Job::Kind::Replay:
      applyChanges(ctx, job.changes, true);
      break;
    case Job::Kind::Move: {
      // Taken here for moves only; applyChanges locks the same mutex itself, and it is not
      // recursive.
      std::lock_guard lock(applyMu_);
      if (!fileCache) break;
      PathChange c;
      c.kind = PathChange::Kind::MoveTree;
      c.path = job.from;
      c.to = job.to;
      if (auto err = fileCache->ApplyChanges({c}))
        logf("[WATCHER ERROR] Could not move the rows of {} to {}: {}", job.from, job.to, err.str());
      // An entry the index did not have (it came from a folder not yet
      // walked) is new here.
      auto row = fileCache->GetEntry(job.to);
      if (row.ok() && !row.value) {
        std::vector<PathChange> out;
        // The walk flag matters: the folder's watches moved along with it, so without the flag it
        // would look known and only its own row would be stored.
        applyOne(ctx, Change{job.to, platform::OpCreate, job.isDir, true}, true, out);
        if (auto err = fileCache->ApplyChanges(out))
          logf("[WATCHER ERROR] Could not store {}: {}", job.to, err.str());
      } else if (job.isDir && row.ok()) {
        // Changes below the folder sent just before the move was seen were
        // applied at the old paths, which no longer exist (a file written
        // there went from the index); the moved tree is listed again.
        ReconcileOptions o = reconcileOptions();
        // The moved folders may look unchanged by their times, so the listing must not depend on
        // them.
        o.relistAll = true;
        auto r = kestrova::reconcileRoot(ctx, job.to, *fileCache, o);
        if (r.err && !r.err.isCanceled())
          logf("[WATCHER ERROR] Could not list {} again after its move: {}", job.to, r.err.str());
      }
      break;
    }
  }
}

void Watcher::applyChanges(const ContextPtr& ctx, const std::vector<Change>& changes,
                           bool fromDisk) {
  if (!fileCache) return;
  std::lock_guard lock(applyMu_);
  std::vector<PathChange> out;
  for (const auto& c : changes) {
    // On cancellation the changes worked out so far are still written below.
    if (ctx->done()) break;
    applyOne(ctx, c, fromDisk, out);
  }
  if (auto err = fileCache->ApplyChanges(out))
    logf("[WATCHER ERROR] Could not write {} changes: {}", out.size(), err.str());
}

// The index change of one path. With `fromDisk` (a held drive's paths) the
// disk alone decides; otherwise the flags choose as handleFileEvent says.
// Called with applyMu_ held; walks write at once, the rest goes to `out`.
void Watcher::applyOne(const ContextPtr& ctx, const Change& c, bool fromDisk,
                       std::vector<PathChange>& out) {
  using namespace platform;
  auto remove = [&] {
    forgetFolder(c.path);
    PathChange pc;
    pc.kind = PathChange::Kind::RemoveTree;
    pc.path = c.path;
    out.push_back(std::move(pc));
  };
  // A create flag always leads to the disk. A file deleted and made again within one window
  // carries REMOVE and CREATE, and only the disk tells which came last; REMOVE or RENAME without
  // CREATE removes the rows unseen.
  if (!fromDisk && !(c.ops & OpCreate)) {
    if (c.ops & (OpRemove | OpRename)) {
      remove();
      return;
    }
    if (!(c.ops & OpWrite)) return;  // an attribute change alone changes nothing the index keeps
  }
  auto st = statPath(c.path, Links::NoFollow);
  if (!st.ok()) {
    // Only a path that is surely absent loses its rows. Any other error, such as denied access, is
    // logged and the rows stay.
    if (st.err.isNotFound()) remove();
    else logf("[WATCHER ERROR] Cannot look at {}: {}", c.path, st.err.str());
    return;
  }
  if (st.value.kind == FileKind::Folder) {
    // A folder that already has a watch has been walked before, so only its own row is refreshed
    // further down, unless the change asks for a walk.
    if (c.walk || !fsWatcher->watching(c.path)) {
      // New here: walk it whole, its watches first.
      if (auto err = fileCache->ApplyChanges(out))
        logf("[WATCHER ERROR] Could not write {} changes: {}", out.size(), err.str());
      // The earlier changes of the batch were written just above, because the walk writes at once
      // and must come after them. Clearing the list keeps them from being written twice.
      out.clear();
      auto stored = storeNewFolder(ctx, c.path, *fileCache, reconcileOptions());
      if (stored.err && !stored.err.isCanceled())
        logf("[WATCHER ERROR] Could not store {}: {}", c.path, stored.err.str());
      return;
    }
  }
  PathChange pc;
  pc.kind = PathChange::Kind::Store;
  pc.path = c.path;
  pc.isDir = st.value.kind == FileKind::Folder;
  pc.size = st.value.size;
  pc.modTime = st.value.modTime;
  out.push_back(std::move(pc));
}

void Watcher::handleFileEvent(const std::string& path, FsOps ops) {
  if (ignored(path)) return;
  // The UI hears of the change before the index has it.
  emitEvent(path, ops);
  if (!fileCache) return;
  std::lock_guard lock(applyMu_);
  std::vector<PathChange> out;
  // The folder flag can stay false: applyOne takes the kind of entry from the disk.
  applyOne(ctx ? ctx : Context::background(), Change{path, ops, false, false}, false, out);
  if (auto err = fileCache->ApplyChanges(out))
    logf("[WATCHER ERROR] Could not write the change of {}: {}", path, err.str());
}

// ---- The reconciler ------------------------------------------------------------------

void Watcher::reconcilerLoop(ContextPtr watchCtx) {
  const std::uint64_t hook = watchCtx->addHook([this] {
    // Locked for the same reason as in applierLoop's hook.
    std::lock_guard lock(workMu_);
    workCv_.notify_all();
  });
  auto nextRecheck = Clock::now() + settings_.unwatchedRecheck;
  auto nextPoll = Clock::now() + settings_.lostRootPoll;
  for (;;) {
    std::vector<std::string> roots;
    bool recheck = false, poll = false;
    {
      std::unique_lock lock(workMu_);
      // Wakes for a request, a cancellation or the nearer of the two timers. A timer running out
      // leaves the list of roots empty, and just the periodic work below is done.
      workCv_.wait_until(lock, std::min(nextRecheck, nextPoll), [&] {
        return watchCtx->done() || !toReconcile_.empty();
      });
      if (watchCtx->done()) {
        busy(-static_cast<int>(toReconcile_.size()));
        toReconcile_.clear();
        break;
      }
      // Takes all requests at once and leaves an empty list, so requests made during the passes
      // wait for the next round.
      roots.swap(toReconcile_);
      const auto now = Clock::now();
      if (now >= nextRecheck) {
        recheck = !unwatched_.empty();
        nextRecheck = now + settings_.unwatchedRecheck;
      }
      if (now >= nextPoll) {
        poll = !lost_.empty();
        nextPoll = now + settings_.lostRootPoll;
      }
    }
    // One pass per drive, however often it was asked for meanwhile.
    std::vector<std::string> once;
    for (const auto& r : roots)
      if (std::find(once.begin(), once.end(), r) == once.end()) once.push_back(r);
    for (const auto& r : once) {
      if (watchCtx->done()) break;
      reconcileRoot(watchCtx, r, "");
    }
    // Uses the number of requests, not of distinct drives, to match what was counted when they
    // were made.
    busy(-static_cast<int>(roots.size()));
    if (recheck && !watchCtx->done()) recheckUnwatched(watchCtx);
    if (poll && !watchCtx->done()) pollLostRoots(watchCtx);
  }
  watchCtx->removeHook(hook);
}

void Watcher::reconcileRoot(const ContextPtr& ctx, const std::string& root, const char*) {
  if (!fileCache) return;
  const RootState state = fileCache->GetRootState(root);
  if (!state.complete()) return;  // its scan, still to come, does the work
  {
    std::lock_guard lock(workMu_);
    if (lost_.count(root)) return;  // looked at again when it is back
  }
  auto st = platform::statPath(root);
  if (!st.ok() || st.value.kind != platform::FileKind::Folder) {
    logf("[WATCHER] {} cannot be reconciled now ({}); its rows are kept.", root,
         st.ok() ? "not a folder" : st.err.str());
    return;
  }
  // A mount point that is no longer mounted shows an empty folder: keep the
  // drive's rows until it is back.
  if (std::binary_search(startMounts_.begin(), startMounts_.end(), root)) {
    auto now = platform::MountPoints();
    // Both searches need the sorted order of the mount list. A failed query proves nothing, so the
    // pass then goes ahead.
    if (now.ok() && !std::binary_search(now.value.begin(), now.value.end(), root)) {
      logf("[WATCHER] {} is not mounted; its rows are kept until it is mounted again.", root);
      std::lock_guard lock(workMu_);
      lost_[root] = LostRoot{true};
      return;
    }
  }
  const auto t0 = Clock::now();
  // Taken before the pass and stored as the checked time. If a pass runs from 1000 to 1030 and a
  // folder changes at 1010, the next pass, asking for changes since 1000, still finds it.
  const std::int64_t startedAt = nowUnix();
  beginHold(root);
  ReconcileOptions o = reconcileOptions();
  o.changedSince = state.checkedAt;
  // The qualified name is needed: inside the class, the plain one means this method.
  auto r = kestrova::reconcileRoot(ctx, root, *fileCache, o);
  // Only a complete pass moves the time forward; after a failure or a cancellation the next one
  // starts from the older time again.
  if (r.ok()) fileCache->SetRootChecked(root, startedAt);
  // Reached on every outcome, since a hold left open would keep back the drive's changes for good.
  endHold(root);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r.err.isCanceled()) {
    logf("[WATCHER] Reconciliation of {} stopped (context canceled).", root);
  } else if (r.err) {
    logf("[WATCHER ERROR] Reconciliation of {} failed: {}", root, r.err.str());
  } else {
    logf("[WATCHER] Reconciled {}: {} folders looked at, {} listed again, {} rows stored, {} "
         "removed ({:.2f} s).",
         root, r.value.foldersChecked, r.value.foldersListed, r.value.stored, r.value.removed, secs);
  }
}

void Watcher::recheckUnwatched(const ContextPtr& ctx) {
  std::vector<std::string> folders;
  std::int64_t since = 0;
  {
    std::lock_guard lock(workMu_);
    folders.assign(unwatched_.begin(), unwatched_.end());
    unwatched_.clear();  // those that still get no watch come back through watchFolder
    // A folder changed in the same second as the look that stored it keeps its
    // time: every folder modified since the last recheck is listed again.
    since = unwatchedCheckedAt_;
    unwatchedCheckedAt_ = nowUnix();
  }
  std::map<std::string, std::vector<std::string>> byDrive;
  // Grouped by drive because holds and passes work on one root at a time.
  for (auto& f : folders) byDrive[driveOf(f)].push_back(std::move(f));
  for (auto& [root, list] : byDrive) {
    if (ctx->done()) return;
    beginHold(root);
    ReconcileOptions o = reconcileOptions();
    o.changedSince = since;
    auto r = reconcileFolders(ctx, root, list, *fileCache, o);
    endHold(root);
    if (r.err && !r.err.isCanceled())
      logf("[WATCHER ERROR] Reconciliation of folders without a watch failed: {}", r.err.str());
  }
}

void Watcher::pollLostRoots(const ContextPtr& ctx) {
  std::map<std::string, LostRoot> lost;
  {
    std::lock_guard lock(workMu_);
    // Copied so that the disk is asked without the lock, which watchFolder and forgetFolder need
    // on other threads.
    lost = lost_;
  }
  std::optional<std::vector<std::string>> mounted;
  for (const auto& [root, how] : lost) {
    if (ctx->done()) return;
    auto st = platform::statPath(root);
    if (!st.ok() || st.value.kind != platform::FileKind::Folder) continue;
    if (how.unmounted) {
      // Asked for at most once per poll, and only when an unmounted root's folder is there. On
      // failure the list is empty, so the root counts as still away until the next poll.
      if (!mounted) {
        auto m = platform::MountPoints();
        mounted = m.ok() ? m.value : std::vector<std::string>{};
      }
      // The folder test above is not enough here, because an empty mount point exists as a folder
      // even with nothing mounted on it.
      if (!std::binary_search(mounted->begin(), mounted->end(), root)) continue;
      logf("[WATCHER] {} is mounted again.", root);
    } else {
      logf("[WATCHER] {} is back.", root);
    }
    {
      std::lock_guard lock(workMu_);
      // Must come before the call below, which returns at once for a root still listed as lost.
      lost_.erase(root);
    }
    reconcileRoot(ctx, root, "");
  }
}

}  // namespace kestrova
