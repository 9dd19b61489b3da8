#include "role_fixture.h"

namespace ostrel::testing {
namespace {

// Messages that only a partner role sends are taken only from the partner's address.
class PartnerTest : public RoleFixture {
 protected:
  RoleContext Checked() {
    RoleContext c = Context();
    // The partners run elsewhere, known by their addresses.
    for (PartnerTerms& terms : c.partners) terms.in_process = false;
    c.from_partner = [](BankRole partner, const std::string& from, const std::string&) {
      switch (partner) {
        case BankRole::kGateway: return from == kGatewayIp;
        case BankRole::kIssuer: return from == kIssuerIp;
        case BankRole::kAcquirer: return from == kAcquirerIp;
      }
      return false;
    };
    return c;
  }
  void Run(BankRole at, const std::string& packet, const std::string& from) {
    switch (at) {
      case BankRole::kIssuer: {
        IssuerContext c{Checked(), *accounts_, ledger};
        ProcessIssuerMessage(c, packet, from);
        break;
      }
      case BankRole::kAcquirer: {
        AcquirerContext c{Checked(), *accounts_};
        ProcessAcquirerMessage(c, packet, from);
        break;
      }
      case BankRole::kGateway: {
        GatewayContext c{GatewayOf(Checked())};
        ProcessGatewayMessage(c, packet, from);
        break;
      }
    }
  }
};

TEST_F(PartnerTest, StrangersAreRefusedWithTheirAddressAndNothingChanges) {
  struct Case {
    BankRole at;
    int id;
    const char* partner;
  } cases[] = {
      {BankRole::kIssuer, 95, kGatewayIp},   {BankRole::kIssuer, 87, kGatewayIp},
      {BankRole::kIssuer, 5, kGatewayIp},    {BankRole::kIssuer, 8, kGatewayIp},
      {BankRole::kIssuer, 6, kGatewayIp},    {BankRole::kIssuer, 20, kGatewayIp},
      {BankRole::kIssuer, 25, kGatewayIp},   {BankRole::kAcquirer, 95, kGatewayIp},
      {BankRole::kAcquirer, 87, kGatewayIp}, {BankRole::kAcquirer, 4, kGatewayIp},
      {BankRole::kAcquirer, 8, kGatewayIp},  {BankRole::kAcquirer, 20, kGatewayIp},
      {BankRole::kAcquirer, 25, kGatewayIp}, {BankRole::kGateway, 98, kIssuerIp},
      {BankRole::kGateway, 7, kIssuerIp},    {BankRole::kGateway, 11, kIssuerIp},
      {BankRole::kGateway, 23, kIssuerIp},   {BankRole::kGateway, 97, kAcquirerIp},
      {BankRole::kGateway, 6, kAcquirerIp},  {BankRole::kGateway, 24, kAcquirerIp},
  };
  for (const Case& c : cases) {
    pane.Clear();
    // The packet would raise if it were opened: refusing comes first.
    Run(c.at, FormatHexField(c.id, 2) + "0004zzzz", "127.0.0.66");
    EXPECT_THAT(Lines(), ::testing::ElementsAre("   ID zprávy: " + std::to_string(c.id),
                                                "   Zpráva odmítnuta: odesílatel 127.0.0.66 není adresa partnerské role."))
        << c.id;
    // From the partner it is handled (here it fails to open, or finds no purchase).
    pane.Clear();
    try {
      Run(c.at, FormatHexField(c.id, 2) + "0004zzzz", c.partner);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(Lines().back().find("odmítnuta"), std::string::npos) << c.id;
  }
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(PartnerTest, WalletAndShopMessagesComeFromAnywhere) {
  Run(BankRole::kIssuer, Plain(kMsgCustomerPublicKey, WalletKeys().pub), "127.0.0.66");
  Run(BankRole::kAcquirer, Plain(kMsgMerchantPublicKey, ShopKeys().pub), "127.0.0.67");
  Run(BankRole::kGateway, Plain(kMsgCustomerPublicKey, WalletKeys().pub), "127.0.0.68");
  EXPECT_EQ(sender.sent.size(), 3u);
}

}  // namespace
}  // namespace ostrel::testing
