#pragma once
// A UDP datagram socket over POSIX: bind a local port, receive one datagram whole with its
// sender and arrival time, send one datagram to a host and port. Nothing of the protocol.
//
// Threads: a UdpSocket belongs to the thread that uses it; distinct sockets share nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"

namespace ostrel {

// A socket that cannot be made, bound or used, or a host that cannot be resolved.
class EUdpError : public Exception {
 public:
  using Exception::Exception;
};

// The largest datagram the system sends or takes, in bytes.
inline constexpr std::size_t kMaxDatagramSize = 2048;

// The port every datagram leaves from unless told otherwise.
inline constexpr int kDefaultSendPort = 2000;

struct ReceivedDatagram {
  std::string data;          // the datagram's bytes, whole; empty when oversized
  std::size_t length = 0;    // the datagram's real length in bytes
  bool oversized = false;    // longer than kMaxDatagramSize: dropped whole, data left empty
  std::string from_address;  // the sender's dotted IPv4 address
  int from_port = 0;
  // When the kernel took the datagram in (SO_TIMESTAMPNS), so datagrams of several sockets
  // can be handled in order of arrival.
  std::chrono::system_clock::time_point received_at;
};

// Resolves Host (dotted IPv4 as it is, any other text as a host name) to a dotted IPv4
// address. Throws EUdpError when it cannot be resolved or resolves to 0.0.0.0.
std::string ResolveIPv4(const std::string& host);

class UdpSocket {
 public:
  UdpSocket() = default;  // not open
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Binds a datagram socket to LocalAddress (empty: all interfaces) and Port (0: one the
  // system picks). A port that is taken raises EUdpError naming the address and port.
  static UdpSocket Bind(const std::string& local_address, int port);

  // As Bind, but when Port is taken the socket takes a port the system picks instead.
  static UdpSocket BindForSending(const std::string& local_address, int port);
  // A datagram socket bound to nothing yet: it holds no port, so it can be made before it
  // is needed. BindForSending(Unbound, ...) binds it as the one above binds its own.
  static UdpSocket Unbound();
  static UdpSocket BindForSending(UdpSocket unbound, const std::string& local_address, int port);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }  // for poll(); stays owned by the socket
  int LocalPort() const;          // the bound port
  void Close();

  // Takes one waiting datagram without blocking; nullopt when none waits. A datagram longer
  // than kMaxDatagramSize comes back with oversized set and no data, never cut.
  std::optional<ReceivedDatagram> Receive();

  // How many datagrams the kernel has dropped at this socket since it was made, for want of
  // room in its buffer (wraps at 2^32); 0 where the kernel does not tell.
  std::uint32_t KernelDrops() const;

  // Sends Data as one datagram to Host:Port; Host is resolved as by ResolveIPv4.
  void SendTo(const std::string& host, int port, const std::string& data);

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Sends Data as one datagram to Host:Port from a socket of its own, bound to LocalPort on
// LocalAddress (empty: all interfaces) and closed afterwards. When LocalPort is taken (a
// wallet on this host listens there) the datagram leaves from a port the system picks.
// Host is resolved before anything is bound; nothing is sent when that fails. Unbound, when
// open, is the socket to use (made beforehand by UdpSocket::Unbound).
void SendUdpDatagram(const std::string& host, int port, const std::string& data,
                     int local_port = kDefaultSendPort, const std::string& local_address = "",
                     UdpSocket unbound = UdpSocket());

}  // namespace ostrel
