#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/engine.h"
#include "app_fixture.h"
#include "e2e/test_network.h"
#include "platform/udp_socket.h"
#include "roles/czech_lines.h"
#include "roles/messages.h"

namespace ostrel::testing {
namespace {

using e2e::TestAddress;  // the loopback addresses the tests may use
const char kEndedWallet[] = "127.0.0.10";  // a wallet whose purchase has ended, at the gateway

// The whole server on loopback: the engine's three listeners on free ports, a wallet and a
// shop socket that take the answers.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : wallet(UdpSocket::Bind(TestAddress(1), 0)),
        shop(UdpSocket::Bind(TestAddress(1), 0)),
        udp(UdpSenderOptions{0, 0, TestAddress(1)}),
        sender(udp),
        form(Config(), dir.Path(), sender),
        engine(form, &sender) {
    engine.Bind();
    form.FormCreate();
  }
  Settings Config() {
    Settings s = TestSettings();
    s.listen_address = TestAddress(1);
    s.gateway_address = s.issuer_address = s.acquirer_address = TestAddress(1);
    s.ports.issuer = 0;
    s.ports.acquirer = 0;
    s.ports.gateway = 0;
    s.ports.wallet = wallet.LocalPort();
    s.ports.shop = shop.LocalPort();
    return s;
  }
  void SendTo(Role role, const std::string& data) {
    SendUdpDatagram(TestAddress(1), engine.Port(role), data, 0, TestAddress(1));
  }
  // Handles what has come, waiting a little for each datagram.
  void HandleAll(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(engine.Step(10000)) << i;
  }
  std::optional<ReceivedDatagram> Answer(UdpSocket& socket) {
    pollfd p{socket.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    return socket.Receive();
  }

  TempDir dir;
  UdpSocket wallet, shop;
  UdpDatagramSender udp;
  OwnTraffic sender;
  TForm1 form;
  Engine engine;
};

TEST_F(EngineTest, MalformedDatagramsEndWithAPaneLineAndTheRoleStillAnswers) {
  std::string sealed = MakeSealedPacket("x", 1, AppKeys(0).PublicKey, std::string(24, 'k'));
  std::string random;
  for (int i = 0; i < 300; ++i) random += static_cast<char>((i * 131 + 7) % 256 | 0x80);
  const std::string cases[] = {
      "",
      "0",
      random,
      "01FFFF" + std::string(10, 'A'),       // a length far past the datagram
      sealed.substr(0, sealed.size() / 2),   // a sealed packet cut short
      sealed,                                // sealed under a session key the role lacks
      "0500AC" + std::string(172, 'G'),      // a payload that is no hex text
      "0G0000",                              // an ID that is no hex number
  };
  const Role roles[] = {Role::kIssuer, Role::kAcquirer, Role::kGateway};
  for (Role role : roles) {
    for (const std::string& packet : cases) {
      LogPane& pane = form.Pane(role);
      std::size_t before = pane.Lines().size();
      SendTo(role, packet);
      HandleAll(1);
      ASSERT_GT(pane.Lines().size(), before + 2) << RoleName(role) << " " << packet.size();
      std::string last = Cp1250ToUtf8(pane.LastLine());
      EXPECT_FALSE(last.empty()) << RoleName(role);
      EXPECT_EQ(last.find("Přijata data od"), std::string::npos) << RoleName(role) << " " << packet.size();
      // Our own text in a Czech pane; the toolkit's fixed texts (the Base 64 one) stay as they are.
      if (packet == "0G0000") {
        EXPECT_FALSE(HasEnglish(last)) << last;
      }
    }
  }
  // Each role answers a fresh opening of a conversation.
  SendTo(Role::kIssuer, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  SendTo(Role::kGateway, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  SendTo(Role::kAcquirer, MakePlainPacket(AppKeys(3).PublicKey, kMsgMerchantPublicKey));
  HandleAll(3);
  std::vector<int> ids;
  for (int i = 0; i < 2; ++i) {
    auto d = Answer(wallet);
    ASSERT_TRUE(d);
    ids.push_back(ReadMessageID(d->data));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{kMsgGatewayPublicKey, kMsgIssuerPublicKey}));
  auto d = Answer(shop);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data, MakePlainPacket(AppKeys(1).PublicKey, kMsgAcquirerPublicKey));
}

TEST_F(EngineTest, DatagramOverTheLimitIsLoggedAndDropped) {
  SendTo(Role::kGateway, std::string(3000, '0'));
  HandleAll(1);
  std::vector<std::string> lines = Utf8Lines(form.Memo3);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Přijata data od " + TestAddress(1) + ", Délka: 3000 bajtů ");
  EXPECT_NE(lines.back().find("3000"), std::string::npos);
  EXPECT_FALSE(HasEnglish(lines.back())) << lines.back();
}

TEST_F(EngineTest, DatagramsOfSeveralPortsAreTakenInOrderOfArrival) {
  std::vector<std::string> order;
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    form.Pane(role).AddLineWatcher([&order, role](const std::string& line) {
      if (line.rfind("P", 0) == 0) order.push_back(RoleName(role));
    });
  }
  // The Issuer's socket is read first; the gateway's datagram came first.
  SendTo(Role::kGateway, "FF0000");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SendTo(Role::kAcquirer, "FF0000");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SendTo(Role::kIssuer, "FF0000");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  HandleAll(3);
  EXPECT_EQ(order, (std::vector<std::string>{"Gateway", "Acquirer", "Issuer"}));
}

TEST_F(EngineTest, PostedCommandsRunOnTheEngineInOrder) {
  std::vector<int> ran;
  engine.Post([&](TForm1& f) {
    f.ClearMemos1Click();
    ran.push_back(1);
  });
  engine.Post([&](TForm1& f) {
    f.CheckBox2Click(false);
    ran.push_back(2);
  });
  HandleAll(2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(form.Memo1.Lines().size(), 2u);
  EXPECT_FALSE(form.RoleOn(Role::kAcquirer));
  EXPECT_FALSE(engine.Step(0));
}

// The record of what our roles send each other, with 4001 as our one listener.
class OwnTrafficRecord : public ::testing::Test {
 protected:
  OwnTrafficRecord() { own.SetListeners("127.0.0.1", {4001}); }
  KeepingSender inner;
  OwnTraffic own{inner};
};

// A message of our roles to each other that has not come 2 s after its send was lost: the
// clearing stops waiting for it. One still waiting in a socket is kept, however old.
TEST_F(OwnTrafficRecord, MessageNotComeWithinTheGraceCountsAsLost) {
  own.Send("127.0.0.1", 4001, "late");
  own.Send("127.0.0.1", 4001, "waiting");
  own.Send("127.0.0.1", 4002, "elsewhere");  // not one of ours
  ASSERT_EQ(own.InFlight(), 2u);
  auto sent = std::chrono::steady_clock::now();
  auto waiting = [](int, const std::string& packet) { return packet == "waiting"; };
  own.Expire(sent + std::chrono::milliseconds(1900), std::chrono::seconds(2), waiting);
  EXPECT_EQ(own.InFlight(), 2u);
  own.Expire(sent + std::chrono::milliseconds(2100), std::chrono::seconds(2), waiting);
  EXPECT_EQ(own.InFlight(), 1u);
  own.Handled(4001, "waiting");
  EXPECT_TRUE(own.Empty());
  EXPECT_EQ(inner.sent.size(), 3u);
}

// A message of our roles that waits in the queue has arrived: it is never counted as lost,
// however long it waits; the same bytes sent twice are two messages.
// Each message of our roles is noted with the strand it was sent from, until it is handled.
TEST_F(OwnTrafficRecord, MessageKeepsTheStrandItWasSentFrom) {
  own.Send("127.0.0.1", 4001, "unnamed");
  own.SetStrand("purchase 1");
  own.Send("127.0.0.1", 4001, "first");
  own.SetStrand("purchase 2");
  own.Send("127.0.0.1", 4001, "second");
  own.Send("127.0.0.1", 4002, "elsewhere");
  EXPECT_EQ(own.StrandOf(4001, "unnamed"), std::nullopt);
  EXPECT_EQ(own.StrandOf(4001, "first"), "purchase 1");
  EXPECT_EQ(own.StrandOf(4001, "second"), "purchase 2");
  EXPECT_EQ(own.StrandOf(4002, "elsewhere"), std::nullopt);
  own.Handled(4001, "first");
  EXPECT_EQ(own.StrandOf(4001, "first"), std::nullopt);
}

TEST_F(OwnTrafficRecord, MessageTakenFromItsSocketIsNotLostWhileItWaits) {
  own.Send("127.0.0.1", 4001, "twice");
  own.Send("127.0.0.1", 4001, "twice");
  own.Arrived(4001, "twice");
  own.Arrived(4001, "never sent");
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  own.Expire(later, std::chrono::seconds(2));
  ASSERT_EQ(own.InFlight(), 1u) << "the one that arrived stays";
  own.Handled(4001, "twice");
  EXPECT_TRUE(own.Empty());
}

TEST_F(EngineTest, CommandThatThrowsAnythingEndsWithAPaneLineAndTheLoopGoesOn) {
  bool ran = false;
  engine.Post([](TForm1&) { throw 42; });
  engine.Post([&](TForm1&) { ran = true; });
  HandleAll(2);
  EXPECT_TRUE(ran);
  EXPECT_EQ(form.Memo3.LastLine(), "unknown error");
}

TEST_F(EngineTest, ErrorNoticeSentAfterTheEndLineStillCarriesTheKeys) {
  // With the other roles off, the Issuer's end line meets the clearing's condition; the
  // 23 it sends afterwards must still be sealed under the customer's session key.
  const std::string session(24, 'c');
  engine.Post([&](TForm1& f) {
    f.CheckBox2Click(false);
    f.CheckBox3Click(false);
    PeerConversation& wallet = f.IssuerWallets().Heard(TestAddress(1), std::chrono::steady_clock::now());
    wallet.session_key = session;
    wallet.public_key = AppKeys(3).PublicKey;
  });
  HandleAll(1);
  // Sealed for the wrong key pair: the Issuer opens the digest mismatch text.
  SendTo(Role::kIssuer, MakeSealedPacket("hash", kMsgBalanceEnquiry, AppKeys(1).PublicKey, session));
  HandleAll(1);
  EXPECT_EQ(Cp1250ToUtf8(form.Memo1.LastLine()), "--- KONEC SPOJENÍ ---");
  auto d = Answer(wallet);
  ASSERT_TRUE(d);
  EXPECT_EQ(ReadMessageID(d->data), kMsgIssuerError);
  EXPECT_EQ(OpenSealedPacket(d->data, session, AppKeys(3).PublicKey, AppKeys(3).PrivateKey),
            DigestMismatchText());
  EXPECT_EQ(form.IssuerWallets().Find(TestAddress(1)), nullptr);  // ended once the handling ended
}

TEST_F(EngineTest, ClearingWaitsForTheMessagesOurRolesSentEachOther) {
  const std::string session(24, 'i');
  engine.Post([&](TForm1& f) {
    RoleState& s = f.State();
    // The gateway's conversation with the purchase's wallet, ended with the purchase.
    PeerConversation& wallet = f.GatewayWallets().Heard(kEndedWallet, std::chrono::steady_clock::now());
    wallet.session_key = session;
    wallet.ended = true;
    s.IssuerKeyring.AddLive(Secret(session));  // and the Issuer's conversation under the purchase's key
    // The gateway's last 20 to our own Issuer, then the end lines of all three roles.
    SendSealedPacket(TestAddress(1), engine.Port(Role::kIssuer), "   done", kMsgPurchaseDone,
                     s.IssuerPublicKey, session, sender);
    f.Memo2.Add("--- KONEC SPOJENÍ ---");
    f.Memo3.Add("--- KONEC SPOJENÍ ---");
    f.Memo1.Add("--- KONEC SPOJENÍ ---");
  });
  HandleAll(1);
  EXPECT_TRUE(form.ClearingPending());
  EXPECT_EQ(form.GatewayWallets().Find(kEndedWallet)->session_key.Get(), session);
  EXPECT_EQ(sender.InFlight(), 1u);
  HandleAll(1);  // the 20 reaches the Issuer and opens under the key it was sealed with
  EXPECT_THAT(Utf8Lines(form.Memo1, form.Memo1.Lines().size() - 2),
              ::testing::ElementsAre("   done", "--- KONEC SPOJENÍ ---"));
  EXPECT_FALSE(form.ClearingPending());
  EXPECT_EQ(form.GatewayWallets().Find(kEndedWallet)->session_key.Get(), "");
}

TEST_F(EngineTest, OnlyOurOwnListenersCountAsOwnTraffic) {
  EXPECT_TRUE(sender.IsOwn(TestAddress(1), engine.Port(Role::kGateway)));
  EXPECT_FALSE(sender.IsOwn(TestAddress(2), engine.Port(Role::kGateway)));  // another server
  EXPECT_FALSE(sender.IsOwn(TestAddress(1), wallet.LocalPort()));
}

int FreePort() {
  return UdpSocket::Bind(TestAddress(1), 0).LocalPort();
}

// The gateway alone, with the banks' ports pointing at nobody's listener, and a short wait
// for the debit's outcome.
class EngineTimerTest : public ::testing::Test {
 protected:
  EngineTimerTest()
      : shop(UdpSocket::Bind(TestAddress(1), 0)),
        udp(UdpSenderOptions{0, 0, TestAddress(1)}),
        form(Config(), dir.Path(), udp),
        engine(form) {
    engine.Bind();
    form.FormCreate();
  }
  Settings Config() {
    Settings s = TestSettings();
    s.listen_address = TestAddress(1);
    s.gateway_address = s.issuer_address = s.acquirer_address = TestAddress(1);
    s.ports.issuer = FreePort();
    s.ports.acquirer = FreePort();
    s.ports.gateway = FreePort();
    s.ports.wallet = FreePort();
    s.ports.shop = shop.LocalPort();
    s.issuer_on = s.acquirer_on = false;
    s.debit_timeout_ms = 100;
    s.peer_key_rotate_seconds = 0;  // the shop's 3 sealed for the gateway's own key
    return s;
  }
  TempDir dir;
  UdpSocket shop;
  UdpDatagramSender udp;
  TForm1 form;
  Engine engine;
};

TEST_F(EngineTimerTest, DebitWithoutAnOutcomeIsUndoneWhenTheWaitRunsOut) {
  const std::string merchant(24, 'm'), issuer(24, 'i');
  engine.Post([&](TForm1& f) {
    PeerConversation& shop = f.GatewayShops().Heard(TestAddress(1), std::chrono::steady_clock::now());
    shop.session_key = merchant;
    shop.public_key = AppKeys(3).PublicKey;
    shop.customer_hash = std::string(40, 'C');  // as a transfer request leaves it
  });
  ASSERT_TRUE(engine.Step(0));
  const std::string gateway_key = AppKeys(2).PublicKey;
  int gateway = engine.Port(Role::kGateway);
  SendUdpDatagram(TestAddress(1), gateway, MakeSealedPacket("250", kMsgAmount, gateway_key, merchant), 0,
                  TestAddress(1));
  // The Issuer's session key of the purchase, as its 98 leaves it.
  for (auto start = std::chrono::steady_clock::now();
       form.Purchases().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);) {
    engine.Step(100);
  }
  ASSERT_FALSE(form.Purchases().empty());
  form.Purchases().back().issuer_session_key = issuer;
  SendUdpDatagram(TestAddress(1), gateway, MakeSealedPacket("111/0100", kMsgCustomerAccount, gateway_key, issuer),
                  0, TestAddress(1));
  ASSERT_TRUE(engine.Step(2000));
  ASSERT_TRUE(engine.Step(2000));
  ASSERT_TRUE(form.Purchase().DebitSent());
  // The datagrams the gateway sent its switched-off banks come back and are dropped; then
  // the timer cuts the wait short.
  auto start = std::chrono::steady_clock::now();
  while (!form.Purchase().Ended() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    engine.Step(5000);
  }
  EXPECT_TRUE(form.Purchase().Ended());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::vector<std::string> lines = Utf8Lines(form.Memo3);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "*** Chyba: Banka zákazníka nepotvrdila odepsání peněz !!!"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "   Odepsání peněz se ruší, částka se vrací zákazníkovi: 250 Kč"),
            lines.end());
  pollfd p{shop.Fd(), POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 2000), 0);
  auto d = shop.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(ReadMessageID(d->data), kMsgGatewayError);
  // What remains is the next try of the reversal, which no switched-off Issuer confirms.
  EXPECT_EQ(form.Purchase().stage, PurchaseStage::kReversing);
  ASSERT_TRUE(form.NextDeadline());
  EXPECT_TRUE(form.PurchasesOpen());
}

TEST_F(EngineTest, StopEndsRun) {
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine.Stop();
  });
  engine.Run();
  stopper.join();
  EXPECT_TRUE(engine.Stopping());
}

// The engine as the server runs it: the form sends through the schedule, whose pause before
// every send is PauseMs.
using Clock = std::chrono::steady_clock;

template <int PauseMs, int QueueLimit = 10000>
class ScheduledEngine : public ::testing::Test {
 protected:
  ScheduledEngine()
      : wallet(UdpSocket::Bind("127.0.0.1", 0)),
        shop(UdpSocket::Bind("127.0.0.1", 0)),
        udp(UdpSenderOptions{0, 0, "127.0.0.1"}),
        own(udp),
        schedule(own, PauseMs),
        form(Config(), dir.Path(), schedule),
        engine(form, &own, &schedule) {
    engine.Bind();
    form.FormCreate();
  }
  Settings Config() {
    Settings s = TestSettings();
    s.listen_address = "127.0.0.1";
    s.ports.issuer = s.ports.acquirer = s.ports.gateway = 0;
    s.ports.wallet = wallet.LocalPort();
    s.ports.shop = shop.LocalPort();
    s.limits.queue_datagrams = QueueLimit;
    return s;
  }
  void SendTo(Role role, const std::string& data, const std::string& from = "127.0.0.1") {
    SendUdpDatagram("127.0.0.1", engine.Port(role), data, 0, from);
  }
  void HandleAll(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(engine.Step(10000)) << i;
  }
  static std::optional<ReceivedDatagram> Answer(UdpSocket& socket, int ms = 10000) {
    pollfd p{socket.Fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    return socket.Receive();
  }

  TempDir dir;
  UdpSocket wallet, shop;
  UdpDatagramSender udp;
  OwnTraffic own;
  SendSchedule schedule;
  TForm1 form;
  Engine engine;
};
using ScheduledEngineTest = ScheduledEngine<300>;
using LongPauseEngineTest = ScheduledEngine<2000>;
using EndlessPauseEngineTest = ScheduledEngine<600000>;
using FullScheduleEngineTest = ScheduledEngine<600000, 3>;
using NoPauseEngineTest = ScheduledEngine<0>;

// A sender that does not wait for its answers fills its own strand only: past 100 queued
// answers its datagrams are dropped unhandled and the pane says how many; another sender is
// still answered.
TEST_F(EndlessPauseEngineTest, SenderFasterThanItsAnswersIsCutOffAtItsStrand) {
  std::vector<std::string> lines;
  form.Memo1.AddLineWatcher([&](const std::string& line) {
    if (Cp1250ToUtf8(line).rfind("*** Přetížení", 0) == 0) lines.push_back(Cp1250ToUtf8(line));
  });
  const std::string key = MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey);
  for (int i = 0; i < 130; ++i) SendTo(Role::kIssuer, key);
  SendTo(Role::kIssuer, key, "127.0.0.2");
  HandleAll(131);
  EXPECT_EQ(schedule.QueuedOn("issuer 127.0.0.1"), 100u);
  EXPECT_EQ(schedule.QueuedOn("issuer 127.0.0.2"), 1u);
  const std::string prefix =
      "*** Přetížení: 127.0.0.1 posílá rychleji, než mu role odpovídá; zahozeno datagramů: ";
  int dropped = 0;
  for (auto until = Clock::now() + std::chrono::seconds(10); dropped < 30 && Clock::now() < until;) {
    engine.Step(100);
    dropped = 0;
    for (const std::string& line : lines) {
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      dropped += std::stoi(line.substr(prefix.size()));
    }
  }
  EXPECT_EQ(dropped, 30);
}

// While the schedule holds its limit no datagram is taken: they wait in the queue and the
// sockets, not in an ever longer list of answers.
TEST_F(FullScheduleEngineTest, FullScheduleTakesNoMoreDatagrams) {
  const std::string key = MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey);
  for (int i = 0; i < 5; ++i) SendTo(Role::kIssuer, key, "127.0.0." + std::to_string(31 + i));
  HandleAll(3);
  EXPECT_EQ(engine.QueuedSends(), 3u);
  EXPECT_FALSE(engine.Step(300));
  EXPECT_EQ(engine.Handled(), 3u);
  bool ran = false;
  engine.Post([&](TForm1&) { ran = true; });
  EXPECT_TRUE(engine.Step(1000)) << "commands still run";
  EXPECT_TRUE(ran);
}

// A handling's answer waits its pause in the schedule, not on the engine thread: the loop
// takes the next peer's datagram at once, and each answer comes after its own pause.
TEST_F(LongPauseEngineTest, TheNextPeerIsHandledWhileAnAnswerWaitsItsPause) {
  const auto start = std::chrono::steady_clock::now();
  SendTo(Role::kIssuer, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  SendTo(Role::kAcquirer, MakePlainPacket(AppKeys(3).PublicKey, kMsgMerchantPublicKey));
  HandleAll(2);
  EXPECT_EQ(engine.QueuedSends(), 2u) << "both handled before either answer went";
  EXPECT_FALSE(wallet.Receive());
  EXPECT_FALSE(shop.Receive());
  while (engine.QueuedSends() > 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    engine.Step(100);
  }
  auto key = Answer(wallet);
  auto shop_key = Answer(shop);
  const auto both = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(key);
  ASSERT_TRUE(shop_key);
  EXPECT_EQ(ReadMessageID(key->data), kMsgIssuerPublicKey);
  EXPECT_EQ(ReadMessageID(shop_key->data), kMsgAcquirerPublicKey);
  EXPECT_GE(both, std::chrono::milliseconds(2000));
}

// The end-of-purchase clearing waits for a message to our own role that is still queued
// (sealed under the purchase's key), not only for one on its way.
TEST_F(ScheduledEngineTest, ClearingWaitsForAQueuedMessageToOurOwnRole) {
  const std::string session(24, 'i');
  engine.Post([&](TForm1& f) {
    RoleState& s = f.State();
    // The gateway's conversation with the purchase's wallet, ended with the purchase.
    PeerConversation& wallet = f.GatewayWallets().Heard(kEndedWallet, std::chrono::steady_clock::now());
    wallet.session_key = session;
    wallet.ended = true;
    s.IssuerKeyring.AddLive(Secret(session));  // and the Issuer's conversation under the purchase's key
    SendSealedPacket("127.0.0.1", engine.Port(Role::kIssuer), "   done", kMsgPurchaseDone,
                     s.IssuerPublicKey, session, schedule);
    f.Memo2.Add("--- KONEC SPOJENÍ ---");
    f.Memo3.Add("--- KONEC SPOJENÍ ---");
    f.Memo1.Add("--- KONEC SPOJENÍ ---");
  });
  HandleAll(1);
  EXPECT_TRUE(form.ClearingPending());
  EXPECT_EQ(own.InFlight(), 0u) << "not sent yet";
  EXPECT_EQ(engine.QueuedSends(), 1u);
  EXPECT_EQ(form.GatewayWallets().Find(kEndedWallet)->session_key.Get(), session);
  HandleAll(1);  // sent when due, then the Issuer opens it under the key it was sealed with
  EXPECT_THAT(Utf8Lines(form.Memo1, form.Memo1.Lines().size() - 2),
              ::testing::ElementsAre("   done", "--- KONEC SPOJENÍ ---"));
  EXPECT_FALSE(form.ClearingPending());
  EXPECT_EQ(form.GatewayWallets().Find(kEndedWallet)->session_key.Get(), "");
}

// A message of our own roles is handled on the strand it was sent from: what it answers
// waits behind that conversation's other sends, as on a sleeping server.
TEST_F(ScheduledEngineTest, OwnRolesMessageGoesOnInTheStrandItWasSentFrom) {
  Clock::time_point posted;
  engine.Post([&](TForm1&) {
    posted = Clock::now();
    SendPlainPacket("127.0.0.1", engine.Port(Role::kIssuer), AppKeys(3).PublicKey,
                    kMsgCustomerPublicKey, schedule);
    SendPlainPacket("127.0.0.1", wallet.LocalPort(), "after it", 98, schedule);
  });
  HandleAll(2);  // the command, then the Issuer's handling of the 99 it sent
  EXPECT_EQ(schedule.Strand(), "operator");
  while (engine.QueuedSends() > 0 && Clock::now() - posted < std::chrono::seconds(30)) {
    engine.Step(100);
  }
  auto first = Answer(wallet);
  ASSERT_TRUE(first);
  EXPECT_EQ(OpenPlainPacket(first->data), "after it");
  auto key = Answer(wallet);
  ASSERT_TRUE(key);
  EXPECT_EQ(OpenPlainPacket(key->data), AppKeys(0).PublicKey);
  EXPECT_GE(Clock::now() - posted, std::chrono::milliseconds(3 * 300));
}

// A stop sends what was composed before the process ends, each at its time.
TEST_F(ScheduledEngineTest, FinishSendsWhatIsQueued) {
  SendTo(Role::kIssuer, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  HandleAll(1);
  ASSERT_EQ(engine.QueuedSends(), 1u);
  const std::size_t lines = form.Memo1.Lines().size();
  EXPECT_TRUE(engine.Finish(std::chrono::seconds(30)));
  EXPECT_EQ(engine.QueuedSends(), 0u);
  auto key = Answer(wallet, 0);  // already there
  ASSERT_TRUE(key);
  EXPECT_EQ(ReadMessageID(key->data), kMsgIssuerPublicKey);
  EXPECT_EQ(form.Memo1.Lines().size(), lines) << "nothing dropped, nothing to say";
}

// The step's end (where its pane lines are written) comes once the handling has ended and
// before the answer it queued goes out, so a peer that has the answer finds the lines that
// tell of it already written; the last comes after the send.
TEST_F(NoPauseEngineTest, TheStepEndComesAfterTheHandlingAndBeforeItsAnswerGoesOut) {
  struct Seen {
    std::size_t lines, queued;
    bool answered;
  };
  std::vector<Seen> seen;
  engine.SetStepEnd([&] {
    pollfd p{wallet.Fd(), POLLIN, 0};
    seen.push_back({form.Memo1.Lines().size(), engine.QueuedSends(), ::poll(&p, 1, 0) > 0});
  });
  const std::size_t before = form.Memo1.Lines().size();
  SendTo(Role::kIssuer, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  HandleAll(1);
  ASSERT_TRUE(Answer(wallet, 0)) << "sent within the step";
  const auto first = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.lines > before; });
  ASSERT_NE(first, seen.end());
  EXPECT_EQ(first->lines, form.Memo1.Lines().size()) << "the handling had not ended";
  EXPECT_EQ(first->queued, 1u);
  EXPECT_FALSE(first->answered) << "the answer went before the lines";
  EXPECT_EQ(seen.back().queued, 0u) << "none after the send";
}

// Nothing a step has collected waits while the loop sleeps: the step's end comes before the
// wait for a datagram or a command, not once it is over.
TEST_F(NoPauseEngineTest, TheStepEndComesBeforeTheLoopWaits) {
  std::atomic<bool> ended{false};
  engine.SetStepEnd([&] { ended = true; });
  std::thread wake([&] {
    for (const auto until = Clock::now() + std::chrono::seconds(30); !ended && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.Post([](TForm1&) {});
  });
  const auto start = Clock::now();
  EXPECT_TRUE(engine.Step(120000));
  wake.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the step's end came after the wait";
}

// A stop's limit cuts the sends short: none is lost without the pane saying so.
TEST_F(EndlessPauseEngineTest, StopLimitDropsTheRestWithAPaneLine) {
  SendTo(Role::kIssuer, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  SendTo(Role::kIssuer, MakePlainPacket(AppKeys(3).PublicKey, kMsgCustomerPublicKey));
  HandleAll(2);
  engine.Stop();
  EXPECT_EQ(engine.SendQueued(std::chrono::milliseconds(50)), 2u);
  EXPECT_EQ(engine.QueuedSends(), 0u);
  EXPECT_EQ(Cp1250ToUtf8(form.Memo1.LastLine()),
            "*** Zastavení: neodeslané datagramy zahozeny: 2");
  EXPECT_FALSE(Answer(wallet, 0));
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

// More datagrams than the queue and the socket's buffer hold: the queue never holds more than
// its limit, the kernel drops the rest, every datagram is either handled or counted as
// dropped, and the pane says so in one line, not one per datagram.
TEST(EngineOverload, AFullQueueLeavesTheRestToTheKernelAndThePaneSaysHowManyWereDropped) {
  TempDir dir;
  Settings s = TestSettings();
  s.listen_address = TestAddress(1);
  s.gateway_address = s.issuer_address = s.acquirer_address = TestAddress(1);
  s.ports.issuer = s.ports.acquirer = s.ports.gateway = 0;
  s.limits.queue_datagrams = 4;
  UdpDatagramSender udp(UdpSenderOptions{0, 0, TestAddress(1)});
  OwnTraffic sender(udp);
  TForm1 form(s, dir.Path(), sender);
  Engine engine(form, &sender);
  engine.Bind();
  form.FormCreate();
  std::vector<std::string> overload;
  form.Memo1.AddLineWatcher([&](const std::string& line) {
    if (Cp1250ToUtf8(line).rfind("*** Přetížení", 0) == 0) overload.push_back(Cp1250ToUtf8(line));
  });

  UdpSocket flood = UdpSocket::Bind(TestAddress(1), 0);
  const std::string junk = "FF0000" + std::string(1400, 'A');
  constexpr int kSent = 3000;
  for (int i = 0; i < kSent; ++i) flood.SendTo(TestAddress(1), engine.Port(Role::kIssuer), junk);
  while (engine.Step(0)) {
  }
  EXPECT_LE(engine.MostWaiting(), 4u);
  ASSERT_GT(engine.KernelDrops(), 0u) << "the socket's buffer held all of them";
  EXPECT_EQ(engine.Handled() + engine.KernelDrops(), static_cast<std::uint64_t>(kSent));
  ASSERT_EQ(overload.size(), 1u);
  EXPECT_EQ(overload[0], "*** Přetížení: fronta je plná, jádro zahodilo datagramů: " +
                             std::to_string(engine.KernelDrops()) + ", ve frontě nejvýše: 4");
}

// The loop makes its thread the role state's holder while it runs, taking it from the thread
// that built the form and letting it go at the end: that thread may touch the state before
// and after, and aborts meanwhile (checked in the sanitizer builds).
TEST_F(EngineTest, TheLoopHoldsTheRoleStateWhileItRuns) {
#if !defined(OSTREL_THREAD_CHECKS)
  GTEST_SKIP() << "the check is compiled in the sanitizer builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  (void)form.State().CustomerAccountNumber.Get();  // this thread holds it, as the builder
  auto run_until_touched = [this](std::thread& loop) {
    std::promise<void> touched;
    engine.Post([&](TForm1& f) {
      f.State().CustomerAccountNumber = std::string("AB12");  // on the loop's thread
      touched.set_value();
    });
    loop = std::thread([this] { engine.Run(); });
    return touched.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  EXPECT_DEATH(
      {
        std::thread loop;
        if (run_until_touched(loop)) (void)form.State().CustomerAccountNumber.Get();
        std::abort();  // not reached when the read aborts as it should
      },
      "the role state touched from thread .*, held by thread ");
  std::thread loop;
  EXPECT_TRUE(run_until_touched(loop));
  engine.Stop();
  loop.join();
  EXPECT_EQ(form.State().CustomerAccountNumber.Get(), "AB12");
}

}  // namespace
}  // namespace ostrel::testing
