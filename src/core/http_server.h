// What our two HTTP servers (the local search service and the browser-mode
// bridge) add to the library's server: a worker pool that grows with the
// connections, and a listen queue of the system's size.
//
// The library serves each accepted connection on one
// worker for as long as the connection lives, and an idle keep-alive
// connection keeps its worker until the keep-alive timeout; with a fixed,
// small pool a handful of silent clients would hold every worker and leave a
// new request waiting. Workers are therefore started on demand, one per
// connection being served, up to `max`, and stay for later connections;
// beyond `max` connections wait in the queue. The servers pair this with a
// short keep-alive and read timeout, so a held worker comes back soon.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"

namespace kestrova {

class ElasticPool : public httplib::TaskQueue {
 public:
  // `tag` starts the log line of a request that threw.
  ElasticPool(std::size_t max, std::string tag) : max_(max), tag_(std::move(tag)) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No thread to be had: the running workers take the job later; with
        // none at all it runs here.
        if (threads_.empty()) {
          auto job = std::move(jobs_.back());
          jobs_.pop_back();
          lock.unlock();
          runJob(job);
          return;
        }
      }
    }
    lock.unlock();
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();  // no enqueue can come after shutdown
  }

 private:
  void runJob(std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      logf("{} request failed: {}", tag_, e.what());
    } catch (...) {
      logf("{} request failed", tag_);
    }
  }

  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      runJob(fn);
    }
  }

  const std::size_t max_;
  const std::string tag_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool shutdown_ = false;
};

// The library listens with a backlog of 5: a burst of new connections (a
// load test, many tools starting at once) overflows it and the dropped ones
// wait seconds for the kernel's SYN retry. The socket is listened on again
// with the system's limit once bound.
class WideServer : public httplib::Server {
 public:
  void widenBacklog() {
    socket_t fd = svr_sock_;
    if (fd != INVALID_SOCKET) ::listen(fd, SOMAXCONN);
  }
};

}  // namespace kestrova
