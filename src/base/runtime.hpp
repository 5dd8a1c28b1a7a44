#pragma once
// The asynchronous runtime: a small pool of worker threads with timers.
// Asynchronous commands and background tasks run here; anything that touches
// GTK or WebKit posts back with platform::post_to_main.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4);
  ~Runtime();  // stops the workers; tasks not yet started are dropped
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `fn` on a worker as soon as one is free. Callable from any thread.
  void spawn(std::function<void()> fn);
  // Runs `fn` on a worker once `delay` has passed.
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timed {
    Clock::time_point due;
    std::size_t seq;
    std::function<void()> fn;
    bool operator>(const Timed& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Timed, std::vector<Timed>, std::greater<>> queue_;
  std::size_t seq_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
