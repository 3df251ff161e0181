/*
 * Cancellation runs down a tree in which each parent holds only weak links to its children, so a
 * context lives as long as its outside owners keep it. The mutex guards the flag, the child list
 * and the hooks. Cancelling flips the flag once, wakes sleepers, runs the hooks and then descends
 * into the children, with the lock already released. The ticker builds its waits on the same
 * sleep, so a cancel also cuts a tick short.
 */
#include "core/context.h"

#include <algorithm>

namespace kestrova {

ContextPtr Context::background() { return std::make_shared<Context>(); }

ContextPtr Context::withCancel(const ContextPtr& parent) {
  auto child = std::make_shared<Context>();
  if (!parent) return child;
  bool parentDone;
  {
    // The check and the registration share one lock, so a concurrent cancel either sees the new
    // child in the list or is seen here.
    std::lock_guard lock(parent->mu_);
    parentDone = parent->cancelled_;
    if (!parentDone) {
      auto& kids = parent->children_;
      // Expired links are swept only here, which keeps a long-lived parent's list from growing
      // with every finished child.
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }),
                 kids.end());
      kids.push_back(child);
    }
  }
  if (parentDone) child->cancel();
  return child;
}

void Context::cancel() {
  std::vector<std::weak_ptr<Context>> kids;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // Both lists are taken out under the lock and used after it, so a hook may call back into this
    // context without deadlock. A hook already taken out still runs even if removeHook is called
    // for it now.
    kids.swap(children_);
    hooks.swap(hooks_);
  }
  cv_.notify_all();
  for (auto& h : hooks) h.second();
  for (auto& w : kids)
    if (auto c = w.lock()) c->cancel();
}

bool Context::done() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

Error Context::err() const {
  return done() ? Error::canceled() : Error();
}

bool Context::waitFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return cancelled_; });
}

void Context::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return cancelled_; });
}

std::uint64_t Context::addHook(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (cancelled_) {
    // Unlocked first because the hook may use this context. The 0 returned matches no stored hook,
    // since ids start at 1.
    lock.unlock();
    fn();
    return 0;
  }
  auto id = nextHook_++;
  hooks_.emplace_back(id, std::move(fn));
  return id;
}

void Context::removeHook(std::uint64_t id) {
  std::lock_guard lock(mu_);
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](auto& h) { return h.first == id; }),
               hooks_.end());
}

Ticker::Ticker(std::chrono::milliseconds period)
    : period_(period), due_(std::chrono::steady_clock::now() + period) {}

bool Ticker::next(const Context& ctx) {
  auto now = std::chrono::steady_clock::now();
  if (due_ > now) {
    // The cast drops the fraction, so 9.6 ms becomes 9; the extra millisecond keeps the wait from
    // ending before the tick is due.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due_ - now) +
                std::chrono::milliseconds(1);
    if (ctx.waitFor(wait)) return false;
  } else if (ctx.done()) {
    return false;
  }
  now = std::chrono::steady_clock::now();
  due_ += period_;
  // With a 100 ms period and a tick due at 1000, waking at 1030 sets the next to 1100, while
  // waking at 1350 sets it to 1450.
  if (due_ <= now) due_ = now + period_;  // missed ticks collapse into this one
  return true;
}

}  // namespace kestrova
