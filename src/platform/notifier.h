// File-system change notifications for the watcher. A `Notifier` holds a set
// of watched folders. On Linux each watch is non-recursive: it reports the
// entries directly inside the folder (created, removed, renamed, written,
// attributes changed) and nothing from deeper folders; on Windows a watch
// covers the folder's whole tree (`watchesTrees` tells which). One thread reads notifications and
// notifier errors with `next`, one at a time in arrival order; any thread (a
// context hook included) may wake that reader with `interrupt`, and `close`
// ends the notifier for good.
//
// Linux: inotify. create -> Create, delete -> Remove, moved-from -> Rename,
// moved-to -> Create, modify and close-write -> Write, attrib -> Chmod; a lost
// notification buffer (queue overflow) is a notifier error.
//
// Windows: ReadDirectoryChangesW with the subtree, one flag per notification:
// added -> Create, removed -> Remove, old name -> Rename, new name -> Create,
// modified (contents, size, times or attributes) -> Write. A lost buffer, and
// a watched folder that goes away, are notifier errors.
#pragma once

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
  std::string path;  // the changed entry: the watched folder joined with its (relative) name
  FsOps ops = 0;
};

class Notifier {
 public:
  enum class Kind {
    Notification,  // `event` holds one change
    Error,         // `err` holds a notifier error; reading goes on
    Interrupted,   // `interrupt` was called (before or during the wait)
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

  // Whether a watch covers its folder's whole tree (Windows) or only the
  // folder's own entries (Linux).
  static bool watchesTrees();

  // Adds one watch on a folder.
  Error add(const std::string& folder);
  // Blocks until a notification, a notifier error, an interruption or the close.
  Message next();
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
