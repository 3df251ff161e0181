// The instance channel on Linux: a Unix stream socket in the data folder,
// served by one thread that polls it beside an eventfd which ends the thread.
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrova::platform {
namespace {

// A request or an answer is one short line; anything longer is refused.
constexpr size_t kMaxLine = 4096;
// How long one connection may take to send its request.
constexpr int kRequestTimeoutMs = 2000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return Error::make("the socket path is empty or longer than " + std::to_string(sizeof addr.sun_path - 1) +
                       " bytes: " + path);
  path.copy(addr.sun_path, path.size());
  return addr;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads one line (without its newline) before `deadline`; nothing on a
// timeout, a closed connection without a newline, or an overlong line.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buf[512];
  while (line.size() <= kMaxLine) {
    if (!waitReady(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  return std::nullopt;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Connects to `path`; the connected socket, or the connect's errno.
Result<int> connectTo(const std::string& path) {
  auto addr = addressOf(path);
  if (addr.err) return addr.err;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::make("socket: " + errnoText(errno));
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value), sizeof addr.value);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(fd);
    Error::Kind kind = (e == ENOENT || e == ECONNREFUSED) ? Error::Kind::NotFound : Error::Kind::Other;
    return Result<int>(-1, Error::make(kind, errnoText(e)));
  }
  return fd;
}

}  // namespace

struct InstanceChannel::Impl {
  std::string path;
  Fd listener;
  Fd stop;  // an eventfd: written once to end the thread
  Handler handler;
  std::thread thread;

  void serve(int client) {
    // Only this user's own programs may drive the window.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return;
    auto request = readLine(client, std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
    if (!request) return;
    std::string answer = handler(*request);
    if (auto nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
    writeAll(client, answer + "\n");
  }

  void run() {
    for (;;) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) serve(client.get());
    }
  }
};

std::string InstanceSocketPath(const std::string& dataDir) { return dataDir + "/instance.sock"; }

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceChannel::~InstanceChannel() {
  if (!impl_) return;
  std::uint64_t one = 1;
  (void)!::write(impl_->stop.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->path.c_str());
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::Listen(const std::string& socketPath, Handler handler) {
  auto addr = addressOf(socketPath);
  if (addr.err) return addr.err;
  struct stat st{};
  if (::lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Error::make(socketPath + " exists and is not a socket");
    auto live = connectTo(socketPath);
    if (live.ok()) {
      ::close(live.value);
      return Error::make("another Kestrova window is running with this data folder");
    }
    // Left behind by a program that ended without removing it.
    if (live.err.isNotFound()) ::unlink(socketPath.c_str());
  }
  auto impl = std::make_unique<Impl>();
  impl->path = socketPath;
  impl->handler = std::move(handler);
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (impl->listener.get() < 0) return Error::make("socket: " + errnoText(errno));
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&addr.value), sizeof addr.value) != 0)
    return Error::make("cannot listen at " + socketPath + ": " + errnoText(errno));
  // The peer check below is what keeps other users out; the mode is a second
  // lock on the same door.
  ::chmod(socketPath.c_str(), 0600);
  if (::listen(impl->listener.get(), 8) != 0) {
    int e = errno;
    ::unlink(socketPath.c_str());
    return Error::make("listen: " + errnoText(e));
  }
  impl->stop = Fd(::eventfd(0, EFD_CLOEXEC));
  if (impl->stop.get() < 0) {
    ::unlink(socketPath.c_str());
    return Error::make("eventfd: " + errnoText(errno));
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

Result<std::string> AskRunningInstance(const std::string& socketPath, const std::string& request, int timeoutMs) {
  auto conn = connectTo(socketPath);
  if (conn.err) return conn.err.isNotFound() ? Error::make(Error::Kind::NotFound, "no Kestrova window is running")
                                            : conn.err;
  Fd fd(conn.value);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!writeAll(fd.get(), request + "\n")) return Error::make("the running window did not take the request");
  auto answer = readLine(fd.get(), deadline);
  if (!answer) return Error::make("the running window did not answer");
  return *answer;
}

}  // namespace kestrova::platform
