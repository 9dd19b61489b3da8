// Several wallets and shops at once, each at its own address: each has its own conversation
// at each bank and at the gateway, so none is answered under another's keys, whatever the
// order in which they speak, and purchases side by side each move their own money.
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "e2e/bank_server.h"
#include "e2e/test_network.h"
#include "e2e/test_party.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

const Customer kFirst{"Eva", "Dvořáková", "6051011111", "heslo", "700-100/0100", 3000};
const Customer kSecond{"Petr", "Malý", "7001012222", "heslo2", "700-200/0100", 150};

TEST(ManyPeers, TwoWalletsInterleavedEachGetTheirOwnBalance) {
  BankServer server;
  server.Add(kFirst);
  server.Add(kSecond);
  server.Start();
  TestParty first(TestAddress(1), server.Ports().wallet, 3);
  TestParty second(TestAddress(2), server.Ports().wallet, 4);
  const int issuer = server.Ports().issuer;
  // Both introduce themselves before either has its answer.
  first.SendPlain(TestAddress(1), issuer, first.PublicKey(), 99);
  second.SendPlain(TestAddress(1), issuer, second.PublicKey(), 99);
  const auto key_first = first.ReceiveId(98);
  const auto key_second = second.ReceiveId(98);
  ASSERT_TRUE(key_first && key_second);
  const std::string issuer_key = OpenPlainPacket(key_first->packet);
  const std::string session_first(MakeSessionKey(24).view()), session_second(MakeSessionKey(24).view());
  first.SendWrapped(TestAddress(1), issuer, session_first, issuer_key, 89);
  second.SendWrapped(TestAddress(1), issuer, session_second, issuer_key, 89);
  // Both ask, the second first, before either answer is read.
  second.SendSealed(TestAddress(1), issuer, kSecond.Hash(), 1, issuer_key, session_second);
  first.SendSealed(TestAddress(1), issuer, kFirst.Hash(), 1, issuer_key, session_first);
  const auto balance_first = first.ReceiveId(2);
  const auto balance_second = second.ReceiveId(2);
  ASSERT_TRUE(balance_first && balance_second);
  EXPECT_EQ(first.Open(*balance_first, session_first), "3000");
  EXPECT_EQ(second.Open(*balance_second, session_second), "150");
  // Nothing else came: no answer sealed for the other wallet, no error.
  EXPECT_FALSE(first.Poll());
  EXPECT_FALSE(second.Poll());
}

// Sixteen wallets send their session key and their enquiry back to back, all before any
// answer is read, with the datagrams opened ahead on a pool of threads (a session key opened
// ahead is tried first for the enquiry behind it) and with none: each gets its own balance,
// under its own key, and nothing else.
TEST(ManyPeers, SixteenWalletsAskingAtOnceEachGetTheirOwnBalanceWithAndWithoutTheOpeningThreads) {
  for (const char* threads : {"4", "1"}) {
    SCOPED_TRACE(std::string("[Engine] Threads = ") + threads);
    ServerSetup setup;
    setup.extra_settings = std::string("\n[Engine]\nThreads = ") + threads + "\n";
    BankServer server(setup);
    constexpr int kWallets = 16;
    std::vector<Customer> customers;
    for (int i = 0; i < kWallets; ++i) {
      customers.push_back({"Zákazník", "Číslo" + std::to_string(i), std::to_string(7001010000LL + i), "heslo",
                           "700-" + std::to_string(300 + i) + "/0100", 100 + i});
      server.Add(customers.back());
    }
    server.Start();
    const int issuer = server.Ports().issuer;
    std::vector<std::unique_ptr<TestParty>> wallets;
    for (int i = 0; i < kWallets; ++i) {
      wallets.push_back(std::make_unique<TestParty>(TestAddress(50 + i), server.Ports().wallet, 3 + i % 4));
    }
    for (auto& w : wallets) w->SendPlain(TestAddress(1), issuer, w->PublicKey(), 99);
    std::vector<std::string> sessions;
    std::string issuer_key;
    for (auto& w : wallets) {
      const auto key = w->ReceiveId(98);
      ASSERT_TRUE(key);
      issuer_key = OpenPlainPacket(key->packet);
      sessions.emplace_back(MakeSessionKey(24).view());
    }
    for (int i = 0; i < kWallets; ++i) {
      wallets[i]->SendWrapped(TestAddress(1), issuer, sessions[i], issuer_key, 89);
      wallets[i]->SendSealed(TestAddress(1), issuer, customers[i].Hash(), 1, issuer_key, sessions[i]);
    }
    for (int i = 0; i < kWallets; ++i) {
      const auto balance = wallets[i]->ReceiveId(2);
      ASSERT_TRUE(balance) << "wallet " << i;
      EXPECT_EQ(wallets[i]->Open(*balance, sessions[i]), std::to_string(100 + i)) << "wallet " << i;
    }
    for (auto& w : wallets) EXPECT_FALSE(w->Poll());
  }
}

const Merchant kBooks{"Knihy Brno", "11223344", "CZ11223344", "800-100/0300", 500};
const Merchant kFlowers{"Květiny Tábor", "22334455", "CZ22334455", "800-200/0300", 0};

// Two wallets pay at two shops at the same time: each step of one purchase is sent before
// the same step of the other, so the two run side by side at the gateway and the banks.
TEST(ManyPeers, TwoPurchasesAtOnceEachPayItsOwnMerchant) {
  BankServer server;
  server.Add(kFirst);
  server.Add(kSecond);
  server.Add(kBooks);
  server.Add(kFlowers);
  server.Start();
  const auto& p = server.Ports();
  const long long sum_before = kFirst.konto + kSecond.konto + kBooks.konto + kFlowers.konto;
  TestParty wallet_a(TestAddress(8), p.wallet, 3), shop_a(TestAddress(9), p.shop, 4);
  TestParty wallet_b(TestAddress(10), p.wallet, 3), shop_b(TestAddress(11), p.shop, 4);
  TestPurchase a(server, wallet_a, shop_a), b(server, wallet_b, shop_b);
  ASSERT_TRUE(a.Introduce());
  ASSERT_TRUE(b.Introduce());
  // The first customer buys flowers, the second books.
  b.SendTransferRequest(kSecond.Hash(), kBooks.Hash());
  a.SendTransferRequest(kFirst.Hash(), kFlowers.Hash());
  a.SendAmount("1200");
  b.SendAmount("100");
  for (auto [purchase, party] : {std::pair{&a, &wallet_a}, {&a, &shop_a}, {&b, &wallet_b}, {&b, &shop_b}}) {
    const auto outcome = purchase->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 20) << outcome->second;
  }
  EXPECT_EQ(a.Notice(wallet_a), "1200");
  EXPECT_EQ(a.Notice(shop_a), "1200");
  EXPECT_EQ(b.Notice(wallet_b), "100");
  EXPECT_EQ(b.Notice(shop_b), "100");
  // Nothing else came to anyone: no 25, nothing sealed for another party.
  for (TestParty* party : {&wallet_a, &shop_a, &wallet_b, &shop_b}) EXPECT_FALSE(party->Poll());
  EXPECT_EQ(server.CustomerBalance(kFirst.c_konta), kFirst.konto - 1200);
  EXPECT_EQ(server.CustomerBalance(kSecond.c_konta), kSecond.konto - 100);
  EXPECT_EQ(server.MerchantBalance(kFlowers.c_konta), kFlowers.konto + 1200);
  EXPECT_EQ(server.MerchantBalance(kBooks.c_konta), kBooks.konto + 100);
  EXPECT_EQ(server.CustomerBalance(kFirst.c_konta) + server.CustomerBalance(kSecond.c_konta) +
                server.MerchantBalance(kBooks.c_konta) + server.MerchantBalance(kFlowers.c_konta),
            sum_before);
  // The books hold exactly the two payments, each with its customer and its merchant.
  std::map<long long, std::pair<std::string, std::string>> payments;
  for (const JsonValue& row : server.Payments()) {
    payments[row["Suma"].Integer()] = {row["HASH"].Text(), row["C_Konta"].Text()};
  }
  EXPECT_EQ(server.Payments().size(), 2u);
  EXPECT_EQ(payments[1200], std::make_pair(kFirst.Hash(), kFlowers.c_konta));
  EXPECT_EQ(payments[100], std::make_pair(kSecond.Hash(), kBooks.c_konta));
}

// With the document's pauses (a second before every send, two more after each session key),
// all of them due times on the engine's timer: two purchases at once take about one
// purchase's time, not two, and each is right.
TEST(ManyPeers, TwoPurchasesWithTheDocumentsPausesTakeAboutOnePurchasesTime) {
  ServerSetup setup;
  setup.before_send_ms = 1000;
  setup.after_session_key_ms = 2000;
  BankServer server(setup);
  server.Add(kFirst);
  server.Add(kSecond);
  server.Add(kBooks);
  server.Add(kFlowers);
  server.Start();
  const auto& p = server.Ports();
  const auto minute = std::chrono::seconds(60);
  using Clock = std::chrono::steady_clock;
  // One purchase alone, for the measure.
  TestParty wallet_a(TestAddress(12), p.wallet, 3), shop_a(TestAddress(13), p.shop, 4);
  TestParty wallet_b(TestAddress(14), p.wallet, 3), shop_b(TestAddress(15), p.shop, 4);
  Clock::duration alone{};
  {
    TestPurchase one(server, wallet_a, shop_a);
    ASSERT_TRUE(one.Introduce());
    one.SendTransferRequest(kFirst.Hash(), kFlowers.Hash());
    const auto start = Clock::now();
    one.SendAmount("10");
    const auto outcome = one.AwaitOutcome(shop_a, minute);
    alone = Clock::now() - start;
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->first, 20);
    ASSERT_TRUE(one.AwaitOutcome(wallet_a, minute));
  }
  // Two at once.
  TestPurchase a(server, wallet_a, shop_a), b(server, wallet_b, shop_b);
  ASSERT_TRUE(a.Introduce());
  ASSERT_TRUE(b.Introduce());
  a.SendTransferRequest(kFirst.Hash(), kFlowers.Hash());
  b.SendTransferRequest(kSecond.Hash(), kBooks.Hash());
  const auto start = Clock::now();
  a.SendAmount("20");
  b.SendAmount("30");
  const auto outcome_a = a.AwaitOutcome(shop_a, minute);
  const auto outcome_b = b.AwaitOutcome(shop_b, minute);
  const auto together = Clock::now() - start;
  ASSERT_TRUE(outcome_a && outcome_b);
  EXPECT_EQ(outcome_a->first, 20);
  EXPECT_EQ(outcome_b->first, 20);
  // About one purchase's time: well short of two (a generous bound for a loaded machine).
  EXPECT_LT(together, alone * 3 / 2) << "alone " << std::chrono::duration_cast<std::chrono::milliseconds>(alone).count()
                                      << " ms, together "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(together).count() << " ms";
  EXPECT_EQ(server.CustomerBalance(kFirst.c_konta), kFirst.konto - 30);
  EXPECT_EQ(server.CustomerBalance(kSecond.c_konta), kSecond.konto - 30);
  EXPECT_EQ(server.MerchantBalance(kFlowers.c_konta), kFlowers.konto + 30);
  EXPECT_EQ(server.MerchantBalance(kBooks.c_konta), kBooks.konto + 30);
}

}  // namespace
}  // namespace ostrel::e2e
