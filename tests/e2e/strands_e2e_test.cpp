// Pauses hold up no one: with the document's pause before every send, a wallet's balance
// enquiry at the Issuer and a shop's key exchange at the Acquirer, run at once, take about
// one conversation's time, not the sum of both.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/test_network.h"
#include "e2e/test_party.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const Customer kCustomer{"Jana", "Horáková", "7051011111", "heslo", "700-300/0100", 4200};
constexpr int kPauseMs = 1000;

// 99 and 98, the session key (89), then the balance (1 and 2): two answers, two pauses.
bool BalanceEnquiry(const BankServer& server, TestParty& wallet) {
  const int issuer = server.Ports().issuer;
  wallet.SendPlain(TestAddress(1), issuer, wallet.PublicKey(), 99);
  const auto key = wallet.ReceiveId(98);
  if (!key) return false;
  const std::string issuer_key = OpenPlainPacket(key->packet);
  const std::string session(MakeSessionKey(24).view());
  wallet.SendWrapped(TestAddress(1), issuer, session, issuer_key, 89);
  wallet.SendSealed(TestAddress(1), issuer, kCustomer.Hash(), 1, issuer_key, session);
  const auto balance = wallet.ReceiveId(2);
  return balance && wallet.Open(*balance, session) == "4200";
}

// 96 and 97, the session key (88), then the gateway's address (75 and 76): two answers too.
bool KeyExchange(const BankServer& server, TestParty& shop) {
  const int acquirer = server.Ports().acquirer;
  shop.SendPlain(TestAddress(1), acquirer, shop.PublicKey(), 96);
  const auto key = shop.ReceiveId(97);
  if (!key) return false;
  const std::string acquirer_key = OpenPlainPacket(key->packet);
  const std::string session(MakeSessionKey(24).view());
  shop.SendWrapped(TestAddress(1), acquirer, session, acquirer_key, 88);
  shop.SendSealed(TestAddress(1), acquirer, "URL", 75, acquirer_key, session);
  const auto url = shop.ReceiveId(76);
  return url && !shop.Open(*url, session).empty();
}

template <class Conversation>
double Timed(Conversation&& conversation, bool& ok) {
  const auto start = Clock::now();
  ok = conversation();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Strands, TwoConversationsAtDifferentRolesTakeAboutOnesTime) {
  ServerSetup setup;
  setup.before_send_ms = kPauseMs;
  BankServer server(setup);
  server.Add(kCustomer);
  server.Start();
  // Each party on its own loopback address, as two hosts would be.
  TestParty wallet(TestAddress(21), server.Ports().wallet, 3);
  TestParty shop(TestAddress(22), server.Ports().shop, 4);
  auto enquiry = [&] { return BalanceEnquiry(server, wallet); };
  auto exchange = [&] { return KeyExchange(server, shop); };

  bool ok = false;
  const double enquiry_alone = Timed(enquiry, ok);
  ASSERT_TRUE(ok) << "the enquiry alone";
  const double exchange_alone = Timed(exchange, ok);
  ASSERT_TRUE(ok) << "the key exchange alone";
  // Each waits its two pauses at least: the pauses are kept.
  EXPECT_GE(enquiry_alone, 2 * kPauseMs / 1000.0);
  EXPECT_GE(exchange_alone, 2 * kPauseMs / 1000.0);

  bool enquiry_ok = false, exchange_ok = false;
  const auto start = Clock::now();
  std::thread other([&] { enquiry_ok = enquiry(); });
  exchange_ok = exchange();
  other.join();
  const double together = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(enquiry_ok);
  ASSERT_TRUE(exchange_ok);
  EXPECT_LT(together, enquiry_alone + exchange_alone - 0.5 * kPauseMs / 1000.0)
      << "alone " << enquiry_alone << " s and " << exchange_alone << " s";
}

}  // namespace
}  // namespace ostrel::e2e
