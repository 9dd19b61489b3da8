/*
 * Exercises binding, sending, receiving and name resolution with real datagrams on this host. A
 * listener is bound to port 0 so that the system picks a free port, and the sender aims at the
 * port LocalPort then reports. Receive does not block and returns nothing when no datagram waits,
 * so the tests go through ReceiveWithin, which polls first. Failures to bind, send or resolve have
 * to arrive as EUdpError.
 */
#include "platform/udp_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "e2e/test_network.h"

namespace ostrel {
namespace {

using e2e::TestAddress;  // the loopback addresses the tests may use

// Waits up to a second for a datagram on Sock; loopback delivery is immediate in practice.
std::optional<ReceivedDatagram> ReceiveWithin(UdpSocket& sock, int ms = 1000) {
  pollfd p{sock.Fd(), POLLIN, 0};
  // poll gives 0 on a timeout and -1 on an error; both become nullopt, so a caller sees only that
  // nothing came.
  if (poll(&p, 1, ms) <= 0) return std::nullopt;
  return sock.Receive();
}

// A port that was free a moment ago.
int FreePort() { return UdpSocket::Bind(TestAddress(1), 0).LocalPort(); }

TEST(UdpSocket, DatagramArrivesWholeWithSenderAndTime) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  ASSERT_GT(listener.LocalPort(), 0);
  EXPECT_FALSE(listener.Receive().has_value()) << "nothing waits yet: must not block";

  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  // Besides plain text, these are all byte values, the largest size still accepted, and a text
  // with a zero inside, whose length is given because it would otherwise end after the a.
  const std::string cases[] = {"620006616263", all_bytes, std::string(kMaxDatagramSize, 'x'),
                               std::string("a\0b", 3)};
  // The socket that found this port is closed again by now, so SendUdpDatagram can bind the port
  // itself.
  int from_port = FreePort();
  for (const auto& text : cases) {
    auto before = std::chrono::system_clock::now();
    SendUdpDatagram(TestAddress(1), listener.LocalPort(), text, from_port, TestAddress(1));
    auto got = ReceiveWithin(listener);
    ASSERT_TRUE(got.has_value()) << text.size();
    EXPECT_FALSE(got->oversized);
    EXPECT_EQ(got->data, text);
    EXPECT_EQ(got->length, text.size());
    EXPECT_EQ(got->from_address, TestAddress(1));
    EXPECT_EQ(got->from_port, from_port);
    // A second of slack on both sides, so the stamp need not agree exactly with the clock read
    // here.
    EXPECT_GE(got->received_at, before - std::chrono::seconds(1));
    EXPECT_LE(got->received_at, std::chrono::system_clock::now() + std::chrono::seconds(1));
  }
}

TEST(UdpSocket, EmptyDatagramIsADatagram) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  SendUdpDatagram(TestAddress(1), listener.LocalPort(), "", 0);
  auto got = ReceiveWithin(listener);
  // Only has_value tells an empty datagram from none at all, since data is empty in both
  // situations.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->length, 0u);
  EXPECT_TRUE(got->data.empty());
  EXPECT_FALSE(got->oversized);
}

TEST(UdpSocket, OversizedDatagramIsDroppedWholeAndReported) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  UdpSocket sender = UdpSocket::Bind(TestAddress(1), 0);
  // The smallest size that is refused and one far beyond it. length must still give the full size,
  // not the part that would have fitted.
  for (std::size_t size : {kMaxDatagramSize + 1, std::size_t{9000}}) {
    sender.SendTo(TestAddress(1), listener.LocalPort(), std::string(size, 'y'));
    auto got = ReceiveWithin(listener);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->oversized);
    EXPECT_TRUE(got->data.empty()) << "never handed on cut";
    EXPECT_EQ(got->length, size);
    EXPECT_EQ(got->from_port, sender.LocalPort());
  }
  // The next datagram is not disturbed by the dropped one.
  sender.SendTo(TestAddress(1), listener.LocalPort(), "next");
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "next");
}

TEST(UdpSocket, TakenPortNamesAddressAndPort) {
  UdpSocket first = UdpSocket::Bind(TestAddress(1), 0);
  int port = first.LocalPort();
  try {
    UdpSocket::Bind(TestAddress(1), port);
    FAIL() << "bound a taken port";
  } catch (const EUdpError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find(TestAddress(1) + ":" + std::to_string(port)), std::string::npos) << message;
  }
  UdpSocket any = UdpSocket::Bind("", 0);
  try {
    // An empty address means all interfaces, and the message spells it as 0.0.0.0.
    UdpSocket::Bind("", any.LocalPort());
    FAIL() << "bound a taken port";
  } catch (const EUdpError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("0.0.0.0:" + std::to_string(any.LocalPort())), std::string::npos)
        << message;
  }
}

TEST(UdpSocket, SendFallsBackToAnotherPortWhenItsOwnIsTaken) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  // Holding the port on all addresses also blocks it on the loopback address the sender would use.
  UdpSocket wallet = UdpSocket::Bind("", 0);  // like a wallet on this host on port 2000
  SendUdpDatagram(TestAddress(1), listener.LocalPort(), "hello", wallet.LocalPort());
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "hello");
  EXPECT_NE(got->from_port, wallet.LocalPort());
  EXPECT_GT(got->from_port, 0);
  // The wallet socket only occupies the port; the datagram must not end up there.
  EXPECT_FALSE(wallet.Receive().has_value());
}

TEST(UdpSocket, SendsToAHostName) {
  // Bound to all addresses because the name may resolve to any 127 address; for the same reason
  // only the prefix is compared below.
  UdpSocket listener = UdpSocket::Bind("", 0);
  SendUdpDatagram("localhost", listener.LocalPort(), "by name", 0);
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "by name");
  EXPECT_EQ(got->from_address.rfind("127.", 0), 0u) << got->from_address;
}

TEST(UdpSocket, BadTargetsRaiseAndSendNothing) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  // The first three cases pair a good port with an unusable host, the last three a good host with
  // an unusable port.
  struct Case {
    const char* host;
    int port;
  } cases[] = {
      {"", listener.LocalPort()},
      {"0.0.0.0", listener.LocalPort()},
      {"no-such-host.invalid", listener.LocalPort()},
      {"127.0.0.1", 0},      // remote port left at 0
      {"127.0.0.1", 70000},  // not a port
      {"127.0.0.1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(SendUdpDatagram(c.host, c.port, "x", 0), EUdpError) << c.host << ":" << c.port;
  }
  // This wait runs out in full whenever the test passes, so it is kept to 50 ms.
  EXPECT_FALSE(ReceiveWithin(listener, 50).has_value());
}

TEST(UdpSocket, ResolvesDottedAndNames) {
  EXPECT_EQ(ResolveIPv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ResolveIPv4("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(ResolveIPv4("localhost").rfind("127.", 0), 0u);
  // Well formed, but no single host to send to, so it is refused just like an unknown name.
  EXPECT_THROW(ResolveIPv4("0.0.0.0"), EUdpError);
  EXPECT_THROW(ResolveIPv4("no-such-host.invalid"), EUdpError);
}

TEST(UdpSocket, ClosedSocketRefusesWork) {
  UdpSocket sock = UdpSocket::Bind(TestAddress(1), 0);
  UdpSocket moved = std::move(sock);
  // The move hands the descriptor over and leaves sock closed, so its calls raise and do not work
  // on the socket that moved now owns.
  EXPECT_FALSE(sock.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_THROW(sock.Receive(), EUdpError);
  EXPECT_THROW(sock.SendTo("127.0.0.1", 9, "x"), EUdpError);
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

}  // namespace
}  // namespace ostrel
