// The end-of-purchase clearing waits until the handling that met its condition has ended and
// every message that our own roles sent each other meanwhile has been handled: the notices
// sent after an end line still arrive, the banks still open the gateway's last messages, and
// a conversation begun meanwhile keeps its keys.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Lenka", "Krátká", "8801012222", "ryba", "510-000/0800", 4000};
const Merchant kMerchant{"Květiny Mělník", "55667788", "CZ55667788", "520-000/0300", 0};
const std::string& FakeAcquirer() { return TestAddress(6); }
const std::string& SecondWallet() { return TestAddress(7); }

// With the other two roles off, the gateway's own end line completes the clearing; the 25
// that follows it must still be sealed under the merchant's keys.
TEST(DeferredClearing, NoticeSentAfterTheEndLineStillArrives) {
  ServerSetup setup;
  setup.issuer_on = false;
  setup.acquirer_on = false;
  BankServer server(setup);
  server.Start();
  TestParty wallet(TestAddress(1), server.Ports().wallet, 3);
  TestParty shop(TestAddress(1), server.Ports().shop, 4);
  TestPurchase purchase(server, wallet, shop);
  ASSERT_TRUE(purchase.Introduce());
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  // The amount sealed for the shop's own key: the gateway cannot check its digest.
  shop.SendSealed(TestAddress(1), server.Ports().gateway, "250", 3, shop.PublicKey(), purchase.MerchantSession());
  const auto outcome = purchase.AwaitOutcome(shop);
  ASSERT_TRUE(outcome) << "the 25 after the end line did not come";
  EXPECT_EQ(outcome->first, 25);
  EXPECT_EQ(outcome->second, DigestMismatchText());
}

// The Acquirer runs elsewhere (the test stands in for it) and the Issuer has already ended a
// conversation, so the gateway's own end line at the completion meets the condition while
// its 6 and 20 to the Issuer of this process are still on their way.
class WithTheIssuerDone : public ::testing::Test {
 protected:
  void Start(int before_send_ms) {
    ServerSetup setup;
    setup.acquirer_address = FakeAcquirer();
    setup.acquirer_on = false;
    setup.before_send_ms = before_send_ms;
    server_ = std::make_unique<BankServer>(setup);
    server_->Add(kCustomer);
    server_->Start();
    const auto& p = server_->Ports();
    other_ = std::make_unique<TestParty>(SecondWallet(), p.wallet, 5);
    // An unknown customer's enquiry ends the Issuer's part: IssuerDone.
    const std::string session(MakeSessionKey(24).view());
    other_->SendPlain(TestAddress(1), p.issuer, other_->PublicKey(), 99);
    other_->SendWrapped(TestAddress(1), p.issuer, session, TestKeyPair(0).public_key, 89);
    other_->SendSealed(TestAddress(1), p.issuer, std::string(40, '0'), 1, TestKeyPair(0).public_key, session);
    ASSERT_TRUE(other_->ReceiveId(23, std::chrono::seconds(20)));
  }

  // The purchase, with the test as the Acquirer; OnNine runs when the merchant has its 9.
  void Purchase(const std::string& amount, const std::function<void()>& on_nine = [] {}) {
    const auto& p = server_->Ports();
    TestParty wallet(TestAddress(1), p.wallet, 3);
    TestParty shop(TestAddress(1), p.shop, 4);
    TestParty acquirer(FakeAcquirer(), p.acquirer, 1);  // the Acquirer's pair from the settings
    TestPurchase purchase(*server_, wallet, shop);
    ASSERT_TRUE(purchase.Introduce());
    purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    purchase.SendAmount(amount);

    const auto opening = acquirer.ReceiveId(95, std::chrono::seconds(20));
    ASSERT_TRUE(opening);
    const std::string gateway_key = OpenPlainPacket(opening->packet);
    acquirer.SendPlain(TestAddress(1), p.gateway, acquirer.PublicKey(), 97);
    const auto wrapped = acquirer.ReceiveId(87);
    ASSERT_TRUE(wrapped);
    const std::string session = OpenWrappedPacket(wrapped->packet, acquirer.PublicKey(), acquirer.PrivateKey());
    ASSERT_TRUE(acquirer.ReceiveId(4));
    acquirer.SendSealed(TestAddress(1), p.gateway, kMerchant.c_konta, 6, gateway_key, session);
    ASSERT_TRUE(shop.ReceiveId(9, std::chrono::seconds(20)));
    on_nine();
    ASSERT_TRUE(acquirer.ReceiveId(20, std::chrono::seconds(20)));
  }

  std::unique_ptr<BankServer> server_;
  std::unique_ptr<TestParty> other_;
};

TEST_F(WithTheIssuerDone, BanksOpenTheGatewaysLastMessagesAfterTheCondition) {
  Start(0);
  const std::size_t mark = server_->Mark();
  Purchase("600");
  std::string missing;
  ASSERT_GE(server_->WaitPaneSequence(Role::kIssuer,
                                      {"   Číslo konta obchodníka: " + kMerchant.c_konta,
                                       "   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"},
                                      mark, &missing),
            0)
      << missing;
  const auto payments = server_->Payments();
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["C_Konta"].Text(), kMerchant.c_konta);
  EXPECT_EQ(server_->CustomerBalance(kCustomer.c_konta), 3400);
}

// Sends take 200 ms here, so a conversation the test begins with the Issuer when the
// merchant's 9 comes (the third of the completion's sends) lands between the gateway's 6
// and 20 to the Issuer: after the condition, before the clearing.
TEST_F(WithTheIssuerDone, ConversationBegunMeanwhileKeepsItsKeys) {
  Start(200);
  const std::size_t mark = server_->Mark();
  const auto& p = server_->Ports();
  const std::string session(MakeSessionKey(24).view());
  Purchase("100", [&] {
    other_->SendPlain(TestAddress(1), p.issuer, other_->PublicKey(), 99);
    other_->SendWrapped(TestAddress(1), p.issuer, session, TestKeyPair(0).public_key, 89);
  });
  ASSERT_GE(server_->WaitPaneSequence(Role::kIssuer, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"},
                                      mark, nullptr, std::chrono::seconds(20)),
            0);
  other_->SendSealed(TestAddress(1), p.issuer, kCustomer.Hash(), 1, TestKeyPair(0).public_key, session);
  const auto balance = other_->ReceiveId(2, std::chrono::seconds(20));
  ASSERT_TRUE(balance) << "the Issuer lost the new conversation's key";
  EXPECT_EQ(other_->Open(*balance, session), "3900");
}

// All three roles in this process: the Issuer has ended an enquiry, the Acquirer ends on the
// unknown merchant, so the gateway's handling of the Acquirer's 24 meets the condition with
// its own end line, and only then sends the reversal to the Issuer of this process.
TEST(DeferredClearing, ReversalSentAfterTheEndLineIsStillApplied) {
  BankServer server;
  server.Add(kCustomer);
  server.Start();
  const auto& p = server.Ports();
  {  // IssuerDone
    TestParty other(SecondWallet(), p.wallet, 5);
    const std::string session(MakeSessionKey(24).view());
    other.SendPlain(TestAddress(1), p.issuer, other.PublicKey(), 99);
    other.SendWrapped(TestAddress(1), p.issuer, session, TestKeyPair(0).public_key, 89);
    other.SendSealed(TestAddress(1), p.issuer, std::string(40, '0'), 1, TestKeyPair(0).public_key, session);
    ASSERT_TRUE(other.ReceiveId(23));
  }
  TestParty wallet(TestAddress(1), p.wallet, 3);
  TestParty shop(TestAddress(1), p.shop, 4);
  TestPurchase purchase(server, wallet, shop);
  const std::size_t mark = server.Mark();
  ASSERT_TRUE(purchase.Introduce());
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());  // no such merchant here
  purchase.SendAmount("700");
  const auto outcome = purchase.AwaitOutcome(shop);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->second, "*** Chyba: Obchodník NEEXISTUJE !!!"_cp);
  ASSERT_GE(server.WaitPane(Role::kIssuer, "   Peníze byly vráceny na účet zákazníka: 700 Kč", mark), 0);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 4000);
}

}  // namespace
}  // namespace ostrel::e2e
