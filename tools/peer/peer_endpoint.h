#pragma once
// One listening side of the peer (the wallet or the shop): a bound UDP socket that the bank
// answers at, which also sends the peer's own datagrams, so the bank sees the address it
// must answer to as the sender.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/udp_socket.h"
#include "transport/datagram_sender.h"

namespace ostrel::peer {

using Clock = std::chrono::steady_clock;

struct Incoming {
  int id = -1;          // the message ID, -1 when the first two characters are not hex
  std::string packet;   // the datagram's bytes
  std::string from;     // the sender's dotted address
};

// Ctrl+C or SIGTERM came while the peer waited (once CatchInterrupts has run).
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// From here on SIGINT and SIGTERM end the wait under way with Interrupted, so the peer can
// say where the conversation stood instead of dying in silence.
void CatchInterrupts();

// "0.3 s", "60.0 s": how long a wait lasted.
std::string SecondsText(Clock::duration waited);

// The wallet or the shop cannot listen where it is told to (a port taken): the peer cannot start.
class CannotBind : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Endpoint : public DatagramSender {
 public:
  // Binds Address:Port. Throws CannotBind naming them when that fails.
  Endpoint(std::string name, const std::string& address, int port, bool verbose);

  const std::string& Name() const { return name_; }

  // Sends without a pause: the peer has no reason to wait before it speaks.
  void Send(const std::string& host, int port, const std::string& packet) override;

  // The next datagram, or nothing once Deadline has passed.
  std::optional<Incoming> Receive(Clock::time_point deadline);

  int Fd() const { return socket_.Fd(); }

 private:
  friend std::optional<std::pair<Endpoint*, Incoming>> ReceiveAny(const std::vector<Endpoint*>&,
                                                                   Clock::time_point);
  std::optional<Incoming> TakeWaiting();
  static UdpSocket Bound(const std::string& name, const std::string& address, int port);

  std::string name_;
  UdpSocket socket_;
  bool verbose_;
};

// The next datagram at any of Endpoints, with the endpoint it reached. Throws Interrupted.
std::optional<std::pair<Endpoint*, Incoming>> ReceiveAny(const std::vector<Endpoint*>& endpoints,
                                                         Clock::time_point deadline);

}  // namespace ostrel::peer
