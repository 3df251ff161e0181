/*
 * Turns termination signals into bytes on a pipe that an ordinary thread can read, and fills
 * buffers with random bytes. InstallStopSignals must run before WaitForStopSignal, which blocks
 * until the handler writes a signal's number. StopSignalsDeferred holds the same three signals
 * back for a scope.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/stop.h"

namespace kestrova::platform {

namespace {

int gStopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int sig) {
  // write may change errno under the interrupted code, so it is restored; write is also
  // async-signal-safe.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(gStopPipe[1], &b, 1);
  errno = saved;
}

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Error InstallStopSignals() {
  if (gStopPipe[0] >= 0) return {};
  if (::pipe2(gStopPipe, O_CLOEXEC) != 0)
    return Error::make(std::string("cannot create the signal pipe: ") + std::strerror(errno));
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (::sigaction(sig, &sa, nullptr) != 0)
      return Error::make(std::string("cannot install a signal handler: ") + std::strerror(errno));
  std::signal(SIGPIPE, SIG_IGN);
  return {};
}

static_assert(sizeof(sigset_t) <= 256, "the saved mask must fit");

StopSignalsDeferred::StopSignalsDeferred() {
  sigset_t set = stopSet();
  sigset_t old;
  // The mask belongs to the calling thread, so release must run on that same thread.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::memcpy(saved_, &old, sizeof old);
  active_ = true;
}

StopSignalsDeferred::~StopSignalsDeferred() { release(); }

void StopSignalsDeferred::release() {
  if (!active_) return;
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  // Restoring the old mask instead of unblocking keeps the signals blocked when an inner guard
  // ends inside an outer one.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  active_ = false;
}

int WaitForStopSignal() {
  unsigned char b = 0;
  while (true) {
    ssize_t n = ::read(gStopPipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error gives 0, which is no signal number.
    return 0;
  }
}

Error RandomBytes(unsigned char* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    // A call may return fewer bytes than asked: after 256 of 300, the next asks for 44.
    ssize_t n = ::getrandom(out + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::make(std::string("cannot read random bytes: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kestrova::platform
