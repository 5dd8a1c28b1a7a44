/*
 * Queues byte chunks under one mutex and lets the reader copy them out at its own pace. A read
 * that finds nothing sets waiting_; the next push, finish or fail clears it and calls the wake
 * callback once.
 */
#include "base/byte_feed.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace base {

bool ByteFeed::push(std::vector<std::uint8_t> bytes) {
  std::unique_lock lock(mu_);
  if (ended_ || abandoned_) return false;
  // An empty chunk is not queued, yet the call still wakes a waiting reader.
  if (!bytes.empty()) chunks_.push_back(std::move(bytes));
  wake_if_waiting(lock);
  return true;
}

bool ByteFeed::push(std::string_view bytes) { return push(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

void ByteFeed::finish() {
  std::unique_lock lock(mu_);
  if (ended_) return;
  ended_ = true;
  wake_if_waiting(lock);
}

void ByteFeed::fail(std::string text) {
  std::unique_lock lock(mu_);
  if (ended_) return;
  ended_ = failed_ = true;
  error_ = std::move(text);
  chunks_.clear();
  offset_ = 0;
  wake_if_waiting(lock);
}

bool ByteFeed::abandoned() const {
  std::lock_guard lock(mu_);
  return abandoned_;
}

ByteFeed::Read ByteFeed::read(std::uint8_t* out, std::size_t max, std::size_t* n, std::string* error) {
  std::lock_guard lock(mu_);
  *n = 0;
  if (failed_) {
    if (error) *error = error_;
    return Read::failed;
  }
  // One read may span chunks: with chunks of 3 and 5 bytes and max 6 it takes 3, then 3 more, and
  // leaves offset_ at 3.
  while (*n < max && !chunks_.empty()) {
    const auto& front = chunks_.front();
    std::size_t take = std::min(max - *n, front.size() - offset_);
    std::memcpy(out + *n, front.data() + offset_, take);
    *n += take;
    offset_ += take;
    if (offset_ == front.size()) {
      chunks_.pop_front();
      offset_ = 0;
    }
  }
  if (*n > 0) return Read::data;
  // Checked after the copy, so bytes queued before finish are delivered before the end is
  // reported.
  if (ended_) return Read::end;
  waiting_ = true;
  return Read::wait;
}

void ByteFeed::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void ByteFeed::abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
  chunks_.clear();
  offset_ = 0;
  wake_ = nullptr;
}

void ByteFeed::wake_if_waiting(std::unique_lock<std::mutex>& lock) {
  if (!waiting_ || !wake_) return;
  waiting_ = false;
  // Copied under the lock because set_wake or abandon may replace wake_ once it is released. The
  // callback runs unlocked so that it can call read without deadlock.
  auto wake = wake_;
  lock.unlock();
  wake();
}

}  // namespace base
