#include "indexer/watcher.h"

#include <array>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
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
  for (const auto& [bit, name] : names) {
    if (!(ops & bit)) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out.empty() ? "[no events]" : out;
}

bool shouldIgnoreWatcherPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  p = lowerUnicode(p);
  for (auto frag : kIgnoredFragments)
    if (p.find(frag) != std::string::npos) return true;
  return false;
}

Watcher::Watcher(ContextPtr ctx, std::shared_ptr<Cache> cache, std::unique_ptr<Notifier> notifier,
                 EventSink events)
    : ctx(std::move(ctx)),
      fileCache(std::move(cache)),
      fsWatcher(std::move(notifier)),
      events_(std::move(events)) {}

Result<std::shared_ptr<Watcher>> Watcher::NewWatcher(ContextPtr ctx, std::shared_ptr<Cache> cache,
                                                     EventSink events) {
  auto n = Notifier::create();
  if (n.err) return n.err;
  return std::shared_ptr<Watcher>(
      new Watcher(std::move(ctx), std::move(cache), std::move(n.value), std::move(events)));
}

Watcher::~Watcher() { Stop(); }

void Watcher::Start() {
  ContextPtr watchCtx = Context::withCancel(ctx ? ctx : Context::background());
  {
    std::lock_guard lock(mu_);
    if (watchCancel) return;  // started once already; a second loop would share the notifier
    watchCancel = [watchCtx] { watchCtx->cancel(); };
  }

  auto drives = platform::GetDrives();
  if (drives.err) {
    logf("[WATCHER] Could not get drives to watch: {}", drives.err.str());
  } else {
    drives_ = drives.value;
    for (const auto& d : drives_)
      if (auto err = fsWatcher->add(d))
        logf("[WATCHER] Failed to add drive {} to watcher: {}", d, err.str());
  }
  logf("[WATCHER] Watching filesystem for changes...");

  std::jthread t;
  try {
    t = std::jthread([this, watchCtx] { eventLoop(watchCtx); });
  } catch (const std::system_error& e) {
    logf("[WATCHER ERROR] Could not start the event loop: {}", e.what());
    return;
  }
  std::lock_guard lock(mu_);
  loop_ = std::move(t);
}

void Watcher::Stop() {
  std::function<void()> cancel;
  std::jthread loop;
  {
    std::lock_guard lock(mu_);
    cancel = watchCancel;
    loop = std::move(loop_);
  }
  if (cancel) cancel();
  if (loop.joinable()) {
    // Stop called from a handler on the loop thread cannot wait for itself.
    if (loop.get_id() == std::this_thread::get_id()) loop.detach();
    else loop.join();
  }
  if (fsWatcher) (void)fsWatcher->close();
}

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
    Notifier::Message m = n->next();
    switch (m.kind) {
      case Notifier::Kind::Notification:
        handleFileEvent(m.event.path, m.event.ops);
        break;
      case Notifier::Kind::Error:
        logf("[WATCHER ERROR] {}", m.err.str());
        break;
      case Notifier::Kind::Interrupted:
        break;
      case Notifier::Kind::Closed:
        // Nothing can arrive any more; the loop still ends through the
        // cancellation so that its end is logged in one place.
        watchCtx->wait();
        break;
    }
  }
  watchCtx->removeHook(hook);
}

void Watcher::handleFileEvent(const std::string& path, FsOps ops) {
  if (shouldIgnoreWatcherPath(path)) return;
  const std::string root = getRoot(path, kNativeStyle, drives_);

  // The UI hears of the change before the index has it.
  if (events_) {
    ordered_json ev = ordered_json::object();
    ev["path"] = path;
    ev["op"] = opString(ops);
    events_(events::kFsEvent, ordered_json::array({ev}));
  }
  if (!fileCache) return;
  if (ops & platform::OpCreate) {
    fileCache->AddPath(root, path);
  } else if (ops & platform::OpRemove) {
    fileCache->RemovePath(root, path);
  } else if (ops & platform::OpRename) {
    // The old name of a renamed entry; the new name arrives as a create.
    fileCache->RemovePath(root, path);
  } else if (ops & platform::OpWrite) {
    fileCache->AddPath(root, path);
  }
  // An attribute change alone changes nothing the index keeps.
}

}  // namespace kestrova
