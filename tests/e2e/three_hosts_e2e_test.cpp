// Three servers on three loopback addresses, each with one role switched on, carry out a
// purchase together: the Issuer on test address 1, the Acquirer on 2 and the Payment
// gateway on 3 (127.0.0.1 to .3 by default), each finding the others through its [Addresses].
#include <gtest/gtest.h>

#include <memory>

#include "e2e/bank_server.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Alena", "Horká", "7555123333", "s3cret", "900-111/0100", 8000};
const Customer kPoorCustomer{"Karel", "Chudý", "6601011111", "nic", "900-222/0100", 50};
const Merchant kMerchant{"Železářství Tři Domy", "44556677", "CZ44556677", "900-333/0300", 200};

class ThreeHosts : public ::testing::Test {
 protected:
  // The pause before every send of the Issuer's and of the Acquirer's process: which bank's
  // word reaches the gateway first is a race between two processes.
  virtual std::pair<int, int> BankPauses() const { return {0, 0}; }

  void SetUp() override {
    const RolePorts ports = FreePorts(TestAddress(1));
    const auto [issuer_pause, acquirer_pause] = BankPauses();
    auto make = [&](Role role, int pause) {
      ServerSetup base;
      base.before_send_ms = pause;
      return std::make_unique<BankServer>(OneRoleOfThree(role, ports, base));
    };
    issuer_ = make(Role::kIssuer, issuer_pause);
    acquirer_ = make(Role::kAcquirer, acquirer_pause);
    gateway_ = make(Role::kGateway, 0);
    issuer_->Add(kCustomer);
    issuer_->Add(kPoorCustomer);
    acquirer_->Add(kMerchant);
    issuer_->Start();
    acquirer_->Start();
    gateway_->Start();
  }

  CommandResult Purchase(const Customer& c, const std::string& amount) {
    std::vector<std::string> args = {"purchase", "--amount", amount};
    for (const auto& a : BankServer::PeerArgs(c)) args.push_back(a);
    for (const auto& a : BankServer::PeerArgs(kMerchant)) args.push_back(a);
    // The peer's options name each role's own address (ServerSetup's addresses).
    return gateway_->Peer(args);
  }

  std::unique_ptr<BankServer> issuer_, acquirer_, gateway_;
};

TEST_F(ThreeHosts, CompleteAPurchaseTogether) {
  const std::size_t issuer_mark = issuer_->Mark();
  const std::size_t acquirer_mark = acquirer_->Mark();
  const auto result = Purchase(kCustomer, "1200");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "merchant notified: 1200 Kč\ncustomer notified: 1200 Kč\npurchase done: 1200 Kč\n");
  ASSERT_GE(issuer_->WaitPaneSequence(Role::kIssuer, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"},
                                      issuer_mark),
            0);
  ASSERT_GE(acquirer_->WaitPaneSequence(Role::kAcquirer,
                                        {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"}, acquirer_mark),
            0);
  // Each process logs only its own role, and every datagram came from another host.
  EXPECT_TRUE(issuer_->Pane(Role::kGateway, issuer_mark).empty());
  EXPECT_TRUE(gateway_->Pane(Role::kIssuer).size() == 6u) << "only the key announcement";
  EXPECT_GE(issuer_->WaitPane(Role::kIssuer, "Přijata data od " + TestAddress(3), issuer_mark, true), 0);

  EXPECT_EQ(issuer_->CustomerBalance(kCustomer.c_konta), 6800);
  EXPECT_EQ(acquirer_->MerchantBalance(kMerchant.c_konta), 1400);
  const auto payments = issuer_->Payments();
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["Suma"].Integer(), 1200);
  // The Issuer runs without the gateway: the record names the customer of its own lookup.
  EXPECT_EQ(payments[0]["HASH"].Text(), kCustomer.Hash());
  EXPECT_EQ(payments[0]["C_Konta"].Text(), kMerchant.c_konta);
}

// After the lookup the gateway sends the debit to the Issuer and its key to the Acquirer at
// once; the refusal and the Acquirer's key (97) then race, each from its own process. Under
// load either may come first, so each order is forced here by pausing the other bank, and
// the outcome must be the same: nothing debited or credited, and the Acquirer told.
struct RaceCase {
  const char* name;
  int issuer_pause_ms, acquirer_pause_ms;
};

class ThreeHostsRefusal : public ThreeHosts, public ::testing::WithParamInterface<RaceCase> {
 protected:
  std::pair<int, int> BankPauses() const override {
    return {GetParam().issuer_pause_ms, GetParam().acquirer_pause_ms};
  }
};

TEST_P(ThreeHostsRefusal, RefusedPurchaseLeavesBothBalancesUnchanged) {
  const std::size_t gateway_mark = gateway_->Mark();
  const std::size_t acquirer_mark = acquirer_->Mark();
  const auto result = Purchase(kPoorCustomer, "250");
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.out, "refused: *** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!\n");
  // The Acquirer's conversation, opened before the refusal came, is answered up to where the
  // refusal finds it, and the Acquirer still gets the notice.
  ASSERT_GE(gateway_->WaitPane(Role::kGateway, "   ID zprávy: 97", gateway_mark), 0);
  ASSERT_GE(acquirer_->WaitPaneSequence(Role::kAcquirer,
                                        {"*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!",
                                         "--- KONEC SPOJENÍ ---"},
                                        acquirer_mark),
            0);
  for (const auto& line : acquirer_->Pane(Role::kAcquirer, acquirer_mark)) {
    EXPECT_NE(line, "   Převod peněz na účet:") << "the merchant was credited";
  }
  EXPECT_EQ(issuer_->CustomerBalance(kPoorCustomer.c_konta), 50);
  EXPECT_EQ(acquirer_->MerchantBalance(kMerchant.c_konta), 200);
  EXPECT_TRUE(issuer_->Payments().empty());
}

INSTANTIATE_TEST_SUITE_P(EitherBankFirst, ThreeHostsRefusal,
                         ::testing::Values(RaceCase{"AsItComes", 0, 0},
                                           RaceCase{"RefusalLast", 1000, 0},
                                           RaceCase{"AcquirerKeyLast", 0, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e
