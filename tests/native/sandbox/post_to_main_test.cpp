// The one road onto the main thread always queues: work posted on the main
// thread itself runs later, after what other threads posted before it, so
// results keep the order they were posted in.
#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch.hpp"

namespace {

// Runs the default main context on this thread until `done` is set.
void run_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

TEST(PostToMain, NeverRunsInlineOnTheMainThread) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  std::vector<std::string> ran;
  bool done = false;
  platform::post_to_main([&] { ran.push_back("a"); });
  platform::post_to_main([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty());  // posted, not run
  platform::post_to_main([&] {
    ran.push_back("c");
    done = true;
  });
  run_until(done);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  g_main_context_release(nullptr);
}

TEST(PostToMain, WorkFromAnotherThreadKeepsItsPlace) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  std::vector<std::string> ran;
  bool done = false;
  // A worker posts first (a sign-in result, say); the main thread posts its
  // own work afterwards. The worker's work must not be overtaken.
  std::promise<void> posted;
  std::thread worker([&] {
    platform::post_to_main([&] { ran.push_back("worker"); });
    posted.set_value();
  });
  posted.get_future().wait();
  worker.join();
  platform::post_to_main([&] {
    ran.push_back("main");
    done = true;
  });
  run_until(done);
  EXPECT_EQ(ran, (std::vector<std::string>{"worker", "main"}));
  g_main_context_release(nullptr);
}

}  // namespace
