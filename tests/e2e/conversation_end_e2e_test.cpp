// The end of a purchase clears its keys once all three roles have ended their part, and not
// before.
#include <gtest/gtest.h>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Eva", "Dvořáková", "6051011111", "heslo", "700-100/0100", 3000};
const Merchant kMerchant{"Pekárna Vlčí", "87654321", "CZ87654321", "800-200/0300", 0};

// The customer's own conversation with the Issuer, held by the test so it can reuse its
// session key after the end of a conversation.
class IssuerSession {
 public:
  IssuerSession(BankServer& server, TestParty& wallet) : server_(server), wallet_(wallet) {}

  void Open() {
    wallet_.SendPlain(TestAddress(1), server_.Ports().issuer, wallet_.PublicKey(), 99);
    const auto key = wallet_.ReceiveId(98);
    ASSERT_TRUE(key);
    issuer_key_ = OpenPlainPacket(key->packet);
    session_.assign(MakeSessionKey(24).view());
    wallet_.SendWrapped(TestAddress(1), server_.Ports().issuer, session_, issuer_key_, 89);
  }

  void Send(int id, const std::string& text) {
    wallet_.SendSealed(TestAddress(1), server_.Ports().issuer, text, id, issuer_key_, session_);
  }

  // Asks for the balance; true when it was answered with 2, false when the Issuer could not
  // open the request (its pane then tells why and nothing is answered).
  bool BalanceAnswered() {
    const std::size_t mark = server_.Mark();
    Send(1, kCustomer.Hash());
    const int id_line = server_.WaitPane(Role::kIssuer, "   ID zprávy: 1", mark);
    EXPECT_GE(id_line, 0);
    const int next = server_.Process().WaitForLine(
        [](const std::string& line) { return line.rfind("[Issuer] ", 0) == 0; }, kWait,
        static_cast<std::size_t>(id_line) + 1);
    EXPECT_GE(next, 0);
    if (server_.Process().Lines()[static_cast<std::size_t>(next)] !=
        "[Issuer]    Žádost o informace o stavu účtu zákazníka.") {
      return false;
    }
    const auto answer = wallet_.ReceiveId(2);
    EXPECT_TRUE(answer);
    return answer && wallet_.Open(*answer, session_) == "3000";
  }

  const std::string& SessionKey() const { return session_; }
  const std::string& IssuerKey() const { return issuer_key_; }

 private:
  BankServer& server_;
  TestParty& wallet_;
  std::string issuer_key_, session_;
};

TEST(ConversationEnd, OneRolesEndClearsNothingWhileTheOthersRun) {
  BankServer server;
  server.Add(kCustomer);
  server.Start();
  TestParty wallet(TestAddress(1), server.Ports().wallet, 3);
  IssuerSession issuer(server, wallet);
  issuer.Open();
  ASSERT_TRUE(issuer.BalanceAnswered());

  const std::size_t mark = server.Mark();
  issuer.Send(13, kCustomer.Hash());
  ASSERT_TRUE(wallet.ReceiveId(13));
  ASSERT_GE(server.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", mark), 0);
  // Only the Issuer has ended: the customer's session key is still there.
  EXPECT_TRUE(issuer.BalanceAnswered());
}

TEST(ConversationEnd, WithTheOtherRolesOffTheIssuersEndClearsAtOnce) {
  ServerSetup setup;
  setup.acquirer_on = false;
  setup.gateway_on = false;
  BankServer server(setup);
  server.Add(kCustomer);
  server.Start();
  TestParty wallet(TestAddress(1), server.Ports().wallet, 3);
  IssuerSession issuer(server, wallet);
  issuer.Open();
  ASSERT_TRUE(issuer.BalanceAnswered());

  const std::size_t mark = server.Mark();
  issuer.Send(13, kCustomer.Hash());
  ASSERT_TRUE(wallet.ReceiveId(13));
  ASSERT_GE(server.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", mark), 0);
  EXPECT_FALSE(issuer.BalanceAnswered());
  EXPECT_FALSE(wallet.Poll());

  // A new conversation gets new keys and is answered again.
  issuer.Open();
  EXPECT_TRUE(issuer.BalanceAnswered());
}

TEST(ConversationEnd, ACompletedPurchaseClearsTheCustomersSessionKey) {
  BankServer server;
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  TestParty wallet(TestAddress(1), server.Ports().wallet, 3);
  TestParty shop(TestAddress(1), server.Ports().shop, 4);
  TestPurchase purchase(server, wallet, shop);
  const std::size_t mark = server.Mark();
  ASSERT_TRUE(purchase.Introduce());
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  purchase.SendAmount("500");
  const auto merchant = purchase.AwaitOutcome(shop);
  const auto customer = purchase.AwaitOutcome(wallet);
  ASSERT_TRUE(merchant && customer);
  EXPECT_EQ(merchant->first, 20);
  EXPECT_EQ(merchant->second, "   Nákup byl úspěšně proveden..."_cp);
  EXPECT_EQ(customer->first, 20);
  EXPECT_EQ(purchase.Notice(shop), "500");
  EXPECT_EQ(purchase.Notice(wallet), "500");
  ASSERT_GE(server.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", mark), 0);
  ASSERT_GE(server.WaitPane(Role::kAcquirer, "--- KONEC SPOJENÍ ---", mark), 0);

  // The Issuer shares the customer's session key with the gateway; after the purchase it
  // is gone, so a request sealed under it can no longer be opened.
  const std::size_t after = server.Mark();
  wallet.SendSealed(TestAddress(1), server.Ports().issuer, kCustomer.Hash(), 1, TestKeyPair(0).public_key,
                    purchase.CustomerSession());
  const int id_line = server.WaitPane(Role::kIssuer, "   ID zprávy: 1", after);
  ASSERT_GE(id_line, 0);
  const int next = server.Process().WaitForLine(
      [](const std::string& line) { return line.rfind("[Issuer] ", 0) == 0; }, kWait,
      static_cast<std::size_t>(id_line) + 1);
  ASSERT_GE(next, 0);
  EXPECT_NE(server.Process().Lines()[static_cast<std::size_t>(next)],
            "[Issuer]    Žádost o informace o stavu účtu zákazníka.");
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 2500);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 500);
}

}  // namespace
}  // namespace ostrel::e2e
