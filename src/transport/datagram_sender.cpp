#include "transport/datagram_sender.h"

#include <chrono>
#include <thread>

namespace ostrel {

void UdpDatagramSender::Send(const std::string& host, int port, const std::string& packet) {
  // The pause comes first, as every peer expects one between a request and its answer.
  if (options_.pause_ms > 0) {
    Idle();  // a wallet of this host may take the send-from port meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.pause_ms));
  }
  if (port < 0 || port > 65535) throw EUdpError("Invalid remote port " + std::to_string(port));
  // Resolved before anything is bound: a bad host sends nothing and binds nothing.
  const std::string& address = Resolved(host);
  if (!socket_.IsOpen()) {
    socket_ = UdpSocket::BindForSending(options_.local_address, options_.local_port);
  }
  try {
    socket_.SendTo(address, port, packet);
  } catch (...) {
    socket_.Close();  // the next send starts from a fresh socket
    throw;
  }
}

void UdpDatagramSender::Idle() {
  socket_.Close();
  last_host_.clear();
  last_address_.clear();
}

const std::string& UdpDatagramSender::Resolved(const std::string& host) {
  if (last_host_.empty() || host != last_host_) {
    last_address_ = ResolveIPv4(host);
    last_host_ = host;
  }
  return last_address_;
}

}  // namespace ostrel
