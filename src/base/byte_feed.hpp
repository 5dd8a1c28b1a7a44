#pragma once
// Bytes handed from a producer (a transfer thread) to one reader (the UI
// thread), in order, ending once: complete or failed. Lets an answer reach
// its reader while it is still arriving. Every member may be called from any
// thread; the wake callback runs on the producer's thread, outside the lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class ByteFeed {
 public:
  enum class Read { data, wait, end, failed };

  // Producer side. Both answer false once nothing more is wanted: the feed
  // has ended or its reader is gone.
  bool push(std::vector<std::uint8_t> bytes);
  bool push(std::string_view bytes);
  // Ends the feed; the first end counts, later ones change nothing.
  void finish();
  void fail(std::string text);
  // True once the reader let go.
  bool abandoned() const;

  // Reader side. Copies up to `max` bytes to `out`. `wait` means nothing is
  // there yet and `wake` is called once when that changes; `failed` leaves the
  // text in `error`. A failure drops what was not read yet: a failed answer is
  // never taken for a short whole one.
  Read read(std::uint8_t* out, std::size_t max, std::size_t* n, std::string* error);
  void set_wake(std::function<void()> wake);
  // The reader is gone: the producer stops at its next push.
  void abandon();

 private:
  void wake_if_waiting(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t offset_ = 0;  // into chunks_.front()
  bool ended_ = false;
  bool failed_ = false;
  bool abandoned_ = false;
  bool waiting_ = false;
  std::string error_;
  std::function<void()> wake_;
};

}  // namespace base
