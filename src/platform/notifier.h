// File-system change notifications for the watcher. A `Notifier` holds a set
// of watched folders; each watch is non-recursive: it reports the entries
// directly inside the folder (created, removed, renamed, written, attributes
// changed) and nothing from deeper folders, so a caller that follows a whole
// tree adds one watch per folder. One thread reads notifications and notifier
// errors with `next`, one at a time in arrival order; any thread (a context
// hook included) may wake that reader with `interrupt`, and `close` ends the
// notifier for good. `add`, `remove` and `rename` may be called from any
// thread, also while another thread waits in `next`.
//
// Watches follow folders, not names: after a watched folder is renamed its
// watch still reports, under the old path until `rename` tells the new one.
// A folder that leaves the followed tree must be dropped with `remove`.
//
// Linux: inotify. create -> Create, delete -> Remove, moved-from -> Rename,
// moved-to -> Create (both with the rename's cookie), modify and close-write
// -> Write, attrib -> Chmod. A lost notification buffer (queue overflow) is an
// Overflow message; a watched folder that is deleted, moved or unmounted gives
// a Lost message for itself. Watches never follow a symbolic link (except a
// root added with `followLink`).
//
// Windows: ReadDirectoryChangesW on each watched folder (without its
// subtree, so that a watch means the same as on Linux), one flag per
// notification: added -> Create, removed -> Remove, old name -> Rename, new
// name -> Create (the two halves of a rename arrive together and get one
// cookie), modified (contents, size, times or attributes) -> Write. A read
// that comes back empty is an Overflow; a watched folder whose read fails
// (deleted, its drive removed) gives a Lost message for itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace kestrova::platform {

// Operation flags of a notification. The bit order is the order in which the
// text form lists them.
enum FsOp : std::uint32_t {
  OpCreate = 1u << 0,
  OpRemove = 1u << 1,
  OpWrite = 1u << 2,
  OpOpen = 1u << 3,
  OpRead = 1u << 4,
  OpCloseWrite = 1u << 5,
  OpCloseRead = 1u << 6,
  OpRename = 1u << 7,
  OpChmod = 1u << 8,
};
using FsOps = std::uint32_t;

struct FsNotification {
  std::string path;  // the changed entry: the watched folder joined with its name
  FsOps ops = 0;
  bool isDir = false;        // the entry is a folder
  std::uint32_t cookie = 0;  // the same non-zero value on both halves of one rename; 0 otherwise
};

class Notifier {
 public:
  enum class Kind {
    Notification,  // `event` holds one change
    Error,         // `err` holds a notifier error; reading goes on
    Overflow,      // notifications were lost (the queue overflowed); reading goes on
    Lost,          // the watched folder `event.path` is gone: deleted, moved away or
                   // unmounted (`err` says which); its watch has ended
    Interrupted,   // `interrupt` was called (before or during the wait)
    TimedOut,      // nothing arrived within the time `next` was given
    Closed,        // the notifier is closed; every later call answers this at once
  };
  struct Message {
    Kind kind = Kind::Closed;
    FsNotification event;
    Error err;
  };

  static Result<std::unique_ptr<Notifier>> create();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Adds one non-recursive watch on a folder (a second add of a watched
  // folder changes nothing). With `followLink` false a symbolic link is
  // refused instead of followed. When the watch limit is reached the error's
  // kind is LimitReached; a missing folder answers NotFound.
  Error add(const std::string& folder, bool followLink = false);
  // Ends the watches of `folder` and of every watched folder below it.
  void remove(const std::string& folder);
  // The watches of `from` and of every watched folder below it report under
  // `to` from now on (the folder was renamed or moved).
  void rename(const std::string& from, const std::string& to);
  // Whether `folder` itself has a watch.
  bool watching(const std::string& folder) const;
  // How many folders are watched.
  std::size_t watchCount() const;
  // The most watches this process may hold: the system's per-user limit
  // (fs.inotify.max_user_watches on Linux), or the limit that
  // KESTROVA_MAX_WATCHES sets for tests; -1 when unknown.
  std::int64_t watchLimit() const;

  // Blocks until a notification, a notifier error, an interruption or the
  // close, or (with a timeout of 0 or more milliseconds) until the time is up.
  Message next(int timeoutMs = -1);
  // Wakes the thread waiting in `next` (or the next call to it). Never blocks
  // for long; safe after `close`.
  void interrupt();
  // Releases the notifier; waits for a concurrent `next` to return first.
  // A second call does nothing.
  Error close();

  struct Impl;

 private:
  explicit Notifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::platform
