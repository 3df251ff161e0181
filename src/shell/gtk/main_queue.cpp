#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace kestrova::gtkshell {

std::shared_ptr<MainQueue> MainQueue::create() {
  std::shared_ptr<MainQueue> q(new MainQueue());
  q->mainThread_ = std::this_thread::get_id();
  return q;
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  work_.push_back(std::move(fn));
  schedule();
}

void MainQueue::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // The idle source keeps the queue alive until it has run.
  auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& q = *static_cast<std::shared_ptr<MainQueue>*>(data);
        {
          std::lock_guard lock(q->mu_);
          q->scheduled_ = false;
        }
        q->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::drain() {
  // A task that asks from the main thread re-enters here; the outer drain
  // keeps the order, so the inner one leaves the rest to it.
  if (draining_) return;
  draining_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{draining_};
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mu_);
      if (work_.empty()) return;
      batch.swap(work_);
    }
    for (auto& fn : batch) {
      if (closed()) return;
      fn();
    }
  }
}

void MainQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  work_.clear();
}

bool MainQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace kestrova::gtkshell
