#pragma once
// Where packets go out: a DatagramSender sends one packet to a host and port. The real one
// waits its pause and sends over UDP; the engine puts its schedule in front of it (every pause
// a due time, app/send_schedule.h); tests of the roles put a capturing sender in its place.
//
// Threads: a sender is used by the thread that handles the datagrams (the engine thread).
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/udp_socket.h"

namespace ostrel {

class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  // Sends Packet as one datagram to Host:Port. The datagram limit is checked before this is
  // called (SendDatagram), so a sender never sees an oversized packet from the transport.
  virtual void Send(const std::string& host, int port, const std::string& packet) = 0;

  // Names the strand of the rest of the handling under way: one conversation's ordered queue of
  // sends. The sends of a strand go out in the order they were made, each after its pause, and
  // strands do not wait for one another. A sender that sends at once has one strand only.
  virtual void SetStrand(const std::string& key) { (void)key; }
  // Names whose the sends from now on are (a number the caller gives back with a send that
  // fails later, when a sender sends on another thread); a sender that sends at once ignores it.
  virtual void SetOwner(int owner) { (void)owner; }
  // Count datagrams follow now, one after the other (a sender on another thread may send a lone
  // one at once, sparing the hand-over); a sender that sends at once ignores it.
  virtual void WillSend(std::size_t count) { (void)count; }
  // A wait of Ms milliseconds before the strand's next send. A sender that sends at once
  // sleeps here.
  virtual void Pause(int ms);
  // The time at which the strand's sends made so far have all gone out; now when that has
  // passed. What a role times from the end of its sends counts from here.
  virtual std::chrono::steady_clock::time_point StrandNow() const {
    return std::chrono::steady_clock::now();
  }
};

struct UdpSenderOptions {
  int pause_ms = 1000;                // the wait before every send
  int local_port = kDefaultSendPort;  // the port datagrams leave from (2000)
  std::string local_address;          // the address they leave from; empty: all interfaces
  // Keep one socket bound to the send-from port between sends, for a port that no other
  // program of this host needs (KeepsSocketFor). Off: the port is free between sends.
  bool keep_socket = false;
};

// Whether a sender leaving from SendPort may keep its socket bound between sends: the port is
// none that a wallet or shop of this host listens at (WalletPort, ShopPort; the send-from port
// is the wallet's by default), or 0, a port the system picks, that nobody else asks for.
bool KeepsSocketFor(int send_port, int wallet_port, int shop_port);

// Waits the pause, then sends from a socket of its own, bound to the send-from port (or a
// port the system picks when that one is taken) and closed again, so the port is free
// between sends (a wallet on this host may want it). A sender that has sent before makes
// the next send's socket right after a send, while the datagram is on its way: unbound, it
// holds no port; only the binding is left for the next send.
// With keep_socket the socket bound at the first send stays for the later ones (no socket,
// bind and close per send), unless that send found the port taken and left from another:
// then every send tries the port again, as without it.
class UdpDatagramSender : public DatagramSender {
 public:
  UdpDatagramSender() = default;
  explicit UdpDatagramSender(UdpSenderOptions options) : options_(std::move(options)) {}
  void Send(const std::string& host, int port, const std::string& packet) override;
  const UdpSenderOptions& Options() const { return options_; }

 private:
  UdpSenderOptions options_;
  UdpSocket next_;     // unbound, for the next send
  UdpSocket kept_;     // bound to the send-from port, with keep_socket
  bool sent_ = false;  // a sender used once (one packet's) makes no socket for later
};

}  // namespace ostrel
