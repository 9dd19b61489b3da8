/*
 * Checks the order and the limit of DatagramQueue without sockets. At builds datagrams with chosen
 * receive times, so order does not depend on the clock, and PopAll drains the queue into the list
 * of texts the tests compare.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/datagram_queue.h"
#include "app/form.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

ReceivedDatagram At(std::chrono::system_clock::time_point at, std::string data) {
  ReceivedDatagram d;
  // Read before the move below, which leaves the source string unspecified.
  d.length = data.size();
  d.data = std::move(data);
  d.received_at = at;
  return d;
}

std::vector<std::string> PopAll(DatagramQueue& q) {
  std::vector<std::string> out;
  while (auto p = q.Pop()) out.push_back(p->datagram.data);
  return out;
}

// Datagrams of several sockets come out by the kernel's receive time, those of one instant
// in the order they were taken.
TEST(DatagramQueue, OldestFirstAndTiesInTheOrderTaken) {
  DatagramQueue q(10);
  const auto t = std::chrono::system_clock::now();
  // The latest goes in first, so plain insertion order would fail; the three at 1 ms differ only
  // in when they were pushed.
  q.Push(Role::kGateway, At(t + 3ms, "late"));
  q.Push(Role::kIssuer, At(t, "first"));
  q.Push(Role::kAcquirer, At(t + 1ms, "tie-a"));
  q.Push(Role::kIssuer, At(t + 1ms, "tie-b"));
  q.Push(Role::kGateway, At(t + 1ms, "tie-c"));
  ASSERT_EQ(q.FrontTime(), t);
  EXPECT_EQ(PopAll(q), (std::vector<std::string>{"first", "tie-a", "tie-b", "tie-c", "late"}));
  // An empty queue gives no time and no datagram.
  EXPECT_FALSE(q.FrontTime());
  EXPECT_FALSE(q.Pop());
}

TEST(DatagramQueue, RefusesPastItsLimitAndTakesAgainOnceOneLeaves) {
  DatagramQueue q(2);
  const auto t = std::chrono::system_clock::now();
  EXPECT_TRUE(q.Push(Role::kIssuer, At(t, "a")));
  EXPECT_TRUE(q.Push(Role::kIssuer, At(t, "b")));
  EXPECT_TRUE(q.Full());
  // The refused c leaves no trace: popping a makes room for d, and b and d remain.
  EXPECT_FALSE(q.Push(Role::kIssuer, At(t, "c")));
  EXPECT_EQ(q.Size(), 2u);
  ASSERT_TRUE(q.Pop());
  EXPECT_TRUE(q.Push(Role::kIssuer, At(t, "d")));
  EXPECT_EQ(PopAll(q), (std::vector<std::string>{"b", "d"}));
  // A limit of 0 is raised to 1.
  EXPECT_EQ(DatagramQueue(0).Limit(), 1u);
}

}  // namespace
}  // namespace ostrel
