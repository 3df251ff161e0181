#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "core/thread_pool.h"

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

// Holds every job that enters it until `open` is called.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;
  int inside = 0;
  int peak = 0;

  void pass() {
    std::unique_lock lock(mu);
    ++inside;
    peak = std::max(peak, inside);
    cv.notify_all();
    cv.wait(lock, [&] { return opened; });
    --inside;
  }
  bool waitInside(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return inside >= n; });
  }
  void open() {
    std::lock_guard lock(mu);
    opened = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(ThreadPool, GrowsOnDemandUpToItsLimitAndQueuesTheRest) {
  ThreadPool pool(3);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(pool.submit([&] {
      gate.pass();
      ++done;
    }));
  ASSERT_TRUE(gate.waitInside(3));
  std::this_thread::sleep_for(50ms);  // room for a fourth worker that must not come
  EXPECT_EQ(pool.workers(), 3u);
  gate.open();
  EXPECT_TRUE(pool.stop(ThreadPool::Queued::Run));
  EXPECT_EQ(done.load(), 7);
  EXPECT_EQ(gate.peak, 3);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(ThreadPool, IdleWorkersLeaveAfterIdleExitAndNewOnesStartForLaterJobs) {
  Gate gates[2];  // outlive the pool's workers, which leave them after `open`
  ThreadPool pool(4, 30ms);
  auto burst = [&](Gate& gate) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
    ASSERT_TRUE(gate.waitInside(4));
    EXPECT_EQ(pool.workers(), 4u);
    gate.open();
  };
  auto waitWorkers = [&](std::size_t n) {
    for (int i = 0; i < 500 && pool.workers() != n; ++i) std::this_thread::sleep_for(10ms);
    return pool.workers();
  };
  burst(gates[0]);
  EXPECT_EQ(waitWorkers(0), 0u);
  burst(gates[1]);  // a later burst gets its workers again
  // Jobs that come about when the last worker gives up waiting are still run.
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(25 + i % 10));
  }
  for (int i = 0; i < 500 && ran.load() < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(waitWorkers(0), 0u);
  EXPECT_TRUE(pool.stop(ThreadPool::Queued::Run));
}

TEST(ThreadPool, StopDropsOrRunsWhatIsQueued) {
  for (auto queued : {ThreadPool::Queued::Drop, ThreadPool::Queued::Run}) {
    ThreadPool pool(1);
    Gate gate;
    std::atomic<int> ran{0};
    pool.submit([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitInside(1));
    for (int i = 0; i < 4; ++i) pool.submit([&] { ++ran; });
    std::thread opener([&] {
      std::this_thread::sleep_for(50ms);
      gate.open();
    });
    EXPECT_TRUE(pool.stop(queued));
    opener.join();
    EXPECT_EQ(ran.load(), queued == ThreadPool::Queued::Run ? 4 : 0);
  }
}

// A job still running when the grace time ends is left to finish after the
// pool itself is gone; the pump runs meanwhile on the stopping thread.
TEST(ThreadPool, AJobOutlivingTheGraceOutlivesThePool) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  int pumped = 0;
  {
    ThreadPool pool(2);
    pool.submit([gate, finished] {
      gate->pass();
      *finished = true;
    });
    ASSERT_TRUE(gate->waitInside(1));
    EXPECT_FALSE(pool.stop(ThreadPool::Queued::Drop, 60ms, [&] { ++pumped; }));
  }
  EXPECT_GT(pumped, 0);
  EXPECT_FALSE(*finished);
  gate->open();
  for (int i = 0; i < 500 && !*finished; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*finished);
}

TEST(ThreadPool, AThrowingJobIsLoggedAndTheWorkerGoesOn) {
  LogCapture cap;
  ThreadPool pool(1);
  std::atomic<bool> after{false};
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([&] { after = true; });
  EXPECT_TRUE(pool.stop(ThreadPool::Queued::Run));
  EXPECT_TRUE(after);
  EXPECT_TRUE(cap.contains("boom"));
}
