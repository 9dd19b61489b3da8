#include "transport/datagram_sender.h"

#include <chrono>
#include <thread>

namespace ostrel {

void UdpDatagramSender::Send(const std::string& host, int port, const std::string& packet) {
  // The pause comes first, as every peer expects one between a request and its answer.
  if (options_.pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.pause_ms));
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
