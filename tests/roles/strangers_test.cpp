// What a stranger can send that must not change a key or move money: public keys that do not
// load, and recorded transfer requests and amounts of purchases that took place.
#include <functional>

#include "role_fixture.h"
#include "rsa/rsa.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

const char kRefusedKey[] = "   Klíč odmítnut: není to použitelný 512bitový veřejný klíč.";
const std::string kCustomerSession(24, 'c');
const std::string kMerchantSession(24, 'm');

// Key texts that must not be taken from the wire, each made from a good one.
std::vector<std::pair<std::string, std::string>> UnusableKeys() {
  const std::string good = WalletKeys().pub;
  const std::size_t colon = good.find(':');
  const std::string exponent = good.substr(0, colon);
  std::string modulus = TRSA::DecodeRsaText(good.substr(colon + 1));
  std::string low_top = modulus;
  low_top[60] = 0;  // the top byte of the most significant word
  return {
      {"empty", ""},
      {"no colon", "ABCDEF"},
      {"not the alphabet", exponent + ":" + good.substr(colon + 1, 40) + "*" + good.substr(colon + 42)},
      {"1024-bit modulus", exponent + ":" + TRSA::EncodeRsaText(modulus + modulus)},
      {"modulus below 512 bits", exponent + ":" + TRSA::EncodeRsaText(low_top)},
      {"zero exponent", TRSA::EncodeRsaText(std::string(4, '\0')) + good.substr(colon)},
  };
}

class StrangersTest : public RoleFixture {
 protected:
  std::string To(int id, const std::string& text, std::string_view session) {
    return Sealed(id, text, GatewayKeys().pub, session);
  }
  std::string TransferRequest(const std::string& customer_hash, const std::string& merchant_hash) {
    std::string p1 = Sealed(1, customer_hash, GatewayKeys().pub, kCustomerSession);
    std::string p2 = Sealed(1, merchant_hash, GatewayKeys().pub, kMerchantSession);
    return "4F" + p1.substr(2) + p2.substr(2);
  }
  std::string LastToShop() {
    EXPECT_EQ(sender.sent.back().port, 2004);
    return Cp1250ToUtf8(OpenSent(sender.sent.back(), kMerchantSession, ShopKeys()));
  }
  std::string LastToWallet() {
    EXPECT_EQ(sender.sent.back().port, 2000);
    return Cp1250ToUtf8(OpenSent(sender.sent.back(), kCustomerSession, WalletKeys()));
  }
};

TEST_F(StrangersTest, KeysThatDoNotLoadAreRefusedAndChangeNoKey) {
  // The key a refused packet must leave as it was: a role's copy of its partner's, or the
  // peer's in its conversation at that role.
  auto item = [this](Tracked<std::string> RoleState::*key) {
    return std::function<const Tracked<std::string>&()>([this, key]() -> const Tracked<std::string>& { return s.*key; });
  };
  auto peer = [this](ConversationTable& table, const char* address) {
    return std::function<const Tracked<std::string>&()>(
        [this, &table, address]() -> const Tracked<std::string>& { return table.Heard(address, now).public_key; });
  };
  struct Case {
    BankRole at;
    int id;
    const char* from;
    std::function<const Tracked<std::string>&()> item;
  } cases[] = {
      {BankRole::kIssuer, kMsgGatewayPublicKey, kGatewayIp, item(&RoleState::GatewayPublicKey)},
      {BankRole::kAcquirer, kMsgGatewayPublicKey, kGatewayIp, item(&RoleState::GatewayPublicKey)},
      {BankRole::kGateway, kMsgIssuerPublicKey, kIssuerIp, item(&RoleState::IssuerPublicKey)},
      {BankRole::kGateway, kMsgAcquirerPublicKey, kAcquirerIp, item(&RoleState::AcquirerPublicKey)},
      {BankRole::kIssuer, kMsgCustomerPublicKey, kWalletIp, peer(wallets, kWalletIp)},
      {BankRole::kGateway, kMsgCustomerPublicKey, kWalletIp, peer(gateway_wallets, kWalletIp)},
      {BankRole::kAcquirer, kMsgMerchantPublicKey, kShopIp, peer(shops, kShopIp)},
      {BankRole::kGateway, kMsgMerchantPublicKey, kShopIp, peer(gateway_shops, kShopIp)},
  };
  for (const auto& [name, key] : UnusableKeys()) {
    for (const Case& c : cases) {
      purchase = GatewayPurchase{};
      purchase.stage = PurchaseStage::kOpened;
      for (ConversationTable* t : {&wallets, &gateway_wallets}) t->Heard(kWalletIp, now).public_key = WalletKeys().pub;
      for (ConversationTable* t : {&shops, &gateway_shops}) t->Heard(kShopIp, now).public_key = ShopKeys().pub;
      const std::string before = c.item().Get();
      pane.Clear();
      Run(c.at, Plain(c.id, key), c.from);
      SCOPED_TRACE(name + " as " + std::to_string(c.id));
      EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: " + std::to_string(c.id), kRefusedKey));
      EXPECT_EQ(c.item().Get(), before);
    }
  }
  EXPECT_TRUE(sender.sent.empty());
  // The gateway's step stays open: the right key still brings the session key.
  s.GatewayPublicKey = GatewayKeys().pub;
  Gateway(Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub), kAcquirerIp);
  ASSERT_FALSE(sender.sent.empty());
  EXPECT_EQ(sender.sent.front().Id(), kMsgBankSessionKey);
}

TEST_F(StrangersTest, AmountOfAPurchaseThatTookPlaceIsAReplay) {
  WithWalletAndShop(kCustomerSession, kMerchantSession);
  const std::string amount = To(kMsgAmount, "250", kMerchantSession);
  Gateway(TransferRequest(std::string(40, 'C'), std::string(40, 'M')), kShopIp);
  Gateway(amount, kShopIp);
  ASSERT_TRUE(purchase.UnderWay());
  // While its purchase is under way a copy is UDP's doing: silent.
  Gateway(amount, kShopIp);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  EXPECT_EQ(sender.sent.size(), 1u);  // the 95 to the Issuer alone
  purchase.stage = PurchaseStage::kEnded;
  // Once it has ended: a replay, told to the shop, no purchase opened.
  pane.Clear();
  Gateway(amount, kShopIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 3", "*** Chyba: Opakovaná platba !!!",
                                   "--- KONEC SPOJENÍ ---"));
  EXPECT_EQ(sender.sent.back().Id(), kMsgGatewayError);
  EXPECT_EQ(sender.sent.back().port, 2004);
  EXPECT_EQ(LastToShop(), "*** Chyba: Opakovaná platba !!!");
  EXPECT_FALSE(purchase.UnderWay());
  EXPECT_EQ(sender.sent.size(), 2u);
}

TEST_F(StrangersTest, CustomerSectionTakesPartInOnePurchaseOnly) {
  WithWalletAndShop(kCustomerSession, kMerchantSession);
  const std::string request = TransferRequest(std::string(40, 'C'), std::string(40, 'M'));
  Gateway(request, kShopIp);
  Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);  // takes the section
  ASSERT_EQ(sender.sent.back().Id(), kMsgCustomerLookup);
  const std::size_t sent = sender.sent.size();

  // A second amount without a new request would use the same customer: refused at 98.
  Gateway(To(kMsgAmount, "900", kMerchantSession), kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  EXPECT_EQ(LastToShop(), "*** Chyba: Opakovaná platba !!!");
  EXPECT_FALSE(purchase.UnderWay());
  for (std::size_t i = sent; i < sender.sent.size(); ++i) {
    EXPECT_NE(sender.sent[i].Id(), kMsgCustomerLookup);
  }

  // The recorded request again: refused at once to the wallet whose key opens it, and the
  // customer's HASH code is not kept; the shop hears of it on the amount after it.
  pane.Clear();
  Gateway(request, kShopIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 79", "*** Chyba: Opakovaná platba !!!"));
  EXPECT_EQ(GatewayShop().customer_hash.Get(), "");
  EXPECT_EQ(LastToWallet(), "*** Chyba: Opakovaná platba !!!");
  Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
  EXPECT_EQ(LastToShop(), "*** Chyba: Opakovaná platba !!!");
  EXPECT_EQ(Lines().back(), "--- KONEC SPOJENÍ ---");

  // A new request of the same customer (a new session key) is a new purchase.
  GatewayWallet().session_key = std::string(24, 'n');
  std::string p1 = Sealed(1, std::string(40, 'C'), GatewayKeys().pub, GatewayWallet().session_key);
  std::string p2 = Sealed(1, std::string(40, 'M'), GatewayKeys().pub, kMerchantSession);
  Gateway("4F" + p1.substr(2) + p2.substr(2), kShopIp);
  Gateway(To(kMsgAmount, "251", kMerchantSession), kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  EXPECT_EQ(sender.sent.back().Id(), kMsgCustomerLookup);
}

TEST_F(StrangersTest, WhatTookPartIsKnownAfterARestart) {
  WithWalletAndShop(kCustomerSession, kMerchantSession);
  const std::string request = TransferRequest(std::string(40, 'C'), std::string(40, 'M'));
  const std::string amount = To(kMsgAmount, "250", kMerchantSession);
  Gateway(request, kShopIp);
  Gateway(amount, kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  // The file opened afresh, the memory of the purchase gone.
  store_.reset();
  session_.ReleaseUnused();
  store_ = std::make_unique<TGatewayStore>(session_, kAliasName);
  purchase = GatewayPurchase{};
  GatewayShop().request_section.clear();
  Gateway(request, kShopIp);
  EXPECT_EQ(LastToWallet(), "*** Chyba: Opakovaná platba !!!");
  Gateway(amount, kShopIp);
  EXPECT_EQ(LastToShop(), "*** Chyba: Opakovaná platba !!!");
  EXPECT_FALSE(purchase.Opened());
}

}  // namespace
}  // namespace ostrel::testing
