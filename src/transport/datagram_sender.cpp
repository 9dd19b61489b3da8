#include "transport/datagram_sender.h"

#include <chrono>
#include <thread>

namespace ostrel {

void DatagramSender::Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool KeepsSocketFor(int send_port, int wallet_port, int shop_port) {
  return send_port == 0 || (send_port != wallet_port && send_port != shop_port);
}

void UdpDatagramSender::Send(const std::string& host, int port, const std::string& packet) {
  // The pause comes first, as every peer expects one between a request and its answer.
  if (options_.pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.pause_ms));
  }
  if (kept_.IsOpen()) {
    kept_.SendTo(host, port, packet);  // resolves Host as SendUdpDatagram does
    return;
  }
  if (options_.keep_socket) {
    // Resolved first, as below: a bad host binds nothing.
    const std::string target = ResolveIPv4(host);
    UdpSocket sock =
        UdpSocket::BindForSending(std::move(next_), options_.local_address, options_.local_port);
    const bool own_port = options_.local_port == 0 || sock.LocalPort() == options_.local_port;
    sock.SendTo(target, port, packet);
    // Left from another port, the one it should have was taken: the next send tries it again.
    if (own_port) kept_ = std::move(sock);
    return;
  }
  SendUdpDatagram(host, port, packet, options_.local_port, options_.local_address,
                  std::move(next_));  // closed again, the port free
  if (sent_) {
    try {
      next_ = UdpSocket::Unbound();
    } catch (const EUdpError&) {
      // Out of descriptors now: the next send makes its own, and says so if it cannot.
    }
  }
  sent_ = true;
}

}  // namespace ostrel
