// The change notifier on Linux: one inotify instance for every watch, and an
// eventfd beside it so that a waiting reader can be woken without a signal.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/notifier.h"

namespace kestrova::platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;

// Room for many events per read; a single event is at most
// sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr size_t kReadBuffer = 64 * 1024;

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

Error sysError(const char* what, int err) {
  return Error::make(std::string(what) + ": " + errnoText(err));
}

}  // namespace

struct Notifier::Impl {
  int ifd = -1;
  int efd = -1;
  std::mutex mu;  // guards everything below; held for short bookkeeping only
  std::condition_variable readerGone;
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder
  std::deque<Message> pending;                   // parsed, not yet handed out
  bool closed = false;
  int readers = 0;

  // Turns one read's bytes into messages. Called with `mu` held.
  void parse(const char* buf, size_t n) {
    size_t off = 0;
    while (off + sizeof(inotify_event) <= n) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        Message m;
        m.kind = Kind::Error;
        m.err = Error::make("event queue overflow");
        pending.push_back(std::move(m));
        continue;
      }
      if (ev->mask & IN_IGNORED) {  // the watch is gone (folder removed or unmounted)
        folders.erase(ev->wd);
        continue;
      }
      auto it = folders.find(ev->wd);
      if (it == folders.end()) continue;
      FsOps ops = opsOf(ev->mask);
      if (ops == 0) continue;
      Message m;
      m.kind = Kind::Notification;
      m.event.path = ev->len > 0 && ev->name[0] ? childOf(it->second, ev->name) : it->second;
      m.event.ops = ops;
      pending.push_back(std::move(m));
    }
  }
};

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() { (void)close(); }

bool Notifier::watchesTrees() { return false; }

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
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Error Notifier::add(const std::string& folder) {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return Error::make("notifier is closed");
  int wd = ::inotify_add_watch(impl_->ifd, folder.c_str(), kWatchMask);
  if (wd < 0) return sysError(folder.c_str(), errno);
  impl_->folders[wd] = folder;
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
  alignas(inotify_event) static thread_local char buf[kReadBuffer];
  for (;;) {
    pollfd fds[2] = {{d.efd, POLLIN, 0}, {d.ifd, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      out.kind = Kind::Error;
      out.err = sysError("poll", errno);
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
  d.folders.clear();
  d.pending.clear();
  return err;
}

}  // namespace kestrova::platform
