// The change notifier on Windows.
//
// The watcher asks for one watch per folder, but Windows refuses to rename or
// move a folder while a handle is open on anything below it, so a handle per
// folder would lock the user's whole tree. Instead one overlapped
// ReadDirectoryChangesW with its subtree covers each watched folder that no
// other one covers (in practice each drive root), and the folders the watcher
// asked for are a set the notifications are filtered by: a change is reported
// when the folder holding the entry is in the set, exactly as a per-folder
// watch would report it.
//
// Wine answers a subtree read only for the entries directly inside the opened
// folder (its reads ride on one inotify watch), so under Wine each watched
// folder gets a handle of its own and a read without its subtree; Wine lets a
// folder with open handles below it be renamed. KESTROVA_WATCH_MODE=tree or
// =folders chooses either way for tests.
//
// All reads complete on one I/O completion port; `next` waits on the port,
// and `interrupt` posts a packet of its own to it.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/paths.h"
#include "platform/folders.h"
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

bool isSep(char c) { return c == '\\' || c == '/'; }

// `path` is `dir` or lies below it (either separator; a root such as "C:\"
// ends in one already).
bool atOrBelow(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  return isSep(dir.back()) || isSep(path[dir.size()]);
}

// `path` lies strictly below `dir`.
bool below(const std::string& path, const std::string& dir) { return path != dir && atOrBelow(path, dir); }

// `path` with its `from` prefix replaced by `to`.
std::string moved(const std::string& path, const std::string& from, const std::string& to) {
  return to + path.substr(from.size());
}

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether watches cover whole trees (one handle per uncovered folder) or
// each watched folder has a handle of its own.
bool treeMode() {
  if (auto mode = GetEnv("KESTROVA_WATCH_MODE")) {
    if (*mode == "tree") return true;
    if (*mode == "folders") return false;
  }
  return !runningUnderWine();
}

std::int64_t limitFromEnv() {
  auto v = GetEnv("KESTROVA_MAX_WATCHES");
  if (!v || v->empty()) return -1;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  return (end && *end == '\0' && n >= 0) ? n : -1;
}

// One open folder handle and its read.
struct Handle {
  std::string folder;  // the folder's path as the watcher names it now
  bool subtree = false;
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  std::unique_ptr<DWORD[]> buf{new DWORD[kBufferBytes / sizeof(DWORD)]};  // DWORD-aligned
  bool reading = false;  // a read is issued and its packet not yet taken
  bool ended = false;    // closed or failed: no further read, no report
  bool covers(const std::string& parent) const { return subtree ? atOrBelow(parent, folder) : parent == folder; }
};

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

}  // namespace

struct Notifier::Impl {
  HANDLE port = nullptr;
  bool tree = true;
  std::int64_t limit = -1;
  mutable std::mutex mu;  // guards everything below; held for short bookkeeping only
  std::condition_variable readerGone;
  std::set<std::string> watched;                // the folders the caller watches
  std::vector<std::unique_ptr<Handle>> handles;  // open, reading
  std::vector<std::unique_ptr<Handle>> retired;  // closed, their cancelled read still to come back
  std::deque<Message> pending;                   // parsed, not yet handed out
  std::uint32_t lastCookie = 0;
  bool closed = false;
  int readers = 0;

  // The handle that reports the entries of `parent`: the outermost one that
  // covers it, so that overlapping handles report a change once.
  Handle* owner(const std::string& parent) {
    Handle* best = nullptr;
    for (auto& h : handles)
      if (!h->ended && h->covers(parent) && (!best || h->folder.size() < best->folder.size())) best = h.get();
    return best;
  }

  // Issues the next read of a handle. Called with `mu` held.
  Error issue(Handle& h) {
    h.ov = OVERLAPPED{};
    if (!ReadDirectoryChangesW(h.dir, h.buf.get(), kBufferBytes, h.subtree, kFilter, nullptr, &h.ov, nullptr))
      return win::lastError();
    h.reading = true;
    return {};
  }

  // Closes a handle; its buffer stays until the cancelled read comes back.
  void retire(std::vector<std::unique_ptr<Handle>>::iterator it) {
    Handle& h = **it;
    h.ended = true;
    if (h.reading) CancelIoEx(h.dir, &h.ov);
    CloseHandle(h.dir);
    h.dir = INVALID_HANDLE_VALUE;
    if (h.reading) retired.push_back(std::move(*it));
    handles.erase(it);
  }

  // Drops the watched folders at or below `folder`, and the handles that
  // then watch nothing the caller asked for.
  void drop(const std::string& folder) {
    for (auto it = watched.begin(); it != watched.end();)
      it = atOrBelow(*it, folder) ? watched.erase(it) : std::next(it);
    for (size_t i = 0; i < handles.size();) {
      if (atOrBelow(handles[i]->folder, folder)) retire(handles.begin() + i);
      else ++i;
    }
  }

  void push(Kind kind, Error err, std::string path = {}) {
    Message m;
    m.kind = kind;
    m.err = std::move(err);
    m.event.path = std::move(path);
    m.event.isDir = kind == Kind::Lost;
    pending.push_back(std::move(m));
  }

  void report(Handle& h, DWORD action, const std::string& path, std::uint32_t cookie) {
    FsOps ops = opsOf(action);
    if (ops == 0) return;
    // The folder holding the entry, spelled as the watcher spells it (a
    // drive root keeps its separator: "C:\").
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return;
    std::string folder = path.substr(0, sep);
    if (folder.empty() || folder.back() == ':') folder = path.substr(0, sep + 1);
    if (!watched.count(folder) || owner(folder) != &h) return;
    Message m;
    m.kind = Kind::Notification;
    m.event.path = path;
    m.event.ops = ops;
    m.event.cookie = cookie;
    if (ops & (OpRemove | OpRename)) {
      m.event.isDir = watched.count(path) > 0;
    } else if (auto w = win::widePath(path); w.ok()) {
      DWORD attrs = GetFileAttributesW(w.value.c_str());
      m.event.isDir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    }
    pending.push_back(std::move(m));
  }

  // Turns one completed read into messages and issues the next one. Called
  // with `mu` held.
  void completed(Handle& h, BOOL ok, DWORD bytes) {
    h.reading = false;
    if (closed || h.ended) {
      retired.erase(std::remove_if(retired.begin(), retired.end(), [&](auto& r) { return r.get() == &h; }),
                    retired.end());
      return;
    }
    if (!ok) {
      // The folder itself went away (deleted, its drive removed) or the read
      // failed: its watch, and those below it, end.
      const DWORD e = GetLastError();
      const bool gone = e == ERROR_NOT_READY || e == ERROR_DEVICE_NOT_CONNECTED || e == ERROR_NETNAME_DELETED;
      std::string folder = h.folder;
      push(Kind::Lost, Error::make(gone ? "unmounted" : "deleted"), folder);
      drop(folder);
      return;
    }
    if (bytes == 0) {
      // More changes came than the buffer holds: they are lost.
      push(Kind::Overflow, Error::make("notification buffer overflow in " + h.folder + ": changes were lost"));
    } else {
      const auto* base = reinterpret_cast<const BYTE*>(h.buf.get());
      DWORD off = 0;
      std::uint32_t cookie = 0;
      for (;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
        std::wstring_view rel(info->FileName, info->FileNameLength / sizeof(wchar_t));
        auto name = win::toUtf8(rel);
        if (!name.ok()) {
          push(Kind::Error, name.err.wrap("change in " + h.folder + " not reported: "));
        } else {
          // The two halves of a rename come one after the other.
          std::uint32_t c = 0;
          if (info->Action == FILE_ACTION_RENAMED_OLD_NAME) {
            if (++lastCookie == 0) ++lastCookie;
            c = cookie = lastCookie;
          } else if (info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
            c = cookie;
            cookie = 0;
          }
          report(h, info->Action, childPath(h.folder, name.value, PathStyle::Windows), c);
        }
        if (info->NextEntryOffset == 0) break;
        off += info->NextEntryOffset;
        if (off >= bytes) break;
      }
    }
    if (Error err = issue(h)) {
      std::string folder = h.folder;
      push(Kind::Lost, Error::make("deleted"), folder);
      drop(folder);
    }
  }
};

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() { (void)close(); }

Result<std::unique_ptr<Notifier>> Notifier::create() {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port) return win::lastError().wrap("CreateIoCompletionPort: ");
  auto impl = std::make_unique<Impl>();
  impl->port = port;
  impl->tree = treeMode();
  impl->limit = limitFromEnv();
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Error Notifier::add(const std::string& folder, bool followLink) {
  auto w = win::widePath(folder);
  if (!w.ok()) return w.err.wrap(folder + ": ");
  DWORD attrs = GetFileAttributesW(w.value.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::lastError().wrap(folder + ": ");
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return win::winError(ERROR_DIRECTORY).wrap(folder + ": ");
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !followLink)
    return Error::make(folder + ": the folder is a link, which is not followed");

  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed) return Error::make("notifier is closed");
  if (d.watched.count(folder)) return {};
  if (d.limit >= 0 && static_cast<std::int64_t>(d.watched.size()) >= d.limit)
    return Error::make(Error::Kind::LimitReached, folder + ": the limit of watched folders is reached");
  // A handle with its subtree already covering the folder reports for it.
  bool covered = false;
  for (auto& h : d.handles) covered = covered || (h->subtree && below(folder, h->folder));
  if (!covered) {
    HANDLE dir = CreateFileW(w.value.c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return win::lastError().wrap(folder + ": ");
    auto h = std::make_unique<Handle>();
    h->folder = folder;
    h->subtree = d.tree;
    h->dir = dir;
    if (!CreateIoCompletionPort(dir, d.port, reinterpret_cast<ULONG_PTR>(h.get()), 0)) {
      Error err = win::lastError();
      CloseHandle(dir);
      return err.wrap(folder + ": ");
    }
    if (Error err = d.issue(*h)) {
      CloseHandle(dir);
      return err.wrap(folder + ": ");
    }
    d.handles.push_back(std::move(h));
  }
  d.watched.insert(folder);
  return {};
}

void Notifier::remove(const std::string& folder) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->closed) impl_->drop(folder);
}

void Notifier::rename(const std::string& from, const std::string& to) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed || from == to) return;
  std::vector<std::string> names;
  for (auto it = d.watched.begin(); it != d.watched.end();) {
    if (atOrBelow(*it, from)) {
      names.push_back(moved(*it, from, to));
      it = d.watched.erase(it);
    } else {
      ++it;
    }
  }
  d.watched.insert(names.begin(), names.end());
  for (auto& h : d.handles)
    if (atOrBelow(h->folder, from)) h->folder = moved(h->folder, from, to);
}

bool Notifier::watching(const std::string& folder) const {
  std::lock_guard lock(impl_->mu);
  return impl_->watched.count(folder) > 0;
}

std::size_t Notifier::watchCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->watched.size();
}

std::int64_t Notifier::watchLimit() const { return impl_->limit; }

Notifier::Message Notifier::next(int timeoutMs) {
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
  const ULONGLONG deadline = timeoutMs >= 0 ? GetTickCount64() + static_cast<ULONGLONG>(timeoutMs) : 0;
  Message out;
  for (;;) {
    DWORD wait = INFINITE;
    if (timeoutMs >= 0) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(d.port, &bytes, &key, &ov, wait);
    if (!ov) {
      DWORD e = ok ? 0 : GetLastError();
      std::lock_guard lock(d.mu);
      if (key == kWakeKey && ok) {
        out.kind = d.closed ? Kind::Closed : Kind::Interrupted;
      } else if (e == WAIT_TIMEOUT) {
        out.kind = Kind::TimedOut;
      } else {
        out.kind = Kind::Error;
        out.err = win::winError(e).wrap("GetQueuedCompletionStatus: ");
      }
      break;
    }
    std::lock_guard lock(d.mu);
    d.completed(*reinterpret_cast<Handle*>(key), ok, bytes);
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
  while (!d.handles.empty()) d.retire(d.handles.begin());
  // A cancelled read still completes on the port and writes its OVERLAPPED:
  // its packet is taken before the buffers go.
  size_t outstanding = 0;
  for (auto& h : d.retired) outstanding += h->reading ? 1 : 0;
  while (outstanding > 0) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(d.port, &bytes, &key, &ov, 5000);
    if (!ov) {
      if (!ok && GetLastError() == WAIT_TIMEOUT) break;  // never leave a buffer the system may still write
      continue;
    }
    auto* h = reinterpret_cast<Handle*>(key);
    if (h->reading) {
      h->reading = false;
      --outstanding;
    }
  }
  Error err;
  if (!CloseHandle(d.port)) err = win::lastError();
  d.port = nullptr;
  // Handles whose packet never came keep their buffers for the process's life.
  for (auto& h : d.retired)
    if (h->reading) (void)h.release();
  d.retired.clear();
  d.watched.clear();
  d.pending.clear();
  return err;
}

}  // namespace kestrova::platform
