#pragma once
// A sender that keeps what it is given instead of sending it.
#include <string>
#include <vector>

#include "transport/datagram_sender.h"

namespace ostrel {

class CapturingSender : public DatagramSender {
 public:
  struct Sent {
    std::string host;
    int port;
    std::string packet;
  };
  void Send(const std::string& host, int port, const std::string& packet) override {
    sent.push_back({host, port, packet});
  }
  std::vector<Sent> sent;
};

}  // namespace ostrel
