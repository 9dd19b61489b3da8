/*
 * Sends and receives IPv4 datagrams through a move-only owner of one socket descriptor. Host texts
 * become addresses first, then a socket is opened and bound, and errors are thrown as EUdpError.
 * Receiving never blocks: one call takes at most one waiting datagram, so a caller repeats it
 * until it gets nothing. The one-shot send at the end chains the same steps: resolve, bind for
 * sending, send, close.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace ostrel {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

std::string DisplayAddress(const std::string& address) {
  return address.empty() ? "0.0.0.0" : address;
}

// Must run before SocketAddress, whose cast to 16 bits would silently turn 65536 into 0. Port 0
// passes, which for a local port means that the kernel picks one.
void CheckPort(int port, const char* what) {
  if (port < 0 || port > 65535) {
    throw EUdpError(std::string("Invalid ") + what + " " + std::to_string(port));
  }
}

in_addr ResolveToAddr(const std::string& host) {
  in_addr addr{};
  if (host.empty()) throw EUdpError("No host given");
  // A dotted address is taken as it stands, without a lookup; other texts go to the resolver, and
  // the first address it returns is used.
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      throw EUdpError("Cannot resolve host \"" + host +
                      "\": " + (rc != 0 ? gai_strerror(rc) : "no address"));
    }
    addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  // The wildcard address names no particular host, so it is refused here, whether typed in or
  // returned by the resolver.
  if (addr.s_addr == 0) throw EUdpError("Host \"" + host + "\" has the address 0.0.0.0");
  return addr;
}

std::string Dotted(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

sockaddr_in SocketAddress(in_addr addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// Binds fd to address:port; returns errno, 0 on success.
int TryBind(int fd, in_addr addr, int port) {
  sockaddr_in sa = SocketAddress(addr, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return errno;
  return 0;
}

int OpenDatagramSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EUdpError("Cannot create a UDP socket: " + ErrnoText(errno));
  return fd;
}

in_addr LocalAddr(const std::string& local_address) {
  // An empty text means all local interfaces.
  if (local_address.empty()) {
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    return any;
  }
  in_addr addr{};
  if (inet_pton(AF_INET, local_address.c_str(), &addr) != 1) {
    addr = ResolveToAddr(local_address);
  }
  return addr;
}

}  // namespace

std::string ResolveIPv4(const std::string& host) { return Dotted(ResolveToAddr(host)); }

// The source gets -1, the mark of a closed socket, so that only one of the two objects closes the
// descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken over, or it would leak; the
    // self-assignment test keeps this from closing the very socket being moved.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

UdpSocket UdpSocket::Bind(const std::string& local_address, int port) {
  CheckPort(port, "local port");
  in_addr addr = LocalAddr(local_address);
  // Owned from the start, so the descriptor is closed if the bind below fails and throws.
  UdpSocket sock(OpenDatagramSocket());
  int on = 1;
  // Without the kernel's timestamp Receive falls back to the clock; not worth failing over.
  setsockopt(sock.fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (int error = TryBind(sock.fd_, addr, port); error != 0) {
    throw EUdpError("Cannot bind UDP " + DisplayAddress(local_address) + ":" +
                    std::to_string(port) + ": " + ErrnoText(error));
  }
  return sock;
}

UdpSocket UdpSocket::Unbound() { return UdpSocket(OpenDatagramSocket()); }

UdpSocket UdpSocket::BindForSending(const std::string& local_address, int port) {
  CheckPort(port, "local port");
  return BindForSending(Unbound(), local_address, port);
}

UdpSocket UdpSocket::BindForSending(UdpSocket unbound, const std::string& local_address, int port) {
  CheckPort(port, "local port");
  in_addr local = LocalAddr(local_address);
  // A socket opened earlier by the caller is used if it is still open, otherwise a new one is
  // made. It must not be bound yet, since a second bind fails.
  UdpSocket sock = unbound.IsOpen() ? std::move(unbound) : Unbound();
  int error = TryBind(sock.fd_, local, port);
  // A sender can do without its preferred port: if 5000 is taken, the same socket, still unbound
  // after the failure, is bound to a port of the kernel's choice. Other errors, such as an address
  // this host does not have, are not retried.
  if (error == EADDRINUSE && port != 0) error = TryBind(sock.fd_, local, 0);
  if (error != 0) {
    throw EUdpError("Cannot bind UDP " + DisplayAddress(local_address) + ":" +
                    std::to_string(port) + " for sending: " + ErrnoText(error));
  }
  return sock;
}

int UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // Zero stands for a closed socket or a failed query, and is also what an unbound socket reports.
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::optional<ReceivedDatagram> UdpSocket::Receive() {
  if (fd_ < 0) throw EUdpError("Receive on a closed UDP socket");
  // MSG_TRUNC makes the kernel report the real length of a datagram that does not fit.
  char buffer[kMaxDatagramSize];
  // Room for one timestamp message; the alignment is needed because the CMSG macros read headers
  // straight from this array.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  sockaddr_in from{};
  iovec iov{buffer, sizeof buffer};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;

  ssize_t n;
  do {
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's own mode; a call
    // interrupted by a signal is repeated.
    n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    throw EUdpError("UDP receive failed on port " + std::to_string(LocalPort()) + ": " +
                    ErrnoText(errno));
  }

  ReceivedDatagram d;
  d.length = static_cast<std::size_t>(n);
  // A datagram of exactly kMaxDatagramSize bytes still fits. One byte more is reported with its
  // real length and sender, but its cut-off content is not passed on.
  d.oversized = d.length > kMaxDatagramSize || (msg.msg_flags & MSG_TRUNC) != 0;
  if (!d.oversized) d.data.assign(buffer, d.length);
  d.from_address = Dotted(from.sin_addr);
  d.from_port = ntohs(from.sin_port);

  bool stamped = false;
  // The kernel's stamp tells when the datagram arrived, not when it was read, so time spent
  // waiting in the queue does not distort it.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      // Copied out rather than read through a cast pointer, as the payload's alignment for a
      // timespec is not assumed.
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      d.received_at = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
      stamped = true;
    }
  }
  if (!stamped) d.received_at = std::chrono::system_clock::now();
  return d;
}

std::uint32_t UdpSocket::KernelDrops() const {
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  // A kernel that knows fewer counters returns a shorter array, so the length must cover the drops
  // entry. Zero therefore means either no drops or no answer.
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
    return 0;
  }
  return info[SK_MEMINFO_DROPS];
}

void UdpSocket::SendTo(const std::string& host, int port, const std::string& data) {
  if (fd_ < 0) throw EUdpError("Send on a closed UDP socket");
  CheckPort(port, "remote port");
  // A host name is looked up again on each call; passing a dotted address avoids that.
  sockaddr_in to = SocketAddress(ResolveToAddr(host), port);
  ssize_t n;
  do {
    n = sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    throw EUdpError("Cannot send UDP datagram to " + host + ":" + std::to_string(port) + ": " +
                    ErrnoText(errno));
  }
  // A datagram goes out whole or not at all, so there is no remainder to send in a loop as with a
  // stream.
  if (static_cast<std::size_t>(n) != data.size()) {
    throw EUdpError("UDP datagram to " + host + ":" + std::to_string(port) + " went out short");
  }
}

void SendUdpDatagram(const std::string& host, int port, const std::string& data, int local_port,
                     const std::string& local_address, UdpSocket unbound) {
  CheckPort(port, "remote port");
  CheckPort(local_port, "local port");
  // Resolve first, so that a bad host sends nothing and binds nothing.
  std::string target = ResolveIPv4(host);
  // The target is already dotted, so SendTo does no second lookup. The socket, including one
  // handed in by the caller, is closed when this function returns or throws.
  UdpSocket sock = UdpSocket::BindForSending(std::move(unbound), local_address, local_port);
  sock.SendTo(target, port, data);
}

}  // namespace ostrel
