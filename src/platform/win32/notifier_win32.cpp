// The change notifier on Windows: one overlapped ReadDirectoryChangesW per
// watched folder, with its subtree, all completing on one I/O completion
// port; `next` waits on the port, and `interrupt` posts a packet of its own
// to it.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/paths.h"
#include "platform/notifier.h"
#include "platform/win32/wide.h"

namespace kestrova::platform {
namespace {

// The completion key of the wake-up packets; a watch's key is its address.
constexpr ULONG_PTR kWakeKey = 1;

// Larger buffers are refused for folders on network shares.
constexpr DWORD kBufferBytes = 64 * 1024;

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// One flag per notification, as the system reports it: the new name of a
// renamed entry is a creation, the old one a rename.
FsOps opsOf(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return OpCreate;
    case FILE_ACTION_REMOVED:
      return OpRemove;
    case FILE_ACTION_RENAMED_OLD_NAME:
      return OpRename;
    case FILE_ACTION_MODIFIED:
      return OpWrite;
    default:
      return 0;
  }
}

struct Watch {
  std::string folder;
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  std::unique_ptr<DWORD[]> buf{new DWORD[kBufferBytes / sizeof(DWORD)]};  // DWORD-aligned
  bool reading = false;  // a read is issued and its packet not yet taken
  bool ended = false;    // no further read is issued
};

}  // namespace

struct Notifier::Impl {
  HANDLE port = nullptr;
  std::mutex mu;  // guards everything below; held for short bookkeeping only
  std::condition_variable readerGone;
  std::vector<std::unique_ptr<Watch>> watches;
  std::deque<Message> pending;  // parsed, not yet handed out
  bool closed = false;
  int readers = 0;

  // Issues the next read of a watch. Called with `mu` held.
  Error issue(Watch& w) {
    w.ov = OVERLAPPED{};
    if (!ReadDirectoryChangesW(w.dir, w.buf.get(), kBufferBytes, TRUE, kFilter, nullptr, &w.ov, nullptr)) {
      w.ended = true;
      return win::lastError();
    }
    w.reading = true;
    return {};
  }

  // Turns one completed read into messages and issues the next one. Called
  // with `mu` held.
  void completed(Watch& w, BOOL ok, DWORD bytes) {
    w.reading = false;
    if (closed || w.ended) return;
    if (!ok) {
      // The folder itself went away (deleted, its drive removed) or the read
      // failed: the watch ends with a notifier error.
      Message m;
      m.kind = Kind::Error;
      m.err = win::lastError().wrap("watch of " + w.folder + " ended: ");
      w.ended = true;
      pending.push_back(std::move(m));
      return;
    }
    if (bytes == 0) {
      // More changes came than the buffer holds: they are lost.
      Message m;
      m.kind = Kind::Error;
      m.err = Error::make("notification buffer overflow in " + w.folder + ": changes were lost");
      pending.push_back(std::move(m));
    } else {
      const auto* base = reinterpret_cast<const BYTE*>(w.buf.get());
      DWORD off = 0;
      for (;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
        std::wstring_view rel(info->FileName, info->FileNameLength / sizeof(wchar_t));
        FsOps ops = opsOf(info->Action);
        auto name = win::toUtf8(rel);
        Message m;
        if (!name.ok()) {
          m.kind = Kind::Error;
          m.err = name.err.wrap("change in " + w.folder + " not reported: ");
          pending.push_back(std::move(m));
        } else if (ops != 0) {
          m.kind = Kind::Notification;
          m.event.path = childPath(w.folder, name.value, PathStyle::Windows);
          m.event.ops = ops;
          pending.push_back(std::move(m));
        }
        if (info->NextEntryOffset == 0) break;
        off += info->NextEntryOffset;
        if (off >= bytes) break;
      }
    }
    if (Error err = issue(w)) {
      Message m;
      m.kind = Kind::Error;
      m.err = err.wrap("watch of " + w.folder + " ended: ");
      pending.push_back(std::move(m));
    }
  }
};

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() { (void)close(); }

bool Notifier::watchesTrees() { return true; }

Result<std::unique_ptr<Notifier>> Notifier::create() {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port) return win::lastError().wrap("CreateIoCompletionPort: ");
  auto impl = std::make_unique<Impl>();
  impl->port = port;
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Error Notifier::add(const std::string& folder) {
  auto w = win::widePath(folder);
  if (!w.ok()) return w.err.wrap(folder + ": ");
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return Error::make("notifier is closed");
  HANDLE dir = CreateFileW(w.value.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return win::lastError().wrap(folder + ": ");
  auto watch = std::make_unique<Watch>();
  watch->folder = folder;
  watch->dir = dir;
  if (!CreateIoCompletionPort(dir, impl_->port, reinterpret_cast<ULONG_PTR>(watch.get()), 0)) {
    Error err = win::lastError();
    CloseHandle(dir);
    return err.wrap(folder + ": ");
  }
  if (Error err = impl_->issue(*watch)) {
    CloseHandle(dir);
    return err.wrap(folder + ": ");
  }
  impl_->watches.push_back(std::move(watch));
  return {};
}

Notifier::Message Notifier::next() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    if (d.closed) return {};
    if (!d.pending.empty()) {
      Message m = std::move(d.pending.front());
      d.pending.pop_front();
      return m;
    }
    ++d.readers;
  }
  Message out;
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(d.port, &bytes, &key, &ov, INFINITE);
    if (!ov) {
      std::lock_guard lock(d.mu);
      if (key == kWakeKey && ok) {
        out.kind = d.closed ? Kind::Closed : Kind::Interrupted;
      } else {
        out.kind = Kind::Error;
        out.err = win::lastError().wrap("GetQueuedCompletionStatus: ");
      }
      break;
    }
    std::lock_guard lock(d.mu);
    d.completed(*reinterpret_cast<Watch*>(key), ok, bytes);
    if (d.pending.empty()) continue;
    out = std::move(d.pending.front());
    d.pending.pop_front();
    break;
  }
  {
    std::lock_guard lock(d.mu);
    --d.readers;
  }
  d.readerGone.notify_all();
  return out;
}

void Notifier::interrupt() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  PostQueuedCompletionStatus(impl_->port, 0, kWakeKey, nullptr);
}

Error Notifier::close() {
  Impl& d = *impl_;
  std::unique_lock lock(d.mu);
  if (d.closed) return {};
  d.closed = true;
  PostQueuedCompletionStatus(d.port, 0, kWakeKey, nullptr);
  d.readerGone.wait(lock, [&] { return d.readers == 0; });
  // A cancelled read still completes on the port and writes its OVERLAPPED:
  // its packet is taken before the buffers go.
  size_t outstanding = 0;
  for (auto& w : d.watches) {
    w->ended = true;
    if (w->reading) {
      CancelIoEx(w->dir, &w->ov);
      ++outstanding;
    }
    CloseHandle(w->dir);
    w->dir = INVALID_HANDLE_VALUE;
  }
  while (outstanding > 0) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(d.port, &bytes, &key, &ov, 5000);
    if (!ov) {
      if (!ok && GetLastError() == WAIT_TIMEOUT) break;  // never leave a buffer the system may still write
      continue;
    }
    auto* w = reinterpret_cast<Watch*>(key);
    if (w->reading) {
      w->reading = false;
      --outstanding;
    }
  }
  Error err;
  if (!CloseHandle(d.port)) err = win::lastError();
  d.port = nullptr;
  // Watches whose packet never came keep their buffers for the process's life.
  for (auto& w : d.watches)
    if (w->reading) (void)w.release();
  d.watches.clear();
  d.pending.clear();
  return err;
}

}  // namespace kestrova::platform
