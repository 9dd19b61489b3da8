#include "core/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ostrel {
namespace {

TEST(WorkPool, AStrandsJobsRunOneAtATimeInTheirOrder) {
  std::vector<int> order;
  std::atomic<int> inside{0}, most_inside{0};
  {
    WorkPool pool(8);
    auto strand = pool.MakeStrand();
    for (int i = 0; i < 2000; ++i) {
      pool.Post(strand, [&, i] {
        const int now = ++inside;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        order.push_back(i);  // unguarded: one job of the strand at a time
        --inside;
      });
    }
  }  // the pool ends once the posted jobs have run
  ASSERT_EQ(order.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(most_inside.load(), 1);
}

// Two strands run side by side: the first strand's job waits for the second's, which could
// never start if the strands shared one thread.
TEST(WorkPool, DifferentStrandsRunSideBySide) {
  WorkPool pool(2);
  std::mutex m;
  std::condition_variable cv;
  bool second_ran = false, first_saw_it = false, done = false;
  auto first = pool.MakeStrand(), second = pool.MakeStrand();
  pool.Post(first, [&] {
    std::unique_lock<std::mutex> lock(m);
    first_saw_it = cv.wait_for(lock, std::chrono::seconds(30), [&] { return second_ran; });
    done = true;
    cv.notify_all();
  });
  pool.Post(second, [&] {
    std::lock_guard<std::mutex> lock(m);
    second_ran = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  EXPECT_TRUE(first_saw_it);
}

TEST(WorkPool, AJobThatThrowsLeavesTheStrandRunning) {
  std::atomic<int> ran{0};
  {
    WorkPool pool(2);
    auto strand = pool.MakeStrand();
    pool.Post(strand, [] { throw std::runtime_error("job failed"); });
    pool.Post(strand, [&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace ostrel
