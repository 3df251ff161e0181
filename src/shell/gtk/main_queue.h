// Work for the GTK main thread from any thread. GTK and WebKit objects may
// only be touched on the thread that runs the main loop; window operations,
// call replies and events are queued here and run there in the order they
// were posted (one FIFO, drained by one idle source at a time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova::gtkshell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Must be created on the main thread.
  static std::shared_ptr<MainQueue> create();

  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Queues `fn`; nothing happens once the queue is closed.
  void post(std::function<void()> fn);

  // Runs `fn` on the main thread and waits up to `timeout` for its answer;
  // nothing when the queue is closed or the main loop did not answer in time.
  // On the main thread itself the queue is drained first, so the answer sees
  // every operation posted before it.
  template <class T>
  std::optional<T> ask(std::function<T()> fn,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Runs what is queued now (main thread only).
  void drain();

  // Drops queued work and refuses new work; later asks answer at once.
  void close();
  bool closed() const;

 private:
  MainQueue() = default;
  void schedule();  // with mu_ held

  std::thread::id mainThread_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
  bool closed_ = false;
  bool draining_ = false;  // main thread only
};

template <class T>
std::optional<T> MainQueue::ask(std::function<T()> fn, std::chrono::milliseconds timeout) {
  if (closed()) return std::nullopt;
  if (onMainThread()) {
    drain();
    return fn();
  }
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  post([slot, fn = std::move(fn)] {
    T v = fn();
    std::lock_guard lock(slot->mu);
    slot->value = std::move(v);
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  slot->cv.wait_for(lock, timeout, [&] { return slot->value.has_value(); });
  return slot->value;
}

}  // namespace kestrova::gtkshell
