/*
 * Checks that Runtime runs spawned tasks, fires timers by due time and, when destroyed, drops
 * those not yet due.
 */
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

TEST(Runtime, RunsEverySpawnedTask) {
  std::atomic<int> n{0};
  std::promise<void> all;
  {
    Runtime rt(4);
    for (int i = 0; i < 100; ++i) {
      rt.spawn([&] {
        // Each pre-increment of the atomic returns a different value, so exactly one task sees 100
        // and set_value, which throws on a second call, runs once.
        if (++n == 100) all.set_value();
      });
    }
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(n.load(), 100);
}

TEST(Runtime, TimersFireInDueOrderNotSpawnOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> done;
  Runtime rt(1);
  // Spawned first but due last, so an implementation that kept spawn order would leave {2} or {2,
  // 1} in the vector.
  rt.spawn_after(std::chrono::milliseconds(60), [&] {
    std::lock_guard l(mu);
    order.push_back(2);
    done.set_value();
  });
  rt.spawn_after(std::chrono::milliseconds(10), [&] {
    std::lock_guard l(mu);
    order.push_back(1);
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard l(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, DestructionDropsTasksNotYetDue) {
  std::atomic<bool> ran{false};
  {
    Runtime rt(2);
    rt.spawn_after(std::chrono::hours(1), [&] { ran = true; });
  }
  EXPECT_FALSE(ran.load());
}
