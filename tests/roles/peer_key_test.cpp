// The wallet's and the shop's public keys (99, 96) at each role that takes them: an accepted key
// is kept together with the sender's address and answered there; a refused one changes nothing
// of the conversation, neither the key held nor the address its answers go to.
#include <functional>

#include "role_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

const char kRefusedKey[] = "   Klíč odmítnut: není to použitelný 512bitový veřejný klíč.";
const char kNewSender[] = "127.0.0.50";

using PeerKeyTest = RoleFixture;

TEST_F(PeerKeyTest, AcceptedKeyAndAddressGoTogetherARefusedOneChangesNothing) {
  // Where a role keeps the peer's key: in the peer's own conversation, at every role.
  struct Keeping {
    std::function<void(const std::string& key)> hold;  // the sender holds Key (empty: none)
    std::function<std::string()> key;                   // the sender's key as kept now
    std::function<std::string()> answers_to;            // where sealed answers to it go
    std::function<std::string()> other;                 // what another peer holds
  };
  auto in_conversations = [this](ConversationTable& peers) {
    return Keeping{
        [&peers, this](const std::string& key) {
          peers.Clear();
          peers.Heard(kShopIp, now).public_key = ShopKeys().pub;  // another peer's conversation
          if (!key.empty()) peers.Heard(kNewSender, now).public_key = key;
        },
        [&peers] {
          PeerConversation* c = peers.Find(kNewSender);
          return c ? c->public_key.Get() : std::string();
        },
        [&peers] {
          PeerConversation* c = peers.Find(kNewSender);
          return c ? c->address : std::string();
        },
        [&peers] { return peers.Find(kShopIp)->public_key.Get(); }};
  };
  struct Role {
    const char* name;
    BankRole at;
    int id;  // the peer's key packet
    Keeping keeping;
    const char* heading;
    int reply_id, reply_port;
    const KeyPair& own;  // the role's key pair, announced in the answer
  } roles[] = {
      {"Issuer, wallet's 99", BankRole::kIssuer, kMsgCustomerPublicKey, in_conversations(wallets),
       "   Veřejný klíč zákazníka:", kMsgIssuerPublicKey, 2000, IssuerKeys()},
      {"Acquirer, shop's 96", BankRole::kAcquirer, kMsgMerchantPublicKey, in_conversations(shops),
       "   Veřejný klíč obchodníka:", kMsgAcquirerPublicKey, 2004, AcquirerKeys()},
      {"gateway, wallet's 99", BankRole::kGateway, kMsgCustomerPublicKey,
       in_conversations(gateway_wallets),
       "   Veřejný klíč zákazníka:", kMsgGatewayPublicKey, 2000, GatewayKeys()},
      {"gateway, shop's 96", BankRole::kGateway, kMsgMerchantPublicKey,
       in_conversations(gateway_shops),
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
      r.keeping.hold(step.before);
      const std::string answers_before = r.keeping.answers_to();
      pane.Clear();
      sender.sent.clear();
      Run(r.at, Plain(r.id, step.text), kNewSender);
      EXPECT_EQ(r.keeping.other(), ShopKeys().pub);  // another peer's key is never touched
      if (step.accepted) {
        EXPECT_EQ(r.keeping.key(), step.text);
        EXPECT_EQ(r.keeping.answers_to(), kNewSender);
        EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: " + std::to_string(r.id), r.heading,
                                         "   " + BinaryToFormat(step.text, 16)));
        ASSERT_EQ(sender.sent.size(), 1u);
        EXPECT_EQ(sender.sent[0].host, kNewSender);
        EXPECT_EQ(sender.sent[0].port, r.reply_port);
        EXPECT_EQ(sender.sent[0].packet, Plain(r.reply_id, r.own.pub));
      } else {
        EXPECT_EQ(r.keeping.key(), step.before);
        EXPECT_EQ(r.keeping.answers_to(), answers_before);
        EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: " + std::to_string(r.id), kRefusedKey));
        EXPECT_TRUE(sender.sent.empty());
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::testing
