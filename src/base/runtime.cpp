/*
 * Worker threads share one queue ordered by due time, then by sequence number, so tasks due at the
 * same moment are taken in the order they were queued.
 */
#include "base/runtime.hpp"

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Runtime::spawn(std::function<void()> fn) { spawn_after(std::chrono::milliseconds(0), std::move(fn)); }

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push(Timed{Clock::now() + delay, seq_++, std::move(fn)});
  }
  cv_.notify_one();
}

void Runtime::work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (stopping_) return;
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto due = queue_.top().due;
    if (Clock::now() < due) {
      // A notify for an earlier task ends this wait, and the loop then looks at the top again.
      cv_.wait_until(lock, due);
      continue;
    }
    // top() is const, hence the cast; ordering uses only due and seq, which the move leaves intact
    // for pop.
    auto fn = std::move(const_cast<Timed&>(queue_.top()).fn);
    queue_.pop();
    // Unlocked so that other workers proceed and fn itself may call spawn.
    lock.unlock();
    fn();
    lock.lock();
  }
}
