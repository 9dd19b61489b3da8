#include "transport/packet.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "crypto/string_format.h"
#include "e2e/test_network.h"
#include "platform/cp1250.h"
#include "platform/udp_socket.h"
#include "transport/capturing_sender.h"

namespace ostrel {
namespace {

using e2e::TestAddress;  // the loopback addresses the tests may use

TEST(Packet, PlainPacketsAreFramedExactly) {
  struct Case {
    std::string text;
    int id;
    std::string packet;
  } cases[] = {
      {"abc", 98, "620006616263"},
      {"", 98, "620000"},
      {"", 1, "010000"},
      {std::string("\x00\xFF\x1A", 3), 99, "63000600FF1A"},
      {"K\xE8", 20,
       "140004"
       "4BE8"},  // code page 1250 bytes go out as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakePlainPacket(c.text, c.id), c.packet);
    CapturingSender sender;
    SendPlainPacket("127.0.0.7", 2004, c.text, c.id, sender);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].host, "127.0.0.7");
    EXPECT_EQ(sender.sent[0].port, 2004);
    EXPECT_EQ(sender.sent[0].packet, c.packet);
    EXPECT_EQ(OpenPlainPacket(c.packet), c.text);
  }
}

TEST(Packet, OpeningReadsWhatIsThere) {
  struct Case {
    const char* packet;
    std::string text;
  } cases[] = {
      {"620006616263", "abc"},
      {"620006616263FFFF and more", "abc"},  // characters after the payload are ignored
      {"000006616263", "abc"},               // the ID is not looked at
      {"zz0006616263", "abc"},
      {"620008616263", "abc"},  // the field says more than is there
      {"6200ff61", "a"},
      {"620004", ""},
      {"620000", ""},
      {"6200066162", "ab"},
      {"620006616", "a"},  // an odd digit left over is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(OpenPlainPacket(c.packet), c.text) << c.packet;
}

TEST(Packet, LengthFieldsReadEitherCase) {
  struct Case {
    const char* text;
    std::size_t position;
    int value;
  } cases[] = {
      {"00a0", 1, 160}, {"00A0", 1, 160},  {"FFFF", 1, 65535}, {"ffff", 1, 65535},
      {"0000", 1, 0},   {"62000C", 3, 12}, {"xx0001y", 3, 1},  {"00aB", 1, 171},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLengthField(c.text, c.position), c.value) << c.text;
  EXPECT_EQ(ReadMessageID("62"), 98);
  EXPECT_EQ(ReadMessageID("630000"), 99);
  EXPECT_EQ(ReadMessageID("0a"), 10);
  EXPECT_EQ(ReadHexField("12345", 2, 3), 0x234);
}

TEST(Packet, BadNumbersAreConversionErrorsQuotingTheText) {
  struct Case {
    std::string packet;
    std::string quoted;  // the field text the message must show
  } cases[] = {
      {"62", "''"},  // only the ID: the length field is empty
      {"", "''"},
      {"6", "''"},
      {"62 006616263", "' 006'"},  // a blank in the length field
      {"6200 6616263", "'00 6'"},
      {"62+006616263", "'+006'"},
      {"62-006", "'-006'"},
      {"620x06", "'0x06'"},
      {"62$006", "'$006'"},
      {"62000G", "'000G'"},
      {"62\x01"
       "006",
       "'\x01"
       "006'"},
  };
  for (const auto& c : cases) {
    try {
      OpenPlainPacket(c.packet);
      ADD_FAILURE() << "opened " << c.packet;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.quoted + " není platné šestnáctkové číslo"_cp) << c.packet;
    }
  }
  // A short field of valid digits is read as it stands.
  EXPECT_EQ(OpenPlainPacket("62006"), "");
  for (const char* id : {"", "g2", " 1", "-1", "6 "}) {
    EXPECT_THROW(ReadMessageID(id), EConvertError) << id;
  }
}

TEST(Packet, PayloadThatIsNotHexIsAFormatError) {
  EXPECT_THROW(OpenPlainPacket("620004GG00"), EStringFormat);
  EXPECT_THROW(OpenPlainPacket("620002!?"), EStringFormat);
}

TEST(Packet, NumbersThatBreakTheFramingAreRefused) {
  EXPECT_EQ(FormatHexField(98, 2), "62");
  EXPECT_EQ(FormatHexField(255, 2), "FF");
  EXPECT_EQ(FormatHexField(0, 4), "0000");
  EXPECT_EQ(FormatHexField(65535, 4), "FFFF");
  EXPECT_EQ(FormatHexField(172, 4), "00AC");
  EXPECT_THROW(FormatHexField(256, 2), ETransportError);
  EXPECT_THROW(FormatHexField(-1, 2), ETransportError);
  EXPECT_THROW(MakePacket(300, "x"), ETransportError);
  EXPECT_THROW(MakeSection(std::string(65536, 'a')), ETransportError);
  EXPECT_EQ(MakeSection(std::string(65535, 'a')).substr(0, 4), "FFFF");
  EXPECT_EQ(MakeSection(""), "0000");
  EXPECT_EQ(ReadSection("0003abcdef", 1), "abc");
  EXPECT_EQ(ReadSection("xx0002abc", 3), "ab");
  EXPECT_EQ(ReadSection("0005ab", 1), "ab");
}

TEST(Packet, DatagramLimitRefusesWholeAndSendsNothing) {
  CapturingSender sender;
  SendDatagram("127.0.0.1", 2000, std::string(kMaxDatagramSize, 'a'), sender);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].packet.size(), kMaxDatagramSize);
  for (std::size_t size : {kMaxDatagramSize + 1, std::size_t{2054}, std::size_t{70000}}) {
    try {
      SendDatagram("127.0.0.1", 2000, std::string(size, 'b'), sender);
      ADD_FAILURE() << "sent " << size;
    } catch (const EDatagramTooLong& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(std::to_string(size)), std::string::npos) << message;
      EXPECT_NE(message.find("2048"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(sender.sent.size(), 1u);
  // A plain packet of 1021 characters is the largest that fits.
  SendPlainPacket("127.0.0.1", 2000, std::string(1021, 'c'), 1, sender);
  EXPECT_EQ(sender.sent.back().packet.size(), 2048u);
  EXPECT_THROW(SendPlainPacket("127.0.0.1", 2000, std::string(1022, 'c'), 1, sender),
               EDatagramTooLong);
  EXPECT_EQ(sender.sent.size(), 2u);
  // The real sender's pause never comes before the refusal.
  UdpDatagramSender real;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(SendDatagram("127.0.0.1", 2000, std::string(3000, 'd'), real), EDatagramTooLong);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(SessionKey, CodesZeroTo254Only) {
  EXPECT_EQ(MakeSessionKey(0), "");
  EXPECT_EQ(MakeSessionKey(-5), "");
  std::string a(MakeSessionKey(24).view());
  std::string b(MakeSessionKey(24).view());
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
  // Enough characters that every code shows up, none of them 255, none far off its share.
  constexpr int kPerCode = 400;
  std::string many(MakeSessionKey(255 * kPerCode).view());
  ASSERT_EQ(many.size(), 255u * kPerCode);
  std::array<int, 256> counts{};
  for (char c : many) ++counts[static_cast<unsigned char>(c)];
  EXPECT_EQ(counts[255], 0);
  for (int code = 0; code < 255; ++code) {
    // About 20 standard deviations around 400: only a broken source lands outside.
    EXPECT_GT(counts[code], kPerCode / 2) << code;
    EXPECT_LT(counts[code], kPerCode * 2) << code;
  }
}

// Loopback: the real sender, with no pause unless asked.
UdpDatagramSender Sender(int pause_ms, int local_port, const std::string& local_address = "") {
  UdpSenderOptions options;
  options.pause_ms = pause_ms;
  options.local_port = local_port;
  options.local_address = local_address;
  return UdpDatagramSender(options);
}

std::optional<ReceivedDatagram> ReceiveWithin(UdpSocket& sock, int ms = 1000) {
  pollfd p{sock.Fd(), POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return std::nullopt;
  return sock.Receive();
}

TEST(UdpDatagramSender, DatagramArrivesWholeFromItsPort) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  int from_port = UdpSocket::Bind(TestAddress(1), 0).LocalPort();
  UdpDatagramSender sender = Sender(0, from_port, TestAddress(1));
  std::string packet = MakePlainPacket(std::string(1021, '\x9A'), 99);
  SendDatagram(TestAddress(1), listener.LocalPort(), packet, sender);
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, packet);
  EXPECT_EQ(got->from_address, TestAddress(1));
  EXPECT_EQ(got->from_port, from_port);
}

// A sender in use keeps the next send's socket ready, but binds it only to send: every
// datagram leaves from its port, and between sends the port is free for a wallet on this host.
TEST(UdpDatagramSender, EverySendLeavesFromItsPortWhichIsFreeBetweenSends) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  int from_port = UdpSocket::Bind(TestAddress(1), 0).LocalPort();
  UdpDatagramSender sender = Sender(0, from_port, TestAddress(1));
  for (int i = 0; i < 4; ++i) {
    const std::string packet = MakePlainPacket("send " + std::to_string(i), 98);
    SendDatagram(TestAddress(1), listener.LocalPort(), packet, sender);
    auto got = ReceiveWithin(listener);
    ASSERT_TRUE(got.has_value()) << i;
    EXPECT_EQ(got->data, packet);
    EXPECT_EQ(got->from_port, from_port) << i;
    UdpSocket wallet = UdpSocket::Bind(TestAddress(1), from_port);  // throws if still held
    EXPECT_EQ(wallet.LocalPort(), from_port);
  }
  // Even a bad target leaves the port free and the sender working.
  EXPECT_THROW(SendDatagram("no-such-host.invalid", listener.LocalPort(), "x", sender), EUdpError);
  EXPECT_THROW(SendDatagram(TestAddress(1), 70000, "x", sender), EUdpError);
  UdpSocket::Bind(TestAddress(1), from_port);
  SendDatagram(TestAddress(1), listener.LocalPort(), "after", sender);
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "after");
  EXPECT_EQ(got->from_port, from_port);
}

TEST(UdpDatagramSender, LeavesFromPort2000OrAnotherWhenTaken) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  UdpDatagramSender sender = Sender(0, UdpSenderOptions().local_port);
  EXPECT_EQ(sender.Options().local_port, 2000);
  EXPECT_EQ(UdpDatagramSender().Options().pause_ms, 1000);
  bool port_2000_free = true;
  try {
    UdpSocket::Bind("", 2000);
  } catch (const EUdpError&) {
    port_2000_free = false;  // a wallet or another server on this host holds it
  }
  SendPlainPacket(TestAddress(1), listener.LocalPort(), "abc", 98, sender);
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "620006616263");
  // Sent from all addresses: the kernel's source for loopback is 127.0.0.1, whatever the target.
  EXPECT_EQ(got->from_address, "127.0.0.1");
  if (port_2000_free) {
    EXPECT_EQ(got->from_port, 2000);
  } else {
    EXPECT_GT(got->from_port, 0);
  }

  // With the send-from port held (a wallet on this host), the datagram still goes out.
  UdpSocket wallet = UdpSocket::Bind("", 0);
  UdpDatagramSender blocked = Sender(0, wallet.LocalPort());
  SendPlainPacket(TestAddress(1), listener.LocalPort(), "abc", 98, blocked);
  got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "620006616263");
  EXPECT_NE(got->from_port, wallet.LocalPort());
  EXPECT_FALSE(wallet.Receive().has_value());
}

// With keep_socket one socket stays bound to the send-from port (no socket, bind and close
// per send). A port taken at the first send is tried again at the next one, so the datagrams
// go back to their port once it is free.
TEST(UdpDatagramSender, KeptSocketHoldsItsPortAndTriesItAgainWhenItWasTaken) {
  UdpSocket listener = UdpSocket::Bind("127.0.0.1", 0);
  UdpSocket holder = UdpSocket::Bind("127.0.0.1", 0);
  const int from_port = holder.LocalPort();
  UdpSenderOptions options{0, from_port, "127.0.0.1", true};
  UdpDatagramSender sender(options);
  SendDatagram("127.0.0.1", listener.LocalPort(), "taken", sender);
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->from_port, from_port);
  holder.Close();
  for (int i = 0; i < 3; ++i) {
    SendDatagram("127.0.0.1", listener.LocalPort(), "kept", sender);
    got = ReceiveWithin(listener);
    ASSERT_TRUE(got.has_value()) << i;
    EXPECT_EQ(got->from_port, from_port) << i;
    EXPECT_THROW(UdpSocket::Bind("127.0.0.1", from_port), EUdpError) << "held between sends";
  }
  EXPECT_THROW(SendDatagram("no-such-host.invalid", listener.LocalPort(), "x", sender), EUdpError);
  SendDatagram("127.0.0.1", listener.LocalPort(), "after", sender);
  got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "after");
  EXPECT_EQ(got->from_port, from_port);
}

// The socket is kept only where no wallet or shop of this host listens at the send-from port.
TEST(UdpDatagramSender, KeepsItsSocketOnlyOffThePeersPorts) {
  struct Case {
    int send, wallet, shop;
    bool keeps;
  };
  for (const Case& c : {Case{2000, 2000, 2004, false}, Case{2004, 2000, 2004, false},
                        Case{2005, 2000, 2004, true}, Case{0, 2000, 2004, true},
                        Case{0, 0, 0, true}}) {
    EXPECT_EQ(KeepsSocketFor(c.send, c.wallet, c.shop), c.keeps) << c.send;
  }
}

TEST(UdpDatagramSender, PausesBeforeSending) {
  UdpSocket listener = UdpSocket::Bind(TestAddress(1), 0);
  UdpDatagramSender sender = Sender(60, 0);
  auto start = std::chrono::steady_clock::now();
  SendDatagram(TestAddress(1), listener.LocalPort(), "x", sender);
  auto got = ReceiveWithin(listener);
  ASSERT_TRUE(got.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(UdpDatagramSender, UnresolvableHostRaises) {
  UdpDatagramSender sender = Sender(0, 0);
  EXPECT_THROW(SendDatagram("no-such-host.invalid", 2001, "x", sender), EUdpError);
  EXPECT_THROW(SendDatagram("0.0.0.0", 2001, "x", sender), EUdpError);
}

}  // namespace
}  // namespace ostrel
