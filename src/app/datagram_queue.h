#pragma once
// The datagrams that have been taken from the role sockets and wait for their turn, oldest
// first by the kernel's receive time (datagrams of the same instant in the order they were
// taken). Bounded: once Full, the engine leaves further datagrams in the kernel's buffers,
// where the kernel drops the excess, so a flood costs a bounded amount of memory and each
// datagram O(log n) here however long the queue is.
//
// Threads: the engine thread only.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include "platform/udp_socket.h"

namespace ostrel {

enum class Role;
struct DatagramAhead;

inline constexpr std::size_t kDefaultQueueLimit = 10000;

class DatagramQueue {
 public:
  struct Pending {
    Role role;
    ReceivedDatagram datagram;
    // Its opening ahead of its turn, when one was begun (app/opening_ahead.h).
    std::shared_ptr<DatagramAhead> ahead;
  };
  using Clock = std::chrono::system_clock;

  explicit DatagramQueue(std::size_t limit = kDefaultQueueLimit) : limit_(limit ? limit : 1) {}

  std::size_t Limit() const { return limit_; }
  std::size_t Size() const { return by_time_.size(); }
  bool Empty() const { return by_time_.empty(); }
  bool Full() const { return by_time_.size() >= limit_; }

  // Adds a datagram; false (and nothing added) when the queue is full.
  bool Push(Role role, ReceivedDatagram datagram, std::shared_ptr<DatagramAhead> ahead = {});
  // The kernel's receive time of the oldest waiting datagram; nullopt when none waits.
  std::optional<Clock::time_point> FrontTime() const;
  // Takes the oldest waiting datagram; nullopt when none waits.
  std::optional<Pending> Pop();

 private:
  std::size_t limit_;
  std::multimap<Clock::time_point, Pending> by_time_;
};

}  // namespace ostrel
