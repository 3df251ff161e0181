// What our two HTTP servers (the local search service and the browser-mode
// bridge) add to the library's server: a worker pool that grows with the
// connections, and a listen queue of the system's size.
//
// The library serves each accepted connection on one worker for as long as
// the connection lives, and an idle keep-alive connection keeps its worker
// until the keep-alive timeout; with a fixed, small pool a handful of silent
// clients would hold every worker and leave a new request waiting. Workers are
// therefore started on demand, one per connection being served, up to `max`
// (core/thread_pool.h), and stay for later connections; beyond `max`
// connections wait in the queue. The servers pair this with a short
// keep-alive and read timeout, so a held worker comes back soon.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/thread_pool.h"
#include "platform/net.h"

namespace kestrova {

class ElasticPool : public httplib::TaskQueue {
 public:
  // `tag` starts the log line of a request that threw; a worker without a
  // connection for `idleExit` ends (core/thread_pool.h).
  ElasticPool(std::size_t max, std::string tag,
              std::chrono::milliseconds idleExit = std::chrono::milliseconds::max())
      : pool_(max, idleExit), tag_(std::move(tag)) {}

  void enqueue(std::function<void()> fn) override {
    pool_.submit([fn = std::move(fn), tag = tag_] {
      try {
        fn();
      } catch (const std::exception& e) {
        logf("{} request failed: {}", tag, e.what());
      } catch (...) {
        logf("{} request failed", tag);
      }
    });
  }

  // The library stops enqueueing first; what is queued is still served.
  void shutdown() override { pool_.stop(ThreadPool::Queued::Run); }

 private:
  ThreadPool pool_;
  const std::string tag_;
};

// The library listens with a backlog of 5: a burst of new connections (a
// load test, many tools starting at once) overflows it and the dropped ones
// wait seconds for the kernel's SYN retry. The socket is listened on again
// with the system's limit once bound.
class WideServer : public httplib::Server {
 public:
  void widenBacklog() {
    socket_t fd = svr_sock_;
    if (fd != INVALID_SOCKET) platform::ListenWithFullBacklog(fd);
  }
};

}  // namespace kestrova
