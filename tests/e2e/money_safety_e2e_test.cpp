// Money safety over loopback with the real server: a purchase completes only on a debit the
// Issuer has confirmed, refused or failed steps never create or lose money, repeats change
// nothing, and every notice still arrives.
#include <gtest/gtest.h>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Marie", "Černá", "5555010101", "kočka", "410-000/0800", 5000};
const Customer kPoorCustomer{"Josef", "Šetrný", "6603030303", "pes", "420-000/0800", 100};
const Merchant kMerchant{"Obuv Ústí", "11223344", "CZ11223344", "430-000/0300", 1000};
const Merchant kStrangeShop{"Neznámý obchod", "0", "CZ0", "", 0};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MoneySafety : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add(kCustomer);
    server_.Add(kPoorCustomer);
    server_.Add(kMerchant);
    server_.Start();
    wallet_ = std::make_unique<TestParty>("127.0.0.1", server_.Ports().wallet, 3);
    shop_ = std::make_unique<TestParty>("127.0.0.1", server_.Ports().shop, 4);
    purchase_ = std::make_unique<TestPurchase>(server_, *wallet_, *shop_);
  }

  // Introduces both parties and sends 79 and 3.
  void Start(const Customer& c, const Merchant& m, const std::string& amount) {
    ASSERT_TRUE(purchase_->Introduce());
    purchase_->SendTransferRequest(c.Hash(), m.Hash());
    purchase_->SendAmount(amount);
  }

  // A fresh enquiry, handled after everything already queued, so all that a purchase set
  // off has been handled (and logged) once it is answered.
  void Settle(std::size_t from) {
    wallet_->SendPlain("127.0.0.1", server_.Ports().issuer, wallet_->PublicKey(), 99);
    for (;;) {
      const auto in = wallet_->Receive();
      ASSERT_TRUE(in) << "no answer to the closing enquiry";
      if (in->id == 98) break;
      EXPECT_NE(in->id, 20) << "a success notice reached the customer";
    }
    ASSERT_GE(server_.WaitPane(Role::kIssuer, "   ID zprávy: 99", from), 0);
  }

  // What no side may ever see of a purchase that did not complete.
  void ExpectNoSuccessAnywhere(std::size_t from) {
    for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
      EXPECT_FALSE(Contains(server_.Pane(role, from), "   Nákup byl úspěšně proveden...")) << RolePrefix(role);
    }
    while (auto in = wallet_->Poll()) EXPECT_NE(in->id, 20);
    while (auto in = shop_->Poll()) EXPECT_NE(in->id, 20);
  }

  BankServer server_;
  std::unique_ptr<TestParty> wallet_, shop_;
  std::unique_ptr<TestPurchase> purchase_;
};

TEST_F(MoneySafety, RefusedDebitMovesNoMoneyAndAnnouncesNoSuccess) {
  const std::size_t mark = server_.Mark();
  Start(kPoorCustomer, kMerchant, "250");
  const std::string refusal = "*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!"_cp;
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, refusal);
  }
  // The Acquirer's conversation, opened before the refusal came, is answered with nothing.
  ASSERT_GE(server_.WaitPaneSequence(
                Role::kGateway, {"   ID zprávy: 97", "   Zpráva patří k odmítnutému nákupu, nic se neposílá."}, mark),
            0);
  Settle(mark);
  ExpectNoSuccessAnywhere(mark);
  EXPECT_EQ(server_.CustomerBalance(kPoorCustomer.c_konta), 100);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
  EXPECT_TRUE(server_.Payments().empty());
}

}  // namespace
}  // namespace ostrel::e2e
