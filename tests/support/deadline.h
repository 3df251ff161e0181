// A wait that ends: runs a blocking step (joining a thread, stopping a
// service) with a limit, so a step that hangs fails the test run instead of
// holding it until the harness gives up.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kestrova::testing {

// Runs `step` and answers how long it took. When it has not returned after
// `limit`, the process ends with a message naming `what`: the step may hold
// locks or objects of the test, so nothing after it could run safely.
inline std::chrono::steady_clock::duration finishWithin(const std::function<void()>& step,
                                                         std::chrono::milliseconds limit,
                                                         const std::string& what) {
  std::promise<void> done;
  auto finished = done.get_future();
  auto t0 = std::chrono::steady_clock::now();
  std::thread runner([&] {
    step();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not finish within %lld ms\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  auto took = std::chrono::steady_clock::now() - t0;
  runner.join();
  return took;
}

}  // namespace kestrova::testing
