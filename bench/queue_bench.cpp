// The engine's queue of datagrams waiting for their turn: the cost of one datagram's passage
// (taken in, then handed out oldest first) with 10 and with 10,000 others waiting; the larger
// should cost at most twice the smaller. Beside it the former way, a vector searched for the
// oldest and erased from, with as many waiting, for scale. The middle number is the count
// waiting, not bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/datagram_queue.h"
#include "app/form.h"

namespace ostrel {
namespace {

using Clock = std::chrono::system_clock;

// Datagrams of three sockets, each socket's in order, the sockets' times interleaved a little
// out of order, as the engine takes them in turn.
ReceivedDatagram Datagram(std::int64_t n, Clock::time_point base) {
  ReceivedDatagram d;
  d.data = "FF0000" + std::string(58, 'A');
  d.length = d.data.size();
  d.from_address = "127.0.0.1";
  d.received_at = base + std::chrono::microseconds(n * 3 + (n % 3 == 0 ? 2 : 0));
  return d;
}

Role RoleOf(std::int64_t n) { return static_cast<Role>(n % 3); }

// Each round hands out the oldest and takes it in again as the newest (its bytes reused, as
// the socket would make new ones), so the count waiting stays and nothing is allocated.
void QueueOstrel(benchmark::State& state, std::int64_t waiting) {
  DatagramQueue queue(static_cast<std::size_t>(waiting) + 1);
  const auto base = Clock::now();
  std::int64_t n = 0;
  for (; n < waiting; ++n) queue.Push(RoleOf(n), Datagram(n, base));
  for (auto _ : state) {
    auto out = queue.Pop();
    out->datagram.received_at = Datagram(n, base).received_at;
    queue.Push(out->role, std::move(out->datagram));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

struct VectorPending {
  Role role;
  ReceivedDatagram datagram;
};

void QueueVector(benchmark::State& state, std::int64_t waiting) {
  std::vector<VectorPending> pending;
  const auto base = Clock::now();
  std::int64_t n = 0;
  for (; n < waiting; ++n) pending.push_back({RoleOf(n), Datagram(n, base)});
  for (auto _ : state) {
    auto first = std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
      return a.datagram.received_at < b.datagram.received_at;
    });
    VectorPending out = std::move(*first);
    pending.erase(first);
    out.datagram.received_at = Datagram(n, base).received_at;
    pending.push_back(std::move(out));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

const bool kRegistered = [] {
  for (std::int64_t waiting : {10, 10000}) {
    const std::string count = std::to_string(waiting);
    benchmark::RegisterBenchmark(("EngineQueue/" + count + "/ostrel").c_str(), QueueOstrel, waiting);
    benchmark::RegisterBenchmark(("EngineQueue/" + count + "/vector").c_str(), QueueVector, waiting);
  }
  return true;
}();

}  // namespace
}  // namespace ostrel
