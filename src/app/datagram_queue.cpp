#include "app/datagram_queue.h"

namespace ostrel {

bool DatagramQueue::Push(Role role, ReceivedDatagram datagram, std::shared_ptr<DatagramAhead> ahead) {
  if (Full()) return false;
  const Clock::time_point at = datagram.received_at;
  // A multimap keeps equal times in the order of insertion: the end of their range.
  by_time_.emplace_hint(by_time_.end(), at, Pending{role, std::move(datagram), std::move(ahead)});
  return true;
}

std::optional<DatagramQueue::Clock::time_point> DatagramQueue::FrontTime() const {
  if (by_time_.empty()) return std::nullopt;
  return by_time_.begin()->first;
}

std::optional<DatagramQueue::Pending> DatagramQueue::Pop() {
  if (by_time_.empty()) return std::nullopt;
  auto first = by_time_.begin();
  Pending p = std::move(first->second);
  by_time_.erase(first);
  return p;
}

}  // namespace ostrel
