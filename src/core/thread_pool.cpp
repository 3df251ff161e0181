#include "core/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"

namespace kestrova {

struct ThreadPool::State {
  State(std::size_t max, std::chrono::milliseconds idle)
      : maxWorkers(max == 0 ? 1 : max), idleExit(idle) {}

  const std::size_t maxWorkers;
  const std::chrono::milliseconds idleExit;
  std::mutex mu;
  std::condition_variable work;  // a job was queued, or the pool stops
  std::condition_variable idle;  // a worker left
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  std::size_t waiting = 0;  // workers waiting for a job
  std::size_t alive = 0;    // workers whose loop has not returned
  bool stopping = false;
};

namespace {

void runJob(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    logf("[ERROR] A background job failed: {}", e.what());
  } catch (...) {
    logf("[ERROR] A background job failed");
  }
}

// One worker: takes jobs until the pool stops and its queue is empty, or
// until it has waited the pool's idleExit for one.
void workerLoop(const std::shared_ptr<ThreadPool::State>& s) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(s->mu);
      ++s->waiting;
      auto ready = [&] { return s->stopping || !s->jobs.empty(); };
      bool woken = true;
      if (s->idleExit == std::chrono::milliseconds::max()) s->work.wait(lock, ready);
      else woken = s->work.wait_for(lock, s->idleExit, ready);
      --s->waiting;
      if (!woken) {
        // Idle for long enough: the worker leaves the pool's list (so a later
        // job may start another) and ends on its own.
        auto self = std::find_if(s->threads.begin(), s->threads.end(), [](const std::thread& t) {
          return t.get_id() == std::this_thread::get_id();
        });
        if (self != s->threads.end()) {
          self->detach();
          s->threads.erase(self);
        }
        --s->alive;
        s->idle.notify_all();
        return;
      }
      if (s->jobs.empty()) {
        --s->alive;
        s->idle.notify_all();
        return;
      }
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    runJob(job);
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t maxWorkers, std::chrono::milliseconds idleExit)
    : state_(std::make_shared<State>(maxWorkers, idleExit)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mu);
    // Stopped before: what still runs was left to finish on its own.
    if (state_->stopping) return;
  }
  stop(Queued::Drop);
}

bool ThreadPool::submit(std::function<void()> job) {
  std::unique_lock lock(state_->mu);
  if (state_->stopping) return false;
  state_->jobs.push_back(std::move(job));
  if (state_->jobs.size() > state_->waiting && state_->threads.size() < state_->maxWorkers) {
    try {
      state_->threads.emplace_back([s = state_] { workerLoop(s); });
      ++state_->alive;
    } catch (const std::system_error&) {
      // No thread to be had: the running workers take the job later; with
      // none at all it runs here.
      if (state_->threads.empty()) {
        auto inline_job = std::move(state_->jobs.back());
        state_->jobs.pop_back();
        lock.unlock();
        runJob(inline_job);
        return true;
      }
    }
  }
  lock.unlock();
  state_->work.notify_one();
  return true;
}

bool ThreadPool::stop(Queued queued, std::chrono::milliseconds grace,
                      const std::function<void()>& pump) {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  s.stopping = true;
  if (queued == Queued::Drop) s.jobs.clear();
  s.work.notify_all();
  if (grace == kWaitForever && !pump) {
    s.idle.wait(lock, [&] { return s.alive == 0; });
  } else {
    auto deadline = grace == kWaitForever ? std::chrono::steady_clock::time_point::max()
                                          : std::chrono::steady_clock::now() + grace;
    while (s.alive > 0 && std::chrono::steady_clock::now() < deadline) {
      if (pump) {
        lock.unlock();
        pump();
        lock.lock();
      }
      s.idle.wait_for(lock, std::chrono::milliseconds(5), [&] { return s.alive == 0; });
    }
  }
  bool finished = s.alive == 0;
  std::vector<std::thread> threads;
  threads.swap(s.threads);
  lock.unlock();
  for (auto& t : threads) {
    if (finished) t.join();
    else t.detach();  // its loop holds the state and ends with its job
  }
  return finished;
}

std::size_t ThreadPool::workers() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

}  // namespace kestrova
