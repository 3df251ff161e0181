// A pool of worker threads for short jobs: the bridge calls of the window and
// the requests of the local search service run on one each. Workers start on
// demand, one whenever a job finds every running worker busy, up to
// `maxWorkers`; further jobs wait in the queue in submission order. A worker
// stays until the pool stops, or, when the pool was given an `idleExit`, until
// it has waited that long without a job (a burst's workers do not outlive it).
//
// Stopping refuses new jobs, runs or drops what is still queued, and waits a
// given time for the jobs already running. A job that outlives that wait keeps
// its worker, which is then left to finish on its own: workers share the
// pool's state, never the pool object, so the pool may go away first.
//
// Jobs must not throw; one that does is logged and the worker goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kestrova {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t maxWorkers,
                      std::chrono::milliseconds idleExit = std::chrono::milliseconds::max());
  // Unless stopped before, stops as stop(Queued::Drop) does, waiting as long
  // as the running jobs take.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job; false (and the job is not kept) once the pool is stopping.
  // When no worker can be started and none is running, the job runs here, on
  // the caller's thread, before submit returns.
  bool submit(std::function<void()> job);

  enum class Queued { Run, Drop };
  static constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

  // Refuses new jobs; `queued` says whether the jobs still waiting run first
  // or are dropped. Then waits up to `grace` for the workers to finish,
  // calling `pump` (when given) between looks, for jobs that wait on the
  // calling thread. Answers false when a job was still running at the end of
  // `grace`. A second call only waits again.
  bool stop(Queued queued, std::chrono::milliseconds grace = kWaitForever,
            const std::function<void()>& pump = {});

  // Workers started so far.
  std::size_t workers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
