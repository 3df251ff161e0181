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
#include <mutex>
#include <string_view>
#include <vector>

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

constexpr std::uint32_t kNone = UINT32_MAX;

std::size_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// A set of node ids in one array of slots (open addressing, linear probing):
// a few bytes an entry where a node-based table costs a heap block each. The
// ids are hashed and compared through what they name, so an entry must leave
// before the fields its hash reads change.
template <class HashOf>
class IdSet {
 public:
  explicit IdSet(HashOf hashOf) : hashOf_(hashOf) {}

  // The id hashed to `h` that `match` accepts, or kNone.
  template <class Match>
  std::uint32_t find(std::size_t h, Match&& match) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint32_t s = slots_[i];
      if (s == kEmpty) return kNone;
      if (s != kGone && match(s)) return s;
    }
  }

  void insert(std::uint32_t id) {
    if ((used_ + 1) * 2 > slots_.size()) regrow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashOf_(id) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kEmpty || slots_[i] == kGone) {
        if (slots_[i] == kEmpty) ++used_;
        slots_[i] = id;
        ++size_;
        return;
      }
    }
  }

  void erase(std::uint32_t id) {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashOf_(id) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kEmpty) return;
      if (slots_[i] == id) {
        slots_[i] = kGone;
        --size_;
        return;
      }
    }
  }

  std::size_t size() const { return size_; }
  void clear() {
    std::vector<std::uint32_t>().swap(slots_);
    size_ = used_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = kNone, kGone = kNone - 1;

  // Rebuilds the slots for the live entries at a quarter full (at most half
  // before the next rebuild); tombstones go, and a set that emptied shrinks.
  void regrow() {
    std::size_t cap = 16;
    while (cap < (size_ + 1) * 4) cap *= 2;
    std::vector<std::uint32_t> old(cap, kEmpty);
    old.swap(slots_);
    size_ = used_ = 0;
    for (std::uint32_t s : old)
      if (s != kEmpty && s != kGone) insert(s);
  }

  HashOf hashOf_;
  std::vector<std::uint32_t> slots_;
  std::size_t size_ = 0;  // live entries
  std::size_t used_ = 0;  // live entries and tombstones
};

}  // namespace

struct Notifier::Impl {
  int ifd = -1;
  int efd = -1;
  // The limit KESTROVA_MAX_WATCHES sets, or -1: then only the kernel limits.
  std::int64_t testLimit = -1;
  std::int64_t limit = -1;
  mutable std::mutex mu;  // guards everything below; held for short bookkeeping only
  std::condition_variable readerGone;

  // The watched folders as a tree of names: a large tree has a watch per
  // folder, and a node holds only its own name, so a path is built when a
  // notification needs it and a renamed folder is one node relinked. Node 0 is
  // "/", node 1 the start of relative paths; the folders between a root and a
  // watched folder are nodes without a watch (wd -1), dropped when nothing
  // below them is watched any more. Freed nodes are chained through `next`.
  struct Node {
    std::string name;
    std::uint32_t parent = kNone, first = kNone, next = kNone, prev = kNone;
    int wd = -1;
  };
  static constexpr std::uint32_t kAbsolute = 0, kRelative = 1;
  std::deque<Node> nodes{2};
  std::uint32_t freeNodes = kNone;

  static std::size_t childHash(std::uint32_t parent, std::string_view name) {
    return std::hash<std::string_view>{}(name) ^ mix(parent);
  }
  struct ChildHash {
    const Impl* d;
    std::size_t operator()(std::uint32_t id) const noexcept {
      return childHash(d->nodes[id].parent, d->nodes[id].name);
    }
  };
  struct WdHash {
    const Impl* d;
    std::size_t operator()(std::uint32_t id) const noexcept {
      return mix(static_cast<std::uint32_t>(d->nodes[id].wd));
    }
  };
  IdSet<ChildHash> children{ChildHash{this}};  // by (parent, name)
  IdSet<WdHash> byWd{WdHash{this}};            // the nodes with a watch, by wd

  static bool isRoot(std::uint32_t id) { return id == kAbsolute || id == kRelative; }

  template <class F>
  static void eachPart(std::string_view path, F&& f) {
    std::size_t i = 0;
    while (i < path.size()) {
      std::size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      if (j > i && !f(path.substr(i, j - i))) return;
      i = j + 1;
    }
  }
  static std::uint32_t rootOf(std::string_view path) {
    return !path.empty() && path[0] == '/' ? kAbsolute : kRelative;
  }

  std::uint32_t child(std::uint32_t parent, std::string_view name) const {
    return children.find(childHash(parent, name), [&](std::uint32_t id) {
      return nodes[id].parent == parent && nodes[id].name == name;
    });
  }

  std::uint32_t find(std::string_view path) const {
    std::uint32_t id = rootOf(path);
    eachPart(path, [&](std::string_view part) {
      id = child(id, part);
      return id != kNone;
    });
    return id;
  }

  void link(std::uint32_t id, std::uint32_t parent) {
    Node& n = nodes[id];
    n.parent = parent;
    n.prev = kNone;
    n.next = nodes[parent].first;
    if (n.next != kNone) nodes[n.next].prev = id;
    nodes[parent].first = id;
    children.insert(id);
  }

  void unlink(std::uint32_t id) {
    children.erase(id);
    Node& n = nodes[id];
    if (n.prev != kNone) nodes[n.prev].next = n.next;
    else nodes[n.parent].first = n.next;
    if (n.next != kNone) nodes[n.next].prev = n.prev;
    n.parent = n.next = n.prev = kNone;
  }

  // The node of `path`, made with any missing folders above it.
  std::uint32_t ensure(std::string_view path) {
    std::uint32_t id = rootOf(path);
    eachPart(path, [&](std::string_view part) {
      std::uint32_t c = child(id, part);
      if (c == kNone) {
        if (freeNodes != kNone) {
          c = freeNodes;
          freeNodes = nodes[c].next;
          nodes[c] = Node{};
        } else {
          c = static_cast<std::uint32_t>(nodes.size());
          nodes.emplace_back();
        }
        nodes[c].name.assign(part);
        link(c, id);
      }
      id = c;
      return true;
    });
    return id;
  }

  void freeNode(std::uint32_t id) {
    nodes[id] = Node{};
    nodes[id].next = freeNodes;
    freeNodes = id;
  }

  std::string pathOf(std::uint32_t id) const {
    std::vector<const std::string*> parts;
    std::size_t len = 0;
    for (; !isRoot(id); id = nodes[id].parent) {
      parts.push_back(&nodes[id].name);
      len += nodes[id].name.size() + 1;
    }
    std::string path;
    path.reserve(len + 1);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!path.empty() || id == kAbsolute) path += '/';
      path += **it;
    }
    if (path.empty() && id == kAbsolute) path = "/";
    return path;
  }

  // Frees the folders above `id` (and `id` itself) that have neither a watch
  // nor anything watched below them.
  void prune(std::uint32_t id) {
    while (!isRoot(id) && nodes[id].wd < 0 && nodes[id].first == kNone) {
      std::uint32_t parent = nodes[id].parent;
      unlink(id);
      freeNode(id);
      id = parent;
    }
  }

  void dropWatch(std::uint32_t id) {
    if (nodes[id].wd < 0) return;
    byWd.erase(id);
    ::inotify_rm_watch(ifd, nodes[id].wd);
    nodes[id].wd = -1;
  }

  // Ends the watches of `id` and of every folder below it and frees their
  // nodes (a root stays, without its watch).
  void drop(std::uint32_t id) {
    std::uint32_t parent = nodes[id].parent;
    if (!isRoot(id)) unlink(id);
    dropWatch(id);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t c = nodes[id].first; c != kNone; c = nodes[c].next) stack.push_back(c);
    nodes[id].first = kNone;
    while (!stack.empty()) {
      std::uint32_t c = stack.back();
      stack.pop_back();
      for (std::uint32_t g = nodes[c].first; g != kNone; g = nodes[g].next) stack.push_back(g);
      children.erase(c);
      dropWatch(c);
      freeNode(c);
    }
    if (!isRoot(id)) {
      freeNode(id);
      prune(parent);
    }
  }

  std::uint32_t byWatch(int wd) const {
    return byWd.find(mix(static_cast<std::uint32_t>(wd)),
                     [&](std::uint32_t id) { return nodes[id].wd == wd; });
  }

  // The kernel ended the watch: the node loses it and the folder is forgotten
  // unless something below it is still watched.
  void forget(int wd) {
    std::uint32_t id = byWatch(wd);
    if (id == kNone) return;
    byWd.erase(id);
    nodes[id].wd = -1;
    prune(id);
  }

  void clear() {
    children.clear();
    byWd.clear();
    std::deque<Node>(2).swap(nodes);
    freeNodes = kNone;
  }

  std::deque<Message> pending;  // parsed, not yet handed out
  bool closed = false;
  int readers = 0;
  // The reader's buffer, made at its first wait. It belongs to the notifier
  // (there is one reader at a time), not to a thread: a thread_local array
  // this size would be cleared into every thread the process starts.
  std::unique_ptr<char[]> readBuffer;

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
      if (ev->mask & IN_IGNORED) {  // the watch is gone (folder removed, unmounted, or dropped)
        forget(ev->wd);
        continue;
      }
      std::uint32_t id = byWatch(ev->wd);
      if (id == kNone) continue;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        Message m;
        m.kind = Kind::Lost;
        m.event.path = pathOf(id);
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
      m.event.path = ev->len > 0 && ev->name[0] ? childOf(pathOf(id), ev->name) : pathOf(id);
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
  if (auto id = d.find(folder); id != kNone && d.nodes[id].wd >= 0) return {};
  if (d.testLimit >= 0 && static_cast<std::int64_t>(d.byWd.size()) >= d.testLimit)
    return sysError(folder, ENOSPC);
  std::uint32_t mask = kWatchMask | (followLink ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(d.ifd, folder.c_str(), mask);
  if (wd < 0) return sysError(folder, errno);
  // One folder reached by a second path (a bind mount) keeps one watch; the
  // newest path is the one it reports under.
  d.forget(wd);
  std::uint32_t id = d.ensure(folder);
  d.nodes[id].wd = wd;
  d.byWd.insert(id);
  return {};
}

void Notifier::remove(const std::string& folder) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed) return;
  if (auto id = d.find(folder); id != kNone) d.drop(id);
}

void Notifier::rename(const std::string& from, const std::string& to) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed || from == to) return;
  std::uint32_t id = d.find(from);
  if (id == kNone || Impl::isRoot(id)) return;
  std::string_view target = to, name;
  Impl::eachPart(target, [&](std::string_view part) {
    name = part;
    return true;
  });
  if (name.empty()) {  // nothing to hang the folder on
    d.drop(id);
    return;
  }
  std::uint32_t parent = d.nodes[id].parent;
  d.unlink(id);
  d.prune(parent);
  // A watch already at the new path belongs to a folder that was replaced.
  if (auto old = d.find(to); old != kNone) d.drop(old);
  const std::size_t cut = static_cast<std::size_t>(name.data() - target.data());
  std::uint32_t above = d.ensure(target.substr(0, cut));
  d.nodes[id].name.assign(name);
  d.link(id, above);
}

bool Notifier::watching(const std::string& folder) const {
  std::lock_guard lock(impl_->mu);
  auto id = impl_->find(folder);
  return id != kNone && impl_->nodes[id].wd >= 0;
}

std::size_t Notifier::watchCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->byWd.size();
}

std::int64_t Notifier::watchLimit() const { return impl_->limit; }

Notifier::Message Notifier::next(int timeoutMs) {
  Impl& d = *impl_;
  char* buf = nullptr;
  {
    std::lock_guard lock(d.mu);
    if (d.closed) return {};
    if (!d.pending.empty()) {
      Message m = std::move(d.pending.front());
      d.pending.pop_front();
      return m;
    }
    ++d.readers;
    if (!d.readBuffer) d.readBuffer.reset(new char[kReadBuffer]);  // aligned for any event
    buf = d.readBuffer.get();
  }
  Message out;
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
      ssize_t n = ::read(d.ifd, buf, kReadBuffer);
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
  d.clear();
  d.pending.clear();
  d.readBuffer.reset();
  return err;
}

}  // namespace kestrova::platform
