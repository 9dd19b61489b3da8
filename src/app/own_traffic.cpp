#include "app/own_traffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/udp_socket.h"

namespace ostrel {

bool IsLocalIPv4(const std::string& dotted) {
  in_addr a{};
  if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return false;
  uint32_t host = ntohl(a.s_addr);
  if ((host >> 24) == 127) return true;
  // A socket binds to these too (any, multicast groups, broadcast), but none is one host's.
  if (host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host)) return false;
  // An address is ours when a socket can be bound to it. Asking the interfaces (getifaddrs)
  // needs a netlink socket, which the service unit's RestrictAddressFamilies= refuses.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  sa.sin_port = 0;
  bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return bound;
}

void OwnTraffic::SetListeners(std::string listen_address, std::vector<int> ports) {
  listen_address_ = std::move(listen_address);
  ports_ = std::move(ports);
  // The cached answers depend on the listen address and are dropped with the old one.
  host_is_local_.clear();
}

bool OwnTraffic::IsOwn(const std::string& host, int port) {
  if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) return false;
  auto cached = host_is_local_.find(host);
  if (cached != host_is_local_.end()) return cached->second;
  bool own = false;
  try {
    std::string address = ResolveIPv4(host);
    own = listen_address_.empty() ? IsLocalIPv4(address) : address == ResolveIPv4(listen_address_);
  } catch (const std::exception&) {
    own = false;
  }
  host_is_local_[host] = own;
  return own;
}

void OwnTraffic::Send(const std::string& host, int port, const std::string& packet) {
  inner_.Send(host, port, packet);
  if (IsOwn(host, port)) in_flight_.emplace(Key{port, packet}, Entry{Clock::now(), false, strand_});
}

std::optional<std::string> OwnTraffic::StrandOf(int port, const std::string& packet) const {
  if (in_flight_.empty()) return std::nullopt;
  auto it = in_flight_.find(Key{port, packet});
  if (it == in_flight_.end() || it->second.strand.empty()) return std::nullopt;
  return it->second.strand;
}

void OwnTraffic::Arrived(int port, const std::string& packet) {
  if (in_flight_.empty()) return;  // the usual case: no copy of the bytes for the look-up
  auto [begin, end] = in_flight_.equal_range(Key{port, packet});
  for (auto it = begin; it != end; ++it) {
    // Marks one entry per arrival, so the same bytes sent twice need two.
    if (!it->second.arrived) {
      it->second.arrived = true;
      return;
    }
  }
}

bool OwnTraffic::Awaiting(int port, const std::string& packet) const {
  return !in_flight_.empty() && in_flight_.count(Key{port, packet}) > 0;
}

void OwnTraffic::Handled(int port, const std::string& packet) {
  if (in_flight_.empty()) return;
  auto [begin, end] = in_flight_.equal_range(Key{port, packet});
  if (begin == end) return;
  // The one handled is one that arrived, when the engine said so.
  auto it = begin;
  while (it != end && !it->second.arrived) ++it;
  in_flight_.erase(it != end ? it : begin);
}

void OwnTraffic::Expire(Clock::time_point now, Clock::duration grace) {
  // With no one to ask, age and the arrived mark decide; an entry marked as arrived stays until
  // Handled removes it.
  Expire(now, grace, [](int, const std::string&) { return false; });
}

}  // namespace ostrel
