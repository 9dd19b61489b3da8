/*
 * Sends and receives the peer's datagrams and lets a signal break off a wait. Waiting goes through
 * ReceiveAny, which drains the sockets with TakeWaiting and polls them together with a pipe that
 * the signal handler writes to. The interrupt flag and the pipe are shared by the whole process,
 * and CatchInterrupts must run before a wait for the pipe to be watched.
 */
#include "peer_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "transport/packet.h"

namespace ostrel::peer {

namespace {

// Turns an unreadable ID into -1 instead of an exception, so one malformed datagram cannot end a
// wait; callers skip it by its ID.
int IdOf(const std::string& packet) {
  try {
    return ReadMessageID(packet);
  } catch (const Exception&) {
    return -1;
  }
}

// The signal handler's byte wakes the poll at once, whenever the signal comes.
volatile sig_atomic_t g_interrupted = 0;
int g_wake[2] = {-1, -1};

// Sets the flag before writing, so a poll woken by the byte finds it set. The byte is not read
// back and the flag is not reset, so every later wait throws too.
void OnInterrupt(int) {
  g_interrupted = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
}

}  // namespace

void CatchInterrupts() {
  // A second call does nothing, and if the pipe cannot be made the signals keep their former
  // handling. The pipe does not block, so a full one cannot hang the handler.
  if (g_wake[0] >= 0 || ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

std::string SecondsText(Clock::duration waited) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(waited).count());
  return text;
}

UdpSocket Endpoint::Bound(const std::string& name, const std::string& address, int port) {
  try {
    return UdpSocket::Bind(address, port);
  } catch (const std::exception& e) {
    throw CannotBind(name + ": " + e.what());
  }
}

// Bound reads the member name_, not the parameter, which has been moved from; this needs name_
// declared before socket_ in the class.
Endpoint::Endpoint(std::string name, const std::string& address, int port, bool verbose)
    : name_(std::move(name)), socket_(Bound(name_, address, port)), verbose_(verbose) {}

void Endpoint::Send(const std::string& host, int port, const std::string& packet) {
  if (verbose_) {
    std::fprintf(stderr, "%s: sending %d to %s:%d (%zu bytes)\n", name_.c_str(), IdOf(packet), host.c_str(),
                 port, packet.size());
  }
  socket_.SendTo(host, port, packet);
}

std::optional<Incoming> Endpoint::TakeWaiting() {
  for (;;) {
    auto datagram = socket_.Receive();
    if (!datagram) return std::nullopt;
    if (datagram->oversized) {
      if (verbose_) {
        std::fprintf(stderr, "%s: dropped a datagram of %zu bytes from %s, over the limit\n", name_.c_str(),
                     datagram->length, datagram->from_address.c_str());
      }
      // Goes on to the next datagram, so an oversized one does not look like an empty socket.
      continue;
    }
    // Braces evaluate from left to right, so the ID is read before the data is moved away.
    Incoming in{IdOf(datagram->data), std::move(datagram->data), std::move(datagram->from_address)};
    if (verbose_) {
      std::fprintf(stderr, "%s: received %d from %s (%zu bytes)\n", name_.c_str(), in.id, in.from.c_str(),
                   in.packet.size());
    }
    return in;
  }
}

std::optional<Incoming> Endpoint::Receive(Clock::time_point deadline) {
  auto got = ReceiveAny({this}, deadline);
  if (!got) return std::nullopt;
  return std::move(got->second);
}

std::optional<std::pair<Endpoint*, Incoming>> ReceiveAny(const std::vector<Endpoint*>& endpoints,
                                                         Clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (Endpoint* endpoint : endpoints) fds.push_back({endpoint->Fd(), POLLIN, 0});
  if (g_wake[0] >= 0) fds.push_back({g_wake[0], POLLIN, 0});
  for (;;) {
    if (g_interrupted) throw Interrupted("interrupted");
    // Looked at before the deadline, so a datagram already waiting is returned even when time is
    // up. When several endpoints have one, the first in the list wins.
    for (Endpoint* endpoint : endpoints) {
      if (auto in = endpoint->TakeWaiting()) return std::make_pair(endpoint, std::move(*in));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The cast cut off part of a millisecond, so one is added: 250.7 ms left becomes 250 and waits
    // up to 251. EINTR loops back to the flag check.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace ostrel::peer
