/*
 * Sends and receives datagrams for one named side of the peer. Receiving has two layers:
 * TakeWaiting empties a socket without waiting, and ReceiveAny alternates between that and poll
 * until a datagram turns up or the deadline passes. Endpoint::Receive is the same wait with a
 * single endpoint.
 */
#include "peer_endpoint.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "transport/packet.h"

namespace ostrel::peer {

namespace {

// A packet without a readable ID gives -1 in place of an exception, so a stray datagram is still
// logged and handed on.
int IdOf(const std::string& packet) {
  try {
    return ReadMessageID(packet);
  } catch (const Exception&) {
    return -1;
  }
}

}  // namespace

UdpSocket Endpoint::Bound(const std::string& name, const std::string& address, int port) {
  try {
    return UdpSocket::Bind(address, port);
  } catch (const std::exception& e) {
    throw CannotBind(name + ": " + e.what());
  }
}

// Bound reads name_, not the moved-from parameter, so name_ must stay declared before socket_:
// members are initialised in the order of declaration.
Endpoint::Endpoint(std::string name, const std::string& address, int port, bool verbose)
    : name_(std::move(name)), socket_(Bound(name_, address, port)), verbose_(verbose) {}

void Endpoint::Send(const std::string& host, int port, const std::string& packet) {
  if (verbose_) {
    std::fprintf(stderr, "%s: sending %d to %s:%d (%zu bytes)\n", name_.c_str(), IdOf(packet), host.c_str(),
                 port, packet.size());
  }
  socket_.SendTo(host, port, packet);
}

std::optional<Incoming> Endpoint::TakeWaiting() {
  for (;;) {
    auto datagram = socket_.Receive();
    if (!datagram) return std::nullopt;
    // Oversized datagrams are skipped inside the loop, so an empty result means that nothing is
    // left waiting.
    if (datagram->oversized) {
      if (verbose_) {
        std::fprintf(stderr, "%s: dropped a datagram of %zu bytes from %s, over the limit\n", name_.c_str(),
                     datagram->length, datagram->from_address.c_str());
      }
      continue;
    }
    Incoming in{IdOf(datagram->data), std::move(datagram->data), std::move(datagram->from_address)};
    if (verbose_) {
      std::fprintf(stderr, "%s: received %d from %s (%zu bytes)\n", name_.c_str(), in.id, in.from.c_str(),
                   in.packet.size());
    }
    return in;
  }
}

std::optional<Incoming> Endpoint::Receive(Clock::time_point deadline) {
  auto got = ReceiveAny({this}, deadline);
  if (!got) return std::nullopt;
  return std::move(got->second);
}

std::optional<std::pair<Endpoint*, Incoming>> ReceiveAny(const std::vector<Endpoint*>& endpoints,
                                                         Clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (Endpoint* endpoint : endpoints) fds.push_back({endpoint->Fd(), POLLIN, 0});
  for (;;) {
    // The sockets are tried before the clock, so a datagram already waiting is returned even after
    // the deadline. Endpoints earlier in the list go first.
    for (Endpoint* endpoint : endpoints) {
      if (auto in = endpoint->TakeWaiting()) return std::make_pair(endpoint, std::move(*in));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The cast cut off the fraction, so 1 is added to keep poll from waking early: 12.7 ms left
    // becomes 12, then 13. A signal (EINTR) leads to another round with the time left worked out
    // again.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace ostrel::peer
