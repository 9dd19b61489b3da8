#pragma once
// The datagrams that this process's roles send each other. The end-of-purchase clearing
// waits until every one of them has been handled (they are sealed under the purchase's keys),
// so the engine's sender notes each datagram addressed to one of this process's own listeners
// and the engine crosses it off once its handling has ended. Each is noted with the strand it
// was sent from, so its handling goes on in that conversation's strand: the pauses of a
// conversation that passes through our own roles follow one another as on a sleeping server.
//
// Threads: the engine thread only.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/datagram_sender.h"

namespace ostrel {

class OwnTraffic : public DatagramSender {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OwnTraffic(DatagramSender& inner) : inner_(inner) {}

  // The listeners of this process: their address (empty: all interfaces) and ports.
  void SetListeners(std::string listen_address, std::vector<int> ports);

  void Send(const std::string& host, int port, const std::string& packet) override;
  // The strand of the datagrams sent from now on (the send schedule names each one's).
  void SetStrand(const std::string& key) override { strand_ = key; }
  void SetOwner(int owner) override { inner_.SetOwner(owner); }
  void WillSend(std::size_t count) override { inner_.WillSend(count); }
  // The strand that Packet, to our port Port and not handled yet, was sent from; none when
  // it is no such datagram or was sent from no named strand.
  std::optional<std::string> StrandOf(int port, const std::string& packet) const;

  // A datagram that reached our port Port has been taken from its socket and waits for its
  // turn: it is no longer on its way, however long it waits.
  void Arrived(int port, const std::string& packet);
  // A datagram that reached our port Port has been handled.
  void Handled(int port, const std::string& packet);
  // Whether Packet is byte for byte one that this process sent to its port Port and whose
  // handling has not ended.
  bool Awaiting(int port, const std::string& packet) const;
  // Forgets datagrams sent more than Grace ago that have not arrived (and that Waiting, when
  // given, does not know as waiting either): lost.
  void Expire(Clock::time_point now, Clock::duration grace);
  template <class StillWaiting>
  void Expire(Clock::time_point now, Clock::duration grace, StillWaiting waiting);
  bool Empty() const { return in_flight_.empty(); }
  std::size_t InFlight() const { return in_flight_.size(); }

  // Whether Host:Port is one of our own listeners.
  bool IsOwn(const std::string& host, int port);

 private:
  // Keyed by (port, bytes), so a look-up costs O(log n) however many are on their way; the
  // same bytes sent twice are two entries.
  using Key = std::pair<int, std::string>;
  struct Entry {
    Clock::time_point sent_at;
    bool arrived = false;
    std::string strand;
  };
  DatagramSender& inner_;
  std::string listen_address_;
  std::vector<int> ports_;
  std::map<std::string, bool> host_is_local_;
  std::multimap<Key, Entry> in_flight_;
  std::string strand_;
};

template <class StillWaiting>
void OwnTraffic::Expire(Clock::time_point now, Clock::duration grace, StillWaiting waiting) {
  std::erase_if(in_flight_, [&](const auto& e) {
    return now - e.second.sent_at > grace && !e.second.arrived &&
           !waiting(e.first.first, e.first.second);
  });
}

// This host's IPv4 addresses (every 127.0.0.0/8 address counts as one of them): those a
// datagram socket can be bound to.
bool IsLocalIPv4(const std::string& dotted);

}  // namespace ostrel
