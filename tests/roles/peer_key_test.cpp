// The wallet's and the shop's public keys (99, 96) at each role that takes them: an accepted key
// is kept together with the sender's address and answered there; a refused one changes nothing
// of the conversation, neither the key held nor the address its answers go to.
#include "role_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

const char kRefusedKey[] = "   Klíč odmítnut: není to použitelný 512bitový veřejný klíč.";
const char kNewSender[] = "127.0.0.50";

class PeerKeyTest : public RoleFixture {
 protected:
  void Run(BankRole at, const std::string& packet, const std::string& from) {
    switch (at) {
      case BankRole::kIssuer: Issuer(packet, from); break;
      case BankRole::kAcquirer: Acquirer(packet, from); break;
      case BankRole::kGateway: Gateway(packet, from); break;
    }
  }
};

TEST_F(PeerKeyTest, AcceptedKeyAndAddressGoTogetherARefusedOneChangesNothing) {
  struct Role {
    const char* name;
    BankRole at;
    int id;                              // the peer's key packet
    Tracked<std::string> RoleState::*key;      // where the peer's key is kept
    Tracked<std::string> RoleState::*address;  // where its answers go
    const char* old_address;
    const char* heading;
    int reply_id, reply_port;
    const KeyPair& own;                  // the role's key pair, announced in the answer
  } roles[] = {
      {"Issuer, wallet's 99", BankRole::kIssuer, kMsgCustomerPublicKey,
       &RoleState::CustomerPublicKey, &RoleState::CustomerAddress, kWalletIp,
       "   Veřejný klíč zákazníka:", kMsgIssuerPublicKey, 2000, IssuerKeys()},
      {"Acquirer, shop's 96", BankRole::kAcquirer, kMsgMerchantPublicKey,
       &RoleState::MerchantPublicKey, &RoleState::MerchantAddress, kShopIp,
       "   Veřejný klíč obchodníka:", kMsgAcquirerPublicKey, 2004, AcquirerKeys()},
      {"gateway, wallet's 99", BankRole::kGateway, kMsgCustomerPublicKey,
       &RoleState::CustomerPublicKey, &RoleState::CustomerAddress, kWalletIp,
       "   Veřejný klíč zákazníka:", kMsgGatewayPublicKey, 2000, GatewayKeys()},
      {"gateway, shop's 96", BankRole::kGateway, kMsgMerchantPublicKey,
       &RoleState::MerchantPublicKey, &RoleState::MerchantAddress, kShopIp,
       "   Veřejný klíč obchodníka:", kMsgGatewayPublicKey, 2004, GatewayKeys()},
  };
  // The key held before (empty: none), the key text sent, whether it is taken.
  const std::string held = ShopKeys().pub, sent = WalletKeys().pub;
  struct Step {
    const char* name;
    std::string before, text;
    bool accepted;
  } steps[] = {
      {"accepted, none held", "", sent, true},
      {"accepted in place of the one held", held, sent, true},
      {"refused junk, none held", "", "ABCDEF", false},
      {"refused junk while a key is held", held, "ABCDEF", false},
      {"refused short key while a key is held", held, sent.substr(0, sent.size() / 2), false},
  };
  for (const Role& r : roles) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(r.name) + ": " + step.name);
      s.*r.key = step.before;
      s.*r.address = r.old_address;
      pane.Clear();
      sender.sent.clear();
      Run(r.at, Plain(r.id, step.text), kNewSender);
      if (step.accepted) {
        EXPECT_EQ((s.*r.key).Get(), step.text);
        EXPECT_EQ((s.*r.address).Get(), kNewSender);
        EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: " + std::to_string(r.id), r.heading,
                                         "   " + BinaryToFormat(step.text, 16)));
        ASSERT_EQ(sender.sent.size(), 1u);
        EXPECT_EQ(sender.sent[0].host, kNewSender);
        EXPECT_EQ(sender.sent[0].port, r.reply_port);
        EXPECT_EQ(sender.sent[0].packet, Plain(r.reply_id, r.own.pub));
      } else {
        EXPECT_EQ((s.*r.key).Get(), step.before);
        EXPECT_EQ((s.*r.address).Get(), r.old_address);
        EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: " + std::to_string(r.id), kRefusedKey));
        EXPECT_TRUE(sender.sent.empty());
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::testing
