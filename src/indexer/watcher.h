// The file-system watcher: turns change notifications on the drive roots into
// row updates of the index and "fsEvent" events for the UI, which refreshes
// the folder of the changed entry. Each drive root gets one non-recursive
// watch, so only entries directly inside a root are followed.
//
// The application creates one watcher at start-up (`NewWatcher`), starts it
// once and stops it at shutdown before the index closes. One loop thread,
// owned by the watcher, handles notifications one at a time in arrival order;
// `Stop` ends that thread before it returns, so nothing reaches the index or
// the UI afterwards.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/cache.h"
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

class Watcher {
 public:
  // Creates the change notifier; its creation error is the answer on failure.
  // `events` gets every "fsEvent", from the loop thread, before the index
  // changes; it must return quickly and must not call Stop.
  static Result<std::shared_ptr<Watcher>> NewWatcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
                                                     EventSink events);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Derives the watch context, adds one watch per drive and starts the event
  // loop; returns at once. Called once.
  void Start();
  // Cancels the watch context, waits for the loop to end and closes the
  // notifier. Safe to call more than once and before Start.
  void Stop();

  // Applies one notification: emits "fsEvent" {"path","op"}, then changes the
  // index (create or write: AddPath; remove or rename: RemovePath).
  void handleFileEvent(const std::string& path, platform::FsOps ops);

 private:
  Watcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
          std::unique_ptr<platform::Notifier> notifier, EventSink events);
  void eventLoop(ContextPtr watchCtx);

  // Constant after construction.
  ContextPtr ctx;
  std::shared_ptr<Cache> fileCache;
  std::unique_ptr<platform::Notifier> fsWatcher;
  EventSink events_;

  std::mutex mu_;                    // guards watchCancel and loop_ between Start and Stop
  std::function<void()> watchCancel;
  std::jthread loop_;
  // The drive list taken once by Start; getRoot picks a changed path's root
  // from it. Written before the loop starts, only read afterwards.
  std::vector<std::string> drives_;
};

}  // namespace kestrova
