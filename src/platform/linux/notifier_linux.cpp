// The change notifier on Linux: one inotify instance for every watch, and an
// eventfd beside it so that a waiting reader can be woken without a signal.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/notifier.h"

namespace kestrova::platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Room for many events per read; a single event is at most
// sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr size_t kReadBuffer = 256 * 1024;

FsOps opsOf(std::uint32_t mask) {
  FsOps ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= OpCreate;
  if (mask & IN_DELETE) ops |= OpRemove;
  if (mask & IN_MOVED_FROM) ops |= OpRename;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= OpWrite;
  if (mask & IN_ATTRIB) ops |= OpChmod;
  return ops;
}

std::string childOf(const std::string& dir, const char* name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Error sysError(const std::string& what, int err) {
  Error::Kind kind = Error::Kind::Other;
  if (err == ENOENT || err == ENOTDIR) kind = Error::Kind::NotFound;
  else if (err == EACCES || err == EPERM) kind = Error::Kind::PermissionDenied;
  else if (err == ENOSPC) kind = Error::Kind::LimitReached;
  return Error::make(kind, what + ": " + errnoText(err));
}

std::int64_t readLimit() {
  if (auto v = GetEnv("KESTROVA_MAX_WATCHES"); v && !v->empty()) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec == std::errc() && p == v->data() + v->size() && n >= 0) return n;
  }
  auto f = readFile("/proc/sys/fs/inotify/max_user_watches");
  if (f.err) return -1;
  std::int64_t n = -1;
  std::from_chars(f.data.data(), f.data.data() + f.data.size(), n);
  return n;
}

}  // namespace

struct Notifier::Impl {
  int ifd = -1;
  int efd = -1;
  // The limit KESTROVA_MAX_WATCHES sets, or -1: then only the kernel limits.
  std::int64_t testLimit = -1;
  std::int64_t limit = -1;
  mutable std::mutex mu;  // guards everything below; held for short bookkeeping only
  std::condition_variable readerGone;
  // Watch descriptor <-> folder. byPath is ordered so that a folder's watches
  // and those below it form one range. A large tree has a watch per folder, so
  // the path is kept once: byWd points at byPath's key (map nodes never move;
  // an entry leaves both maps together).
  std::map<std::string, int> byPath;
  std::unordered_map<int, const std::string*> byWd;
  std::deque<Message> pending;  // parsed, not yet handed out
  bool closed = false;
  int readers = 0;

  void forget(int wd) {
    auto it = byWd.find(wd);
    if (it == byWd.end()) return;
    auto p = byPath.find(*it->second);
    if (p != byPath.end() && p->second == wd) byPath.erase(p);
    byWd.erase(it);
  }

  // Calls `f` with the byPath entry of `dir` and of every watched folder
  // below it. "/a/b" does not follow "/a" directly in byPath ("/a b" and
  // "/a.x" sort between them), so the folders below are the range of "/a/".
  template <class F>
  void eachWithin(const std::string& dir, F&& f) {
    const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
    if (auto self = byPath.find(dir); self != byPath.end() && dir != prefix) f(self);
    for (auto it = byPath.lower_bound(prefix);
         it != byPath.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      auto next = std::next(it);
      f(it);
      it = next;
    }
  }

  // Turns one read's bytes into messages. Called with `mu` held.
  void parse(const char* buf, size_t n) {
    size_t off = 0;
    while (off + sizeof(inotify_event) <= n) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        Message m;
        m.kind = Kind::Overflow;
        m.err = Error::make("event queue overflow");
        pending.push_back(std::move(m));
        continue;
      }
      auto it = byWd.find(ev->wd);
      if (ev->mask & IN_IGNORED) {  // the watch is gone (folder removed, unmounted, or dropped)
        forget(ev->wd);
        continue;
      }
      if (it == byWd.end()) continue;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        Message m;
        m.kind = Kind::Lost;
        m.event.path = *it->second;
        m.event.isDir = true;
        m.err = Error::make(ev->mask & IN_UNMOUNT ? "unmounted"
                            : ev->mask & IN_DELETE_SELF ? "deleted"
                                                        : "moved");
        pending.push_back(std::move(m));
        continue;
      }
      FsOps ops = opsOf(ev->mask);
      if (ops == 0) continue;
      Message m;
      m.kind = Kind::Notification;
      m.event.path = ev->len > 0 && ev->name[0] ? childOf(*it->second, ev->name) : *it->second;
      m.event.ops = ops;
      m.event.isDir = (ev->mask & IN_ISDIR) != 0;
      if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)) m.event.cookie = ev->cookie;
      pending.push_back(std::move(m));
    }
  }
};

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() { (void)close(); }

Result<std::unique_ptr<Notifier>> Notifier::create() {
  int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return sysError("inotify_init1", errno);
  int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) {
    int e = errno;
    ::close(ifd);
    return sysError("eventfd", e);
  }
  auto impl = std::make_unique<Impl>();
  impl->ifd = ifd;
  impl->efd = efd;
  if (auto v = GetEnv("KESTROVA_MAX_WATCHES"); v && !v->empty()) impl->testLimit = readLimit();
  impl->limit = readLimit();
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Error Notifier::add(const std::string& folder, bool followLink) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed) return Error::make("notifier is closed");
  if (d.byPath.count(folder)) return {};
  if (d.testLimit >= 0 && static_cast<std::int64_t>(d.byWd.size()) >= d.testLimit)
    return sysError(folder, ENOSPC);
  std::uint32_t mask = kWatchMask | (followLink ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(d.ifd, folder.c_str(), mask);
  if (wd < 0) return sysError(folder, errno);
  // One folder reached by a second path (a bind mount) keeps one watch; the
  // newest path is the one it reports under.
  if (auto old = d.byWd.find(wd); old != d.byWd.end()) d.forget(wd);
  auto [it, inserted] = d.byPath.emplace(folder, wd);
  d.byWd[wd] = &it->first;
  return {};
}

void Notifier::remove(const std::string& folder) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed) return;
  d.eachWithin(folder, [&](auto it) {
    int wd = it->second;
    ::inotify_rm_watch(d.ifd, wd);
    d.byWd.erase(wd);
    d.byPath.erase(it);
  });
}

void Notifier::rename(const std::string& from, const std::string& to) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed || from == to) return;
  std::vector<std::pair<std::string, int>> moved;
  d.eachWithin(from, [&](auto it) {
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    d.byPath.erase(it);
  });
  for (auto& [path, wd] : moved) {
    // A watch already at the new path belongs to a folder that was replaced.
    if (auto old = d.byPath.find(path); old != d.byPath.end()) {
      ::inotify_rm_watch(d.ifd, old->second);
      d.byWd.erase(old->second);
      d.byPath.erase(old);
    }
    auto [it, inserted] = d.byPath.emplace(std::move(path), wd);
    d.byWd[wd] = &it->first;
  }
}

bool Notifier::watching(const std::string& folder) const {
  std::lock_guard lock(impl_->mu);
  return impl_->byPath.count(folder) > 0;
}

std::size_t Notifier::watchCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->byWd.size();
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
  Message out;
  alignas(inotify_event) static thread_local char buf[kReadBuffer];
  for (;;) {
    pollfd fds[2] = {{d.efd, POLLIN, 0}, {d.ifd, POLLIN, 0}};
    int rc = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      out.kind = Kind::Error;
      out.err = sysError("poll", errno);
      break;
    }
    if (rc == 0) {
      out.kind = Kind::TimedOut;
      break;
    }
    if (fds[0].revents) {
      std::uint64_t v;
      (void)!::read(d.efd, &v, sizeof v);
      std::lock_guard lock(d.mu);
      out.kind = d.closed ? Kind::Closed : Kind::Interrupted;
      break;
    }
    if (fds[1].revents) {
      ssize_t n = ::read(d.ifd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        out.kind = Kind::Error;
        out.err = sysError("read", errno);
        break;
      }
      std::lock_guard lock(d.mu);
      d.parse(buf, static_cast<size_t>(n));
      if (d.pending.empty()) continue;
      out = std::move(d.pending.front());
      d.pending.pop_front();
      break;
    }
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
  std::uint64_t one = 1;
  (void)!::write(impl_->efd, &one, sizeof one);
}

Error Notifier::close() {
  Impl& d = *impl_;
  std::unique_lock lock(d.mu);
  if (d.closed) return {};
  d.closed = true;
  std::uint64_t one = 1;
  (void)!::write(d.efd, &one, sizeof one);
  d.readerGone.wait(lock, [&] { return d.readers == 0; });
  Error err;
  if (::close(d.ifd) != 0) err = sysError("close", errno);
  ::close(d.efd);
  d.ifd = d.efd = -1;
  d.byPath.clear();
  d.byWd.clear();
  d.pending.clear();
  return err;
}

}  // namespace kestrova::platform
