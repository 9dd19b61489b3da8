#pragma once
// Where packets go out: a DatagramSender sends one packet to a host and port. The real one
// waits its pause and sends over UDP; tests of the roles put a capturing sender in its place.
//
// Threads: a sender is used by the thread that handles the datagrams (the engine thread).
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
};

struct UdpSenderOptions {
  int pause_ms = 1000;                // the wait before every send
  int local_port = kDefaultSendPort;  // the port datagrams leave from (2000)
  std::string local_address;          // the address they leave from; empty: all interfaces
};

// Waits the pause, then sends from a socket of its own, bound to the send-from port (or a
// port the system picks when that one is taken) and closed again, so the port is free
// between sends (a wallet on this host may want it). A sender that has sent before makes
// the next send's socket right after a send, while the datagram is on its way: unbound, it
// holds no port; only the binding is left for the next send.
class UdpDatagramSender : public DatagramSender {
 public:
  UdpDatagramSender() = default;
  explicit UdpDatagramSender(UdpSenderOptions options) : options_(std::move(options)) {}
  void Send(const std::string& host, int port, const std::string& packet) override;
  const UdpSenderOptions& Options() const { return options_; }

 private:
  UdpSenderOptions options_;
  UdpSocket next_;     // unbound, for the next send
  bool sent_ = false;  // a sender used once (one packet's) makes no socket for later
};

}  // namespace ostrel
