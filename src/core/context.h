// Cancellation contexts. A `Context` is a token with parent -> child links:
// cancelling a parent cancels every child derived from it, never the other
// way round. Background tasks poll `done()` between units of work and sleep
// with `waitFor`, which wakes at once when the context is cancelled, so no
// task outlives the application context by more than one unit of work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"

namespace kestrova {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A root context that is only ever cancelled explicitly.
  static ContextPtr background();
  // A child that is cancelled with `parent` or by its own `cancel()`.
  static ContextPtr withCancel(const ContextPtr& parent);

  void cancel();
  bool done() const;
  // Error::canceled() once cancelled, else no error.
  Error err() const;

  // Sleeps up to `d`; answers true when the context was (or became) cancelled.
  bool waitFor(std::chrono::milliseconds d) const;
  // Blocks until cancelled.
  void wait() const;

  // Runs `fn` once when the context is cancelled (at once when it already is).
  // The returned id removes the hook with `removeHook`. Hooks run on the
  // cancelling thread and must not block.
  std::uint64_t addHook(std::function<void()> fn);
  void removeHook(std::uint64_t id);

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<Context>> children_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
  std::uint64_t nextHook_ = 1;
};

// A periodic timer bound to a context. `next` waits for the next tick and
// answers false when the context ends first. Ticks missed while the caller was
// busy collapse into one, and the schedule restarts from that late tick.
class Ticker {
 public:
  explicit Ticker(std::chrono::milliseconds period);
  bool next(const Context& ctx);

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point due_;
};

}  // namespace kestrova
