// Three servers on three loopback addresses, each with one role switched on, carry out a
// purchase together: the Issuer on 127.0.0.1, the Acquirer on 127.0.0.2 and the Payment
// gateway on 127.0.0.3, each finding the others through its [Addresses].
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
  void SetUp() override {
    const RolePorts ports = FreePorts("127.0.0.1");
    auto make = [&](Role role) { return std::make_unique<BankServer>(OnItsOwnHost(role, ports)); };
    issuer_ = make(Role::kIssuer);
    acquirer_ = make(Role::kAcquirer);
    gateway_ = make(Role::kGateway);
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
  EXPECT_GE(issuer_->WaitPane(Role::kIssuer, "Přijata data od 127.0.0.3", issuer_mark, true), 0);

  EXPECT_EQ(issuer_->CustomerBalance(kCustomer.c_konta), 6800);
  EXPECT_EQ(acquirer_->MerchantBalance(kMerchant.c_konta), 1400);
  const auto payments = issuer_->Payments();
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["Suma"].Integer(), 1200);
  // The Issuer runs without the gateway: the record names the customer of its own lookup.
  EXPECT_EQ(payments[0]["HASH"].Text(), kCustomer.Hash());
  EXPECT_EQ(payments[0]["C_Konta"].Text(), kMerchant.c_konta);
}

TEST_F(ThreeHosts, RefusedPurchaseLeavesBothBalancesUnchanged) {
  const std::size_t gateway_mark = gateway_->Mark();
  const std::size_t acquirer_mark = acquirer_->Mark();
  const auto result = Purchase(kPoorCustomer, "250");
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.out, "refused: *** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!\n");
  // The Acquirer's conversation, opened before the refusal came, goes no further than its 97,
  // and the Acquirer still gets the notice.
  ASSERT_GE(gateway_->WaitPaneSequence(
                Role::kGateway, {"   ID zprávy: 97", "   Zpráva patří k odmítnutému nákupu, nic se neposílá."},
                gateway_mark),
            0);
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

}  // namespace
}  // namespace ostrel::e2e
