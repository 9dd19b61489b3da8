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
  // Its debit goes (and records its amount), then it ends.
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  Gateway(To(kMsgCustomerAccount, "111/0100", purchase.issuer_session_key.view()), kIssuerIp);
  ASSERT_EQ(sender.sent.at(sender.sent.size() - 2).Id(), kMsgTransfer);
  purchase.stage = PurchaseStage::kEnded;
  const std::size_t sent = sender.sent.size();
  // Once it has ended: a replay, told to the shop, no purchase opened.
  pane.Clear();
  Gateway(amount, kShopIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 3", "*** Chyba: Opakovaná platba !!!",
                                   "--- KONEC SPOJENÍ ---"));
  EXPECT_EQ(sender.sent.back().Id(), kMsgGatewayError);
  EXPECT_EQ(sender.sent.back().port, 2004);
  EXPECT_EQ(LastToShop(), "*** Chyba: Opakovaná platba !!!");
  EXPECT_FALSE(purchase.UnderWay());
  EXPECT_EQ(sender.sent.size(), sent + 1);
}

TEST_F(StrangersTest, CustomerSectionTakesPartInOnePurchaseOnly) {
  WithWalletAndShop(kCustomerSession, kMerchantSession);
  const std::string request = TransferRequest(std::string(40, 'C'), std::string(40, 'M'));
  Gateway(request, kShopIp);
  Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);  // takes the section
  ASSERT_EQ(sender.sent.back().Id(), kMsgCustomerLookup);
  // Its debit records the section.
  Gateway(To(kMsgCustomerAccount, "111/0100", purchase.issuer_session_key.view()), kIssuerIp);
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
  Gateway(To(kMsgCustomerAccount, "111/0100", purchase.issuer_session_key.view()), kIssuerIp);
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

namespace ostrel::testing {
namespace {

// The single-use rows of the gateway's file.
std::int64_t SingleUseRows(TGatewayStore& store) {
  TDbQuery q(store.File(), "SELECT count(*) FROM ostrel_single_use");
  return q.Step() ? q.Integer(0) : -1;
}

class SingleUseTest : public StrangersTest {
 protected:
  // A transfer request with the customer's section sealed under WalletKey, the merchant's
  // under ShopKey.
  static std::string Request(std::string_view wallet_key, std::string_view shop_key,
                             const std::string& customer_recipient = GatewayKeys().pub) {
    std::string p1 = Sealed(1, std::string(40, 'C'), customer_recipient, wallet_key);
    std::string p2 = Sealed(1, std::string(40, 'M'), GatewayKeys().pub, shop_key);
    return "4F" + p1.substr(2) + p2.substr(2);
  }
  static std::string Amount(const std::string& text, std::string_view shop_key) {
    return Sealed(kMsgAmount, text, GatewayKeys().pub, shop_key);
  }
  // The Issuer's 7 under the session key of P.
  void CustomerAccount(const GatewayPurchase& p, const std::string& account = "111/0100") {
    Gateway(Sealed(kMsgCustomerAccount, account, GatewayKeys().pub, p.issuer_session_key.view()), kIssuerIp);
  }
  // The debits that went to the Issuer, opened under the session keys of Under.
  std::vector<std::string> Debits(const std::vector<const GatewayPurchase*>& under) {
    std::vector<std::string> out;
    for (const auto& d : sender.sent) {
      if (d.port != 2001 || d.Id() != kMsgTransfer) continue;
      for (const GatewayPurchase* p : under) {
        try {
          std::string text = OpenSent(d, p->issuer_session_key.view(), IssuerKeys());
          if (text != DigestMismatchText()) out.push_back(text);
        } catch (const std::exception&) {
          // another purchase's key
        }
      }
    }
    return out;
  }
};

// Key exchanges, transfer requests and amounts that never bring a debit leave no single-use
// row: a shop with no account, or with no customer, cannot grow the table with them. The row
// comes with the debit.
TEST_F(SingleUseTest, WhatNeverReachesTheDebitLeavesNoDigest) {
  const std::string unknown = Utf8ToCp1250("*** Chyba: Zákazník NEEXISTUJE !!!");
  struct Case {
    const char* what;
    std::function<void(std::string_view wallet_key, std::string_view shop_key)> run;
    std::int64_t rows;  // what it adds
  } cases[] = {
      {"key exchanges and an amount, no transfer request",
       [&](std::string_view, std::string_view shop_key) {
         Gateway(Amount("250", shop_key), kShopIp);
         ASSERT_TRUE(purchase.UnderWay());
         Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);  // refused: nobody to pay
       },
       0},
      {"a transfer request whose customer's section fails its digest, and its amount",
       [&](std::string_view wallet_key, std::string_view shop_key) {
         Gateway(Request(wallet_key, shop_key, ShopKeys().pub), kShopIp);
         Gateway(Amount("251", shop_key), kShopIp);
       },
       0},
      {"the Issuer knows no such customer",
       [&](std::string_view wallet_key, std::string_view shop_key) {
         Gateway(Request(wallet_key, shop_key), kShopIp);
         Gateway(Amount("252", shop_key), kShopIp);
         Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
         ASSERT_EQ(sender.sent.back().Id(), kMsgCustomerLookup);
         CustomerAccount(purchase, unknown);
       },
       0},
      {"an amount replaced by another before the Issuer's key, the other refused by the Issuer",
       [&](std::string_view wallet_key, std::string_view shop_key) {
         Gateway(Request(wallet_key, shop_key), kShopIp);
         Gateway(Amount("253", shop_key), kShopIp);
         Gateway(Amount("254", shop_key), kShopIp);
         Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
         CustomerAccount(purchase, unknown);
       },
       0},
      {"the debit goes: the amount and the section",
       [&](std::string_view wallet_key, std::string_view shop_key) {
         Gateway(Request(wallet_key, shop_key), kShopIp);
         Gateway(Amount("255", shop_key), kShopIp);
         Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
         CustomerAccount(purchase);
         ASSERT_EQ(Debits({&purchase}), std::vector<std::string>{"-255"});
       },
       2},
  };
  char key = 'a';
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Fresh keys of the wallet and the shop, as each purchase's peers make them.
    const std::string wallet_key(24, key++), shop_key(24, key++);
    Gateway(Plain(kMsgCustomerPublicKey, WalletKeys().pub), kWalletIp);
    Gateway(Wrapped(kMsgCustomerSessionKey, wallet_key, GatewayKeys().pub), kWalletIp);
    Gateway(Plain(kMsgMerchantPublicKey, ShopKeys().pub), kShopIp);
    Gateway(Wrapped(kMsgMerchantSessionKey, shop_key, GatewayKeys().pub), kShopIp);
    const std::int64_t before = SingleUseRows(*store_);
    sender.sent.clear();
    k.run(wallet_key, shop_key);
    EXPECT_EQ(SingleUseRows(*store_), before + k.rows);
    if (k.rows == 0) EXPECT_TRUE(Debits({&purchase}).empty());
    EXPECT_FALSE(purchase.UnderWay() && k.rows == 0);
  }
}

// A recording sent while the purchase it recorded is still before the bank (the shop's 88, 79
// and 3 from another address, or a shop that kept its key): two purchases under way hold the
// same amount packet or customer's section. The first to reach its debit takes them; the other
// is refused there as any replay is, and its debit never goes, also when the first one's row
// was held back by a full journal and is written only after the other's debit.
TEST_F(SingleUseTest, TwoCopiesUnderWayAtOnceReachTheDebitOnce) {
  sync_purchase = false;  // every shop's purchase in Purchases
  const char kShop2Ip[] = "127.0.0.12";
  const char kWallet2Ip[] = "127.0.0.13";
  const std::string refusal = Utf8ToCp1250("*** Chyba: Opakovaná platba !!!");
  struct Case {
    const char* what;
    bool same_section, same_amount;
    bool first_held;  // the first one's debit row is refused until the other's debit went
  } cases[] = {
      {"the same transfer request and amount", true, true, false},
      {"the same transfer request, another amount", true, false, false},
      {"another customer, the same amount", false, true, false},
      {"the same, the first one's row held by a full journal", true, true, true},
  };
  char key = 'a';
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    purchases.clear();
    settling.clear();
    const std::string wallet_key(24, key++), wallet2_key(24, key++), shop_key(24, key++);
    WithWalletAndShop(wallet_key, shop_key);
    WithWalletAndShop(wallet2_key, shop_key, kWallet2Ip, kShop2Ip);  // the shop's key, replayed
    const std::int64_t rows = SingleUseRows(*store_);
    Gateway(Request(wallet_key, shop_key), kShopIp);
    Gateway(Request(k.same_section ? wallet_key : wallet2_key, shop_key), kShop2Ip);
    Gateway(Amount("250", shop_key), kShopIp);
    Gateway(Amount(k.same_amount ? "250" : "300", shop_key), kShop2Ip);
    ASSERT_EQ(purchases.size(), 2u);
    GatewayPurchase& first = purchases.front();
    GatewayPurchase& second = purchases.back();
    ASSERT_EQ(second.shop_address, kShop2Ip);
    Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
    Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
    ASSERT_TRUE(first.issuer_keyed && second.issuer_keyed);
    sender.sent.clear();
    pane.Clear();
    std::shared_ptr<TDbFile> journal = session_.File(kAliasName, kGatewayFile);
    if (k.first_held) {
      journal->Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ostrel_purchase BEGIN SELECT RAISE(ABORT, 'full'); END;");
    }
    CustomerAccount(first);
    if (k.first_held) {
      EXPECT_TRUE(Debits({&first}).empty());
      journal->Exec("DROP TRIGGER refuse");
    }
    CustomerAccount(second);
    if (k.first_held) {
      auto next = NextDeadline(settling);
      ASSERT_TRUE(next);
      now = *next;
      GatewayClock();
    }
    GatewayPurchase& taken = k.first_held ? second : first;
    GatewayPurchase& refused = k.first_held ? first : second;
    const std::string refused_shop = refused.shop_address;
    EXPECT_EQ(Debits({&first, &second}), std::vector<std::string>{"-" + std::to_string(taken.amount)});
    EXPECT_EQ(taken.stage, PurchaseStage::kDebitSent);
    EXPECT_EQ(refused.stage, PurchaseStage::kEnded);
    EXPECT_FALSE(refused.DebitSent());
    // The refused one's shop is told, with the text and id of a replay's refusal.
    const auto to_shop = std::find_if(sender.sent.begin(), sender.sent.end(), [&](const auto& d) {
      return d.host == refused_shop && d.port == 2004;
    });
    ASSERT_NE(to_shop, sender.sent.end());
    EXPECT_EQ(to_shop->Id(), kMsgGatewayError);
    EXPECT_EQ(OpenSent(*to_shop, shop_key, ShopKeys()), refusal);
    EXPECT_THAT(Lines(), ::testing::Contains("*** Chyba: Opakovaná platba !!!"));
    // Its row says nothing went; the taken one's digests are all that was recorded.
    bool row_seen = false;
    for (const TJournalPurchase& j : store_->Purchases(false)) {
      if (j.Id != refused.id) continue;
      row_seen = true;
      EXPECT_EQ(j.Stage, static_cast<int>(PurchaseStage::kEnded));
      EXPECT_EQ(j.DebitSentAt, 0);
      EXPECT_EQ(j.Outcome, "refused as a repeated payment");
    }
    EXPECT_TRUE(row_seen);
    EXPECT_EQ(SingleUseRows(*store_), rows + 2);
  }
}

}  // namespace
}  // namespace ostrel::testing
