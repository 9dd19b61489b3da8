#include <cstdio>

#include "role_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

// Each partner's key has its own letter, so opening a reply with a given key also proves whom it
// was sealed for. The hash codes have 40 characters, the length of a real HASH code.
const std::string kCustomerSession(24, 'c');
const std::string kMerchantSession(24, 'm');
const std::string kIssuerSession(24, 'i');
const std::string kAcquirerSession(24, 'a');
const std::string kCustomerHash(40, 'C');
const std::string kMerchantHash(40, 'M');

class GatewayTest : public RoleFixture {
 protected:
  void SetUp() override {
    WithWalletAndShop(kCustomerSession, kMerchantSession);
    purchase.stage = PurchaseStage::kOpened;  // as after a 3
    purchase.amount = 250;
  }
  // A transfer request has named the customer, and no purchase has taken its section yet.
  void WithTransferRequest(const std::string& section = "customer's section") {
    GatewayShop().customer_hash = kCustomerHash;
    GatewayShop().customer_address = kWalletIp;
    GatewayShop().request_section = SingleUseDigest(section);
  }
  // The purchase as far as the Issuer's and the Acquirer's session keys.
  void WithBankSessions() {
    GatewayShop().customer_hash = kCustomerHash;
    GatewayShop().hash = kMerchantHash;
    s.PaymentAmount = 250;
    purchase = GatewayPurchase{};
    purchase.stage = PurchaseStage::kOpened;
    purchase.amount = 250;
    purchase.issuer_session_key = kIssuerSession;
    purchase.acquirer_session_key = kAcquirerSession;
  }
  // As WithBankSessions, and the debit has gone out on the Issuer's 7; sends and lines forgotten.
  void WithDebitSent() {
    WithBankSessions();
    Gateway(To(kMsgCustomerAccount, "111/0100", kIssuerSession), kIssuerIp);
    sender.sent.clear();
    pane.Clear();
  }
  std::string To(int id, const std::string& text, std::string_view session) {
    return Sealed(id, text, GatewayKeys().pub, session);
  }
  std::string TransferRequest(const std::string& customer_recipient = GatewayKeys().pub,
                              const std::string& merchant_recipient = GatewayKeys().pub,
                              std::string_view customer_session = kCustomerSession) {
    std::string p1 = Sealed(1, kCustomerHash, customer_recipient, customer_session);
    std::string p2 = Sealed(1, kMerchantHash, merchant_recipient, kMerchantSession);
    return "4F" + p1.substr(2) + p2.substr(2);
  }
  // Who each sent datagram went to, as "id@port".
  std::vector<std::string> Trace() {
    std::vector<std::string> out;
    for (const auto& d : sender.sent) out.push_back(std::to_string(d.Id()) + "@" + std::to_string(d.port));
    return out;
  }
  std::string hash;
};

TEST_F(GatewayTest, PublicKeysOfTheWalletAndTheShop) {
  Gateway(Plain(kMsgCustomerPublicKey, WalletKeys().pub), "127.0.0.40");
  Gateway(Plain(kMsgMerchantPublicKey, ShopKeys().pub), "127.0.0.41");
  ASSERT_NE(gateway_wallets.Find("127.0.0.40"), nullptr);
  EXPECT_EQ(gateway_wallets.Find("127.0.0.40")->public_key.Get(), WalletKeys().pub);
  ASSERT_NE(gateway_shops.Find("127.0.0.41"), nullptr);
  EXPECT_EQ(gateway_shops.Find("127.0.0.41")->public_key.Get(), ShopKeys().pub);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 99", "   Veřejný klíč zákazníka:",
                                   "   " + BinaryToFormat(WalletKeys().pub, 16), "   ID zprávy: 96",
                                   "   Veřejný klíč obchodníka:",
                                   "   " + BinaryToFormat(ShopKeys().pub, 16)));
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].host, "127.0.0.40");
  EXPECT_EQ(sender.sent[0].port, 2000);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgGatewayPublicKey, GatewayKeys().pub));
  EXPECT_EQ(sender.sent[1].host, "127.0.0.41");
  EXPECT_EQ(sender.sent[1].port, 2004);
}

TEST_F(GatewayTest, SessionKeysOfTheWalletAndTheShop) {
  Gateway(Wrapped(kMsgCustomerSessionKey, std::string(24, 'x'), GatewayKeys().pub), kWalletIp);
  Gateway(Wrapped(kMsgMerchantSessionKey, std::string(24, 'y'), GatewayKeys().pub), kShopIp);
  EXPECT_EQ(GatewayWallet().session_key.Get(), std::string(24, 'x'));
  EXPECT_EQ(GatewayShop().session_key.Get(), std::string(24, 'y'));
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 89", "   Symetrický klíč zákazníka:",
                                   "   ID zprávy: 88", "   Symetrický klíč obchodníka:"));
}

TEST_F(GatewayTest, TransferRequestKeepsBothHashCodes) {
  Gateway(TransferRequest(), kShopIp);
  EXPECT_EQ(GatewayShop().customer_hash.Get(), kCustomerHash);
  EXPECT_EQ(GatewayShop().hash.Get(), kMerchantHash);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 79",
                                   "   Žádost o převod peněz z účtu zákazníka na účet obchodníka.",
                                   "   HASH kód obchodníka:", "   " + kMerchantHash,
                                   "   HASH kód zákazníka:", "   " + kCustomerHash));
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(GatewayTest, TransferRequestWithABadSectionGoesBackToTheMerchant) {
  // The merchant's section fails: the customer's is not opened.
  Gateway(TransferRequest(GatewayKeys().pub, ShopKeys().pub), kShopIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 79", Cp1250ToUtf8(DigestMismatchText()),
                                   "--- KONEC SPOJENÍ ---"));
  EXPECT_THAT(Trace(), ElementsAre("25@2004"));
  EXPECT_EQ(OpenSent(sender.sent[0], kMerchantSession, ShopKeys()), DigestMismatchText());
  // The customer's section fails after the merchant's opened.
  sender.sent.clear();
  pane.Clear();
  Gateway(TransferRequest(ShopKeys().pub, GatewayKeys().pub), kShopIp);
  // Index 4, because the merchant's section opened this time: the id, the request line, the
  // heading and the merchant's code come before the mismatch.
  EXPECT_EQ(Lines().at(4), Cp1250ToUtf8(DigestMismatchText()));
  EXPECT_THAT(Trace(), ElementsAre("25@2004"));
}

TEST_F(GatewayTest, AmountOpensTheConversationWithTheIssuer) {
  WithTransferRequest();
  Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
  EXPECT_EQ(s.PaymentAmount.Get(), 250);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 3", "   Částka k převedení: 250 Kč"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, kIssuerIp);
  EXPECT_EQ(sender.sent[0].port, 2001);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgGatewayPublicKey, GatewayKeys().pub));
}

TEST_F(GatewayTest, IssuerKeyIsAnsweredWithAFreshSessionKeyAPauseAndTheLookup) {
  WithTransferRequest();
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  std::string first(purchase.issuer_session_key.view());
  EXPECT_EQ(first.size(), 24u);
  EXPECT_THAT(Trace(), ElementsAre("87@2001", "5@2001"));
  EXPECT_EQ(OpenWrappedPacket(sender.sent[0].packet, IssuerKeys().pub, IssuerKeys().priv), first);
  EXPECT_EQ(OpenSent(sender.sent[1], first, IssuerKeys()), kCustomerHash);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].after_sends, 1u);  // between 87 and 5
  EXPECT_EQ(pauses[0].ms, 2000);
  // The same purchase again: a repeat. A new purchase: a fresh key.
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  EXPECT_EQ(purchase.issuer_session_key.view(), first);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  EXPECT_EQ(sender.sent.size(), 2u);
  purchase = GatewayPurchase{};
  purchase.stage = PurchaseStage::kOpened;
  WithTransferRequest("another customer's section");
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  EXPECT_NE(purchase.issuer_session_key.view(), first);
}

TEST_F(GatewayTest, RepeatedDatagramsOfAPurchaseChangeNothing) {
  purchase = GatewayPurchase{};
  WithTransferRequest();
  std::string amount = To(kMsgAmount, "250", kMerchantSession);
  Gateway(amount, kShopIp);
  Gateway(amount, kShopIp);
  EXPECT_THAT(Trace(), ElementsAre("95@2001"));
  purchase.issuer_session_key = kIssuerSession;
  purchase.acquirer_session_key = kAcquirerSession;
  std::string account = To(kMsgCustomerAccount, "111/0100", kIssuerSession);
  Gateway(account, kIssuerIp);
  Gateway(account, kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("95@2001", "8@2001", "95@2002"));  // one debit
  std::string applied = To(kMsgDebitApplied, "250", kIssuerSession);
  std::string merchant = To(kMsgMerchantAccount, "9/0300", kAcquirerSession);
  Gateway(applied, kIssuerIp);
  Gateway(merchant, kAcquirerIp);
  ASSERT_EQ(sender.sent.size(), 11u);
  Gateway(applied, kIssuerIp);
  Gateway(merchant, kAcquirerIp);
  Gateway(account, kIssuerIp);
  EXPECT_EQ(sender.sent.size(), 11u);  // one completion, one credit
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  // Once the purchase has ended, its 3 is a recording: no second debit, the shop is told.
  Gateway(amount, kShopIp);
  EXPECT_THAT(Trace().back(), "25@2004");
  EXPECT_EQ(OpenSent(sender.sent.back(), kMerchantSession, ShopKeys()),
            Utf8ToCp1250("*** Chyba: Opakovaná platba !!!"));
  EXPECT_EQ(purchase.amount, 250);
  // A different 3 opens a new purchase.
  Gateway(To(kMsgAmount, "251", kMerchantSession), kShopIp);
  EXPECT_EQ(purchase.amount, 251);
  EXPECT_EQ(Trace().back(), "95@2001");
}

TEST_F(GatewayTest, AcquirerKeyIsAnsweredWithAFreshSessionKeyAPauseAndTheLookup) {
  GatewayShop().hash = kMerchantHash;
  Gateway(Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub), kAcquirerIp);
  EXPECT_THAT(Trace(), ElementsAre("87@2002", "4@2002"));
  EXPECT_EQ(sender.sent[1].host, kAcquirerIp);
  EXPECT_EQ(OpenSent(sender.sent[1], purchase.acquirer_session_key.view(), AcquirerKeys()), kMerchantHash);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 97", "   Veřejný klíč banky obchodníka:",
                                   "   " + BinaryToFormat(AcquirerKeys().pub, 16)));
}

TEST_F(GatewayTest, CustomerAccountSendsTheDebitAndOpensTheAcquirer) {
  WithBankSessions();
  Gateway(To(kMsgCustomerAccount, "111/0100", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Lines(1), ElementsAre("   Peníze byly převedeny z účtu zákazníka: 111/0100"));
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "95@2002"));
  // The sign carries the direction: "-250" takes money from the customer, while the reversals
  // below send the Issuer a plain "250".
  EXPECT_EQ(OpenSent(sender.sent[0], kIssuerSession, IssuerKeys()), "-250");
  EXPECT_EQ(sender.sent[1].host, kAcquirerIp);
}

TEST_F(GatewayTest, AmountOpensAPurchase) {
  purchase = GatewayPurchase{};
  WithTransferRequest();
  Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
  EXPECT_TRUE(purchase.UnderWay());
  EXPECT_EQ(purchase.amount, 250);
  EXPECT_EQ(purchase.debit, DebitOutcome::kUnknown);
}

TEST_F(GatewayTest, BankKeyThatCannotBeReadLeavesTheStepOpen) {
  WithTransferRequest();
  GatewayShop().hash = kMerchantHash;
  struct Case {
    int id;
    const KeyPair& keys;
    const char* from;
    const char* trace;
  };
  for (const Case& k : {Case{kMsgIssuerPublicKey, IssuerKeys(), kIssuerIp, "87@2001 5@2001"},
                        Case{kMsgAcquirerPublicKey, AcquirerKeys(), kAcquirerIp, "87@2002 4@2002"}}) {
    sender.sent.clear();
    char id[3];
    std::snprintf(id, sizeof id, "%02X", k.id);
    EXPECT_ANY_THROW(Gateway(std::string(id) + "00G0", k.from)) << k.id;
    Gateway(Plain(k.id, k.keys.pub), k.from);
    std::vector<std::string> trace = Trace();
    std::string joined;
    for (const std::string& t : trace) joined += (joined.empty() ? "" : " ") + t;
    EXPECT_EQ(joined, k.trace) << k.id;
  }
}

// Only the 11 of this purchase's own debit counts: one of an earlier purchase, or under
// another key, leaves the debit's outcome unknown, so nothing is credited on it.
TEST_F(GatewayTest, WordOfAnotherDebitDoesNotCompleteThisPurchase) {
  WithBankSessions();
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);  // before this debit
  EXPECT_EQ(Lines().back(), "   Zpráva nepatří k žádnému probíhajícímu nákupu, nic se nemění.");
  Gateway(To(kMsgCustomerAccount, "111/0100", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgDebitApplied, "250", std::string(24, 'o')), kIssuerIp);  // under another key
  Gateway(To(kMsgDebitApplied, "249", kIssuerSession), kIssuerIp);  // another amount
  EXPECT_EQ(purchase.debit, DebitOutcome::kUnknown);
  sender.sent.clear();
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_FALSE(purchase.credited);
  EXPECT_EQ(Lines().back(), "   Čeká se na potvrzení odepsání peněz z účtu zákazníka.");
}

// A session key that cannot be unwrapped raises and leaves the key of the conversation under
// way in place, at every role that takes one. (One wrapped for another key is not caught: the
// wrapping carries no check, so it unwraps to another key.)
TEST_F(GatewayTest, SessionKeyThatCannotBeOpenedKeepsThePreviousOne) {
  const std::string held(24, 'p');
  struct Case {
    BankRole at;
    int id;
    std::function<void()> hold;         // the key of the conversation under way is Held
    std::function<std::string()> kept;  // that key as it is now
    const char* from;
  } cases[] = {
      {BankRole::kIssuer, kMsgBankSessionKey, [&] { BankHolds(s.IssuerKeyring, held); },
       [&] { return LiveKey(s.IssuerKeyring); }, kGatewayIp},
      {BankRole::kIssuer, kMsgCustomerSessionKey, [&] { wallets.Heard(kWalletIp, now).session_key = held; },
       [&] { return std::string(wallets.Heard(kWalletIp, now).session_key); }, kWalletIp},
      {BankRole::kAcquirer, kMsgBankSessionKey, [&] { BankHolds(s.AcquirerKeyring, held); },
       [&] { return LiveKey(s.AcquirerKeyring); }, kGatewayIp},
      {BankRole::kAcquirer, kMsgMerchantSessionKey, [&] { shops.Heard(kShopIp, now).session_key = held; },
       [&] { return std::string(shops.Heard(kShopIp, now).session_key); }, kShopIp},
      {BankRole::kGateway, kMsgCustomerSessionKey, [&] { GatewayWallet().session_key = held; },
       [&] { return std::string(GatewayWallet().session_key); }, kWalletIp},
      {BankRole::kGateway, kMsgMerchantSessionKey, [&] { GatewayShop().session_key = held; },
       [&] { return std::string(GatewayShop().session_key); }, kShopIp},
  };
  for (Case& k : cases) {
    k.hold();
    // Cut short: the section's length names more than the packet holds.
    char id[3];
    std::snprintf(id, sizeof id, "%02X", k.id);
    std::string packet = std::string(id) + "0010AB";
    EXPECT_ANY_THROW({
      if (k.at == BankRole::kIssuer) Issuer(packet, k.from);
      if (k.at == BankRole::kAcquirer) Acquirer(packet, k.from);
      if (k.at == BankRole::kGateway) Gateway(packet, k.from);
    }) << k.id;
    EXPECT_EQ(k.kept(), held) << k.id;
  }
}

TEST_F(GatewayTest, BankMessagesWithoutAPurchaseChangeNothing) {
  WithBankSessions();
  purchase = GatewayPurchase{};
  GatewayShop().hash = kMerchantHash;
  Gateway(Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub), kAcquirerIp);
  Gateway(To(kMsgCustomerAccount, "111/0100", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(Lines().back(), "   Zpráva nepatří k žádnému probíhajícímu nákupu, nic se nemění.");
}

TEST_F(GatewayTest, RefusedDebitHoldsBackTheCreditAndTheSuccess) {
  WithDebitSent();
  Gateway(To(kMsgIssuerError, "*** Chyba: low", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("25@2002", "25@2004", "25@2000"));
  sender.sent.clear();
  std::size_t before = pane.Lines().size();
  Gateway(Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub), kAcquirerIp);
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_THAT(Lines(before), ElementsAre("   ID zprávy: 97", "   Zpráva patří k odmítnutému nákupu, nic se neposílá.",
                                         "   ID zprávy: 6", "   Zpráva patří k odmítnutému nákupu, nic se neposílá."));
  EXPECT_FALSE(purchase.credited);
}

// The merchant's account is kept while the debit is unconfirmed, and the 11 then triggers the
// whole completion by itself. Whichever of the two comes second does so.
TEST_F(GatewayTest, CompletionWaitsForTheDebitWhenTheMerchantsAccountComesFirst) {
  WithDebitSent();
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(Lines().back(), "   Čeká se na potvrzení odepsání peněz z účtu zákazníka.");
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2002", "6@2001", "9@2004", "10@2000", "20@2002", "20@2001",
                                   "20@2004", "20@2000"));
  // The Issuer is told the merchant's account in a 6, the counterpart of the customer's account it
  // gave in its 7.
  EXPECT_EQ(OpenSent(sender.sent[1], kIssuerSession, IssuerKeys()), "9/0300");
  EXPECT_TRUE(purchase.credited);
}

// The usual order, with the 11 first: it is logged and waits for the account, then the 6 sends the
// same eight datagrams as in the opposite order.
TEST_F(GatewayTest, MerchantAccountCompletesThePurchaseInOrder) {
  WithDebitSent();
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 11", "   Peníze byly odepsány z účtu zákazníka: 250 Kč",
                                   "   Čeká se na číslo konta obchodníka."));
  EXPECT_TRUE(sender.sent.empty());
  pane.Clear();
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  // The credit goes first, then the details for the Issuer, the shop and the wallet, and the
  // success notices come last.
  EXPECT_THAT(Trace(), ElementsAre("8@2002", "6@2001", "9@2004", "10@2000", "20@2002", "20@2001",
                                   "20@2004", "20@2000"));
  EXPECT_EQ(OpenSent(sender.sent[0], kAcquirerSession, AcquirerKeys()), "250");
  EXPECT_EQ(OpenSent(sender.sent[1], kIssuerSession, IssuerKeys()), "9/0300");
  EXPECT_EQ(OpenSent(sender.sent[2], kMerchantSession, ShopKeys()), "250");
  EXPECT_EQ(OpenSent(sender.sent[3], kCustomerSession, WalletKeys()), "250");
  EXPECT_EQ(OpenSent(sender.sent[7], kCustomerSession, WalletKeys()),
            Utf8ToCp1250("   Nákup byl úspěšně proveden..."));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "   Peníze byly převedeny na účet obchodníka: 9/0300");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[4], "   Nákup byl úspěšně proveden...");
  EXPECT_EQ(lines[5], "--- KONEC SPOJENÍ ---");
}

TEST_F(GatewayTest, ErrorTextsArePassedOnAsTheCatalogueSays) {
  WithBankSessions();
  struct Case {
    int id;
    std::string session;
    std::vector<std::string> trace;
    const char* from;  // the party's own address: the wallet's and the shop's conversations are by it
  } cases[] = {
      {kMsgCustomerAccount, kIssuerSession, {"25@2001", "25@2002", "25@2000", "25@2004"}, kIssuerIp},
      {kMsgMerchantAccount, kAcquirerSession, {"25@2002", "25@2001", "25@2000", "25@2004"}, kAcquirerIp},
      {kMsgAmount, kMerchantSession, {"25@2004"}, kShopIp},
      {kMsgCustomerError, kCustomerSession, {}, kWalletIp},
      {kMsgMerchantError, kMerchantSession, {"25@2004"}, kShopIp},
      {kMsgIssuerError, kIssuerSession, {"25@2002", "25@2004", "25@2000"}, kIssuerIp},
      {kMsgAcquirerError, kAcquirerSession, {"25@2001", "25@2004", "25@2000"}, kAcquirerIp},
  };
  for (const Case& c : cases) {
    sender.sent.clear();
    pane.Clear();
    WithBankSessions();
    Gateway(To(c.id, "*** Chyba: x", c.session), c.from);
    EXPECT_THAT(Lines(1), ElementsAre("*** Chyba: x", "--- KONEC SPOJENÍ ---")) << c.id;
    EXPECT_EQ(Trace(), c.trace) << c.id;
    for (const auto& d : sender.sent) {
      const std::string& session = d.port == 2001   ? kIssuerSession
                                   : d.port == 2002 ? kAcquirerSession
                                   : d.port == 2004 ? kMerchantSession
                                                    : kCustomerSession;
      const KeyPair& keys = d.port == 2001   ? IssuerKeys()
                            : d.port == 2002 ? AcquirerKeys()
                            : d.port == 2004 ? ShopKeys()
                                             : WalletKeys();
      EXPECT_EQ(OpenSent(d, session, keys), "*** Chyba: x");
    }
  }
}

// A wallet that keeps its session key seals the same customer's section for its next
// purchase, which cannot be told from a recording: the request is refused, the amount after
// it too, and no bank hears of it. The wallet is told on the request, the shop on the amount.
TEST_F(GatewayTest, SpentCustomerSectionAndTheAmountAfterItReachNoBank) {
  purchase = GatewayPurchase{};
  const std::string request = TransferRequest();
  const std::string amount = To(kMsgAmount, "250", kMerchantSession);
  Gateway(request, kShopIp);
  Gateway(amount, kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);  // takes the section
  ASSERT_EQ(Trace().back(), "5@2001");
  // The debit records the section and the amount.
  Gateway(To(kMsgCustomerAccount, "111/0100", purchase.issuer_session_key.view()), kIssuerIp);
  ASSERT_EQ(Trace().back(), "95@2002");
  purchase.stage = PurchaseStage::kEnded;
  const std::string refusal = Utf8ToCp1250("*** Chyba: Opakovaná platba !!!");
  struct Case {
    const char* what;
    std::string amount;
  } cases[] = {
      {"the same purchase sent again", amount},
      {"a new amount of the shop", To(kMsgAmount, "300", kMerchantSession)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sender.sent.clear();
    pane.Clear();
    Gateway(request, kShopIp);
    Gateway(k.amount, kShopIp);
    EXPECT_THAT(Trace(), ElementsAre("25@2000", "25@2004"));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].host, kWalletIp);
    EXPECT_EQ(OpenSent(sender.sent[0], kCustomerSession, WalletKeys()), refusal);
    EXPECT_EQ(OpenSent(sender.sent[1], kMerchantSession, ShopKeys()), refusal);
    // One end line, on the amount: the shop's keys stay until it is answered.
    EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 79", "*** Chyba: Opakovaná platba !!!",
                                     "   ID zprávy: 3", "*** Chyba: Opakovaná platba !!!",
                                     "--- KONEC SPOJENÍ ---"));
    EXPECT_EQ(purchase.amount, 250);
  }
  // Fresh keys afterwards make a purchase like any other.
  sender.sent.clear();
  GatewayWallet().session_key = std::string(24, 'n');
  Gateway(TransferRequest(GatewayKeys().pub, GatewayKeys().pub, GatewayWallet().session_key), kShopIp);
  Gateway(To(kMsgAmount, "300", kMerchantSession), kShopIp);
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("95@2001", "87@2001", "5@2001"));
  EXPECT_EQ(OpenSent(sender.sent[2], purchase.issuer_session_key.view(), IssuerKeys()), kCustomerHash);
}

// A section that does not open under the current wallet's key is no message of that wallet:
// it is not told of a recording someone else sent.
TEST_F(GatewayTest, SpentSectionOfAnotherWalletIsNotToldToThisOne) {
  const std::string request = TransferRequest();
  Gateway(request, kShopIp);
  store_->MarkUsed(TSingleUse::CustomerSection, GatewayShop().request_section);
  GatewayWallet().session_key = std::string(24, 'o');  // another wallet has introduced itself since
  sender.sent.clear();
  Gateway(request, kShopIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(Lines().back(), "*** Chyba: Opakovaná platba !!!");
}

// Without a customer's HASH code from a transfer request the Issuer would be asked for
// nobody: the amount is refused, no purchase opens and no bank is asked.
TEST_F(GatewayTest, AmountWithoutAUsableCustomerHashAsksNoBank) {
  struct Case {
    const char* what;
    std::string request;  // sent before the amount, when any
  } cases[] = {
      {"the customer's section fails its digest", TransferRequest(ShopKeys().pub)},
      {"the merchant's section cut short, the customer's never opened",
       "4F" + Sealed(1, kCustomerHash, GatewayKeys().pub, kCustomerSession).substr(2) + "0010AB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    purchase = GatewayPurchase{};
    GatewayShop().customer_hash = std::string();
    GatewayShop().request_section.clear();
    if (!k.request.empty()) {
      try {
        Gateway(k.request, kShopIp);
      } catch (const std::exception&) {
        // the cut section ends its handling
      }
    }
    sender.sent.clear();
    pane.Clear();
    Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
    EXPECT_THAT(Trace(), ElementsAre("25@2004"));
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(OpenSent(sender.sent[0], kMerchantSession, ShopKeys()),
              Utf8ToCp1250("*** Chyba: Platbu nelze provést !!!"));
    EXPECT_THAT(Lines(1), ElementsAre("*** Chyba: Platbu nelze provést !!!", "--- KONEC SPOJENÍ ---"));
    EXPECT_FALSE(purchase.Opened());
  }
}

// The document lets the transfer request come after the amount, so long as it is in before
// the Issuer's key: the amount opens the purchase, and the Issuer is asked only once a usable
// HASH code is there; without one the purchase ends at the 98, before any 87 or 5.
TEST_F(GatewayTest, AmountBeforeTheTransferRequestWaitsForItUntilTheIssuersKey) {
  for (bool request_comes : {true, false}) {
    SCOPED_TRACE(request_comes ? "the request comes after the amount" : "no request at all");
    purchase = GatewayPurchase{};
    GatewayShop().customer_hash = std::string();
    GatewayShop().request_section.clear();
    sender.sent.clear();
    Gateway(To(kMsgAmount, request_comes ? "250" : "251", kMerchantSession), kShopIp);
    EXPECT_THAT(Trace(), ElementsAre("95@2001"));
    if (request_comes) Gateway(TransferRequest(), kShopIp);
    sender.sent.clear();
    Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
    if (request_comes) {
      EXPECT_THAT(Trace(), ElementsAre("87@2001", "5@2001"));
      EXPECT_EQ(OpenSent(sender.sent[1], purchase.issuer_session_key.view(), IssuerKeys()), kCustomerHash);
    } else {
      EXPECT_THAT(Trace(), ElementsAre("25@2004"));
      EXPECT_EQ(OpenSent(sender.sent[0], kMerchantSession, ShopKeys()),
                Utf8ToCp1250("*** Chyba: Platbu nelze provést !!!"));
      EXPECT_TRUE(purchase.Ended());
    }
  }
}

// The amount was taken, then the customer was lost before the Issuer's key came (a request
// refused as a recording in between): the purchase ends there, the Issuer gets no 87 or 5.
TEST_F(GatewayTest, CustomerLostBeforeTheIssuersKeyEndsThePurchaseThere) {
  purchase = GatewayPurchase{};
  // Another wallet's section, as an earlier purchase took it.
  GatewayWallet().session_key = std::string(24, 'o');
  const std::string spent = TransferRequest(GatewayKeys().pub, GatewayKeys().pub, GatewayWallet().session_key);
  Gateway(spent, kShopIp);
  store_->MarkUsed(TSingleUse::CustomerSection, GatewayShop().request_section);
  GatewayWallet().session_key = kCustomerSession;
  Gateway(TransferRequest(), kShopIp);
  Gateway(To(kMsgAmount, "250", kMerchantSession), kShopIp);
  ASSERT_TRUE(purchase.UnderWay());
  Gateway(spent, kShopIp);
  sender.sent.clear();
  Gateway(Plain(kMsgIssuerPublicKey, IssuerKeys().pub), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("25@2004"));
  EXPECT_EQ(OpenSent(sender.sent[0], kMerchantSession, ShopKeys()),
            Utf8ToCp1250("*** Chyba: Opakovaná platba !!!"));
  EXPECT_TRUE(purchase.Ended());
}

TEST_F(GatewayTest, AmountOutsideOneTo2147483647OpensNoPurchase) {
  purchase = GatewayPurchase{};
  WithTransferRequest();
  s.PaymentAmount = 7;
  for (const std::string amount : {"0", "-5", "12x", "2147483648", "+5", " 5", "", "99999999999"}) {
    sender.sent.clear();
    pane.Clear();
    Gateway(To(kMsgAmount, amount, kMerchantSession), kShopIp);
    EXPECT_THAT(Lines(1), ElementsAre("*** Chyba: Neplatná částka !!!", "--- KONEC SPOJENÍ ---")) << amount;
    ASSERT_EQ(sender.sent.size(), 1u) << amount;
    EXPECT_EQ(sender.sent[0].port, 2004);
    EXPECT_EQ(sender.sent[0].Id(), kMsgGatewayError);
    EXPECT_EQ(OpenSent(sender.sent[0], kMerchantSession, ShopKeys()), Utf8ToCp1250("*** Chyba: Neplatná částka !!!"));
  }
  EXPECT_FALSE(purchase.Opened());
  EXPECT_EQ(s.PaymentAmount.Get(), 7);
  sender.sent.clear();
  Gateway(To(kMsgAmount, "2147483647", kMerchantSession), kShopIp);
  EXPECT_EQ(purchase.amount, 2147483647);
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

// Reversals: the debit went out under the Issuer's session key of this purchase.
class GatewayReversalTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    WithBankSessions();
    Gateway(To(kMsgCustomerAccount, "111/0100", kIssuerSession), kIssuerIp);
    ASSERT_TRUE(purchase.DebitSent());
    sender.sent.clear();
  }
  void ExpectReversalAt(std::size_t i) {
    ASSERT_GT(sender.sent.size(), i);
    EXPECT_EQ(sender.sent[i].port, 2001);
    EXPECT_EQ(sender.sent[i].Id(), kMsgTransfer);
    EXPECT_EQ(OpenSent(sender.sent[i], kIssuerSession, IssuerKeys()), "250");
  }
};

// The reversal is sent ahead of the 25s, so trouble with a notice cannot keep the customer's money
// from being returned. The purchase counts as ended afterwards.
TEST_F(GatewayReversalTest, AcquirersRefusalUndoesTheDebitBeforeTheNotices) {
  Gateway(To(kMsgAcquirerError, "*** Chyba: Obchodník NEEXISTUJE !!!", kAcquirerSession), kAcquirerIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "25@2001", "25@2004", "25@2000"));
  ExpectReversalAt(0);
  EXPECT_EQ(Lines().back(), "   Odepsání peněz se ruší, částka se vrací zákazníkovi: 250 Kč");
  EXPECT_TRUE(purchase.Ended());
}

// An error text in place of the account number has the same effect on the debit as a 24, but the
// Acquirer is among those notified.
TEST_F(GatewayReversalTest, ErrorTextInTheMerchantsAccountUndoesTheDebit) {
  Gateway(To(kMsgMerchantAccount, "*** Chyba: x", kAcquirerSession), kAcquirerIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "25@2002", "25@2001", "25@2000", "25@2004"));
  ExpectReversalAt(0);
}

TEST_F(GatewayReversalTest, DebitWhoseOutcomeDoesNotComeInTimeIsUndone) {
  now += std::chrono::milliseconds(59999);
  GatewayClock();
  EXPECT_TRUE(sender.sent.empty());
  now += std::chrono::milliseconds(1);
  GatewayClock();
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "25@2002", "25@2004", "25@2000"));
  ExpectReversalAt(0);
  EXPECT_EQ(OpenSent(sender.sent[3], kCustomerSession, WalletKeys()),
            Utf8ToCp1250("*** Chyba: Banka zákazníka nepotvrdila odepsání peněz !!!"));
  EXPECT_TRUE(purchase.Ended());
  // The debit's word comes late: it is undone again.
  sender.sent.clear();
  purchase.issuer_session_key = kIssuerSession;
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2001"));
  ExpectReversalAt(0);
  // Unconfirmed, only the reversal goes again, never anything to the others.
  sender.sent.clear();
  now += std::chrono::hours(1);
  GatewayClock();
  EXPECT_FALSE(Trace().empty());
  for (const std::string& d : Trace()) EXPECT_TRUE(d == "85@2001" || d == "86@2001" || d == "8@2001") << d;
  Gateway(To(kMsgReversalApplied, "250", kIssuerSession), kIssuerIp);
  sender.sent.clear();
  now += std::chrono::hours(1);
  GatewayClock();
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(GatewayReversalTest, CompletionStopsTheClock) {
  purchase.issuer_session_key = kIssuerSession;
  purchase.acquirer_session_key = kAcquirerSession;  // as the Acquirer's key (97) leaves it
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  // Only the credit goes again until it is confirmed: nothing is undone, nobody told again.
  sender.sent.clear();
  now += std::chrono::hours(1);
  GatewayClock();
  EXPECT_FALSE(Trace().empty());
  for (const std::string& d : Trace()) {
    EXPECT_TRUE(d == "8@2002" || d == "85@2001" || d == "86@2001" || d == "6@2001") << d;
  }
  Gateway(To(kMsgCreditApplied, "250", kAcquirerSession), kAcquirerIp);
  sender.sent.clear();
  now += std::chrono::hours(1);
  GatewayClock();
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_FALSE(NextDeadline({}));
}

// A journal that refuses its row (a full disk) holds the purchase's step back, never its
// money: nothing of the step goes before its row, and once the row can be written the step is
// taken at the next try, without a restart or another datagram, and the purchase settles.
TEST_F(GatewayReversalTest, StepTheJournalRefusedIsTakenOnceItsRowCanBeWritten) {
  purchase.issuer_session_key = kIssuerSession;
  purchase.acquirer_session_key = kAcquirerSession;
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  std::shared_ptr<TDbFile> journal = session_.File(kAliasName, kGatewayFile);
  journal->Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ostrel_purchase BEGIN SELECT RAISE(ABORT, 'full'); END;");
  sender.sent.clear();
  pane.Clear();
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty()) << "the credit went before its row";
  EXPECT_EQ(Lines().back(), "   Nákup č. " + std::to_string(purchase.id) +
                                ": krok nákupu nelze zapsat do deníku (plný disk?), čeká a zkouší se znovu.");
  // Still no room: tried again, nothing goes.
  auto next = NextDeadline(settling);
  ASSERT_TRUE(next);
  now = *next;
  GatewayClock();
  EXPECT_TRUE(sender.sent.empty());
  ASSERT_EQ(store_->Purchases(true).size(), 1u);
  EXPECT_EQ(store_->Purchases(true)[0].Stage, static_cast<int>(PurchaseStage::kDebitSent));

  journal->Exec("DROP TRIGGER refuse");
  next = NextDeadline(settling);
  ASSERT_TRUE(next);
  EXPECT_LE(*next - now, std::chrono::seconds(3)) << "room again is seen within a retry";
  now = *next;
  GatewayClock();
  EXPECT_THAT(Trace(), ElementsAre("8@2002", "6@2001", "9@2004", "10@2000", "20@2002", "20@2001", "20@2004",
                                   "20@2000"));
  EXPECT_EQ(OpenSent(sender.sent[0], kAcquirerSession, AcquirerKeys()), "250");
  ASSERT_EQ(store_->Purchases(true).size(), 1u);
  EXPECT_EQ(store_->Purchases(true)[0].Stage, static_cast<int>(PurchaseStage::kCompleted));
  Gateway(To(kMsgCreditApplied, "250", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(store_->Purchases(true).empty()) << "settled";
  EXPECT_EQ(purchase.stage, PurchaseStage::kSettled);
}

// An applied debit whose merchant's account never comes (the Acquirer silent) is undone
// when the wait runs out, as one whose outcome never comes.
TEST_F(GatewayReversalTest, AppliedDebitWithoutTheMerchantsAccountIsUndoneWhenTheWaitRunsOut) {
  purchase.issuer_session_key = kIssuerSession;
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  sender.sent.clear();
  now += std::chrono::milliseconds(59999);
  GatewayClock();
  EXPECT_TRUE(sender.sent.empty());
  now += std::chrono::milliseconds(1);
  GatewayClock();
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "25@2002", "25@2004", "25@2000"));
  ExpectReversalAt(0);
  EXPECT_EQ(OpenSent(sender.sent[2], kMerchantSession, ShopKeys()),
            Utf8ToCp1250("*** Chyba: Banka obchodníka neposlala číslo konta obchodníka !!!"));
  EXPECT_TRUE(purchase.Ended());
  EXPECT_FALSE(purchase.credited);
  // The account comes late: nothing is credited.
  sender.sent.clear();
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
}

// Once the merchant has been told the purchase is done (9, 20), a refused credit takes no
// money back from the customer: the purchase waits for the operator, in the pane and the
// journal, and nothing more is sent for it, now or at the next try.
TEST_F(GatewayReversalTest, CreditRefusedAfterTheCompletionWaitsForTheOperator) {
  purchase.issuer_session_key = kIssuerSession;
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  ASSERT_TRUE(purchase.credited);
  sender.sent.clear();
  Gateway(To(kMsgAcquirerError, "*** Chyba: Obchodník NEEXISTUJE !!!", kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(purchase.stage, PurchaseStage::kHeld);
  EXPECT_THAT(Lines(), ::testing::Contains(::testing::HasSubstr("nákup čeká na obsluhu")));
  now += std::chrono::hours(1);
  GatewayClock();
  EXPECT_TRUE(sender.sent.empty());
  const std::vector<TJournalPurchase> open = store_->Purchases(true);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].Stage, static_cast<int>(PurchaseStage::kHeld));
}

// The Issuer's 23 while its debit is known to stand: nothing will be credited, so the debit
// is undone before the notices; and an 11 after a 23 means the debit stands after all.
TEST_F(GatewayReversalTest, IssuersErrorAfterTheAppliedDebitUndoesIt) {
  purchase.issuer_session_key = kIssuerSession;
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgIssuerError, "*** Chyba: x", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "25@2002", "25@2004", "25@2000"));
  ExpectReversalAt(0);
  EXPECT_TRUE(purchase.Ended());
  EXPECT_FALSE(purchase.credited);
}

TEST_F(GatewayReversalTest, DebitAppliedAfterARefusalIsUndone) {
  purchase.issuer_session_key = kIssuerSession;
  Gateway(To(kMsgIssuerError, "*** Chyba: x", kIssuerSession), kIssuerIp);
  sender.sent.clear();
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2001"));
  ExpectReversalAt(0);
  sender.sent.clear();
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);  // twice: one reversal
  EXPECT_TRUE(sender.sent.empty());
}

// A digest mismatch is no refusal: the Acquirer could not read a credit, or a stranger's
// datagram drew that answer under the purchase's key. The credit goes on being sent.
TEST_F(GatewayReversalTest, UnreadableCreditIsSentAgainNotHeld) {
  purchase.issuer_session_key = kIssuerSession;
  purchase.acquirer_session_key = kAcquirerSession;  // as the Acquirer's key (97) leaves it
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgMerchantAccount, "9/0300", kAcquirerSession), kAcquirerIp);
  ASSERT_TRUE(purchase.credited);
  sender.sent.clear();
  Gateway(To(kMsgAcquirerError, DigestMismatchText(), kAcquirerSession), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(purchase.stage, PurchaseStage::kCompleted);
  now += std::chrono::seconds(4);
  GatewayClock();
  ASSERT_FALSE(sender.sent.empty());
  EXPECT_EQ(sender.sent.front().Id(), kMsgTransfer);
  EXPECT_EQ(sender.sent.front().port, 2002);
  Gateway(To(kMsgCreditApplied, "250", kAcquirerSession), kAcquirerIp);
  EXPECT_EQ(purchase.stage, PurchaseStage::kSettled);
}

// With its partners in other processes the gateway's own end line clears the keys at once:
// a 24 that refuses the credit afterwards is still known under the purchase's Acquirer key,
// and still takes nothing back.
TEST_F(GatewayReversalTest, CreditRefusedAfterTheKeysWereClearedWaitsForTheOperator) {
  purchase.issuer_session_key = kIssuerSession;
  Gateway(Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub), kAcquirerIp);
  std::string acquirer(purchase.acquirer_session_key.view());
  Gateway(To(kMsgDebitApplied, "250", kIssuerSession), kIssuerIp);
  Gateway(To(kMsgMerchantAccount, "9/0300", acquirer), kAcquirerIp);
  ASSERT_TRUE(purchase.credited);
  // The end of the purchase cleared its wallet's and its shop's keys at the gateway.
  GatewayWallet().session_key = std::string();
  GatewayShop().session_key = std::string();
  sender.sent.clear();
  Gateway(To(kMsgAcquirerError, Utf8ToCp1250("*** Chyba: Obchodník NEEXISTUJE !!!"), acquirer), kAcquirerIp);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(purchase.stage, PurchaseStage::kHeld);
  EXPECT_THAT(Lines(), ::testing::Contains("*** Chyba: Obchodník NEEXISTUJE !!!"));
}

// A new, different 3 while the purchase is under way replaces it: the debit it sent is undone
// first, under its own key, then the new purchase opens.
TEST_F(GatewayReversalTest, NewAmountUndoesTheDebitOfThePurchaseItReplaces) {
  Gateway(To(kMsgAmount, "300", kMerchantSession), kShopIp);
  EXPECT_THAT(Trace(), ElementsAre("8@2001", "95@2001"));
  ExpectReversalAt(0);
  EXPECT_EQ(purchase.amount, 300);
  // The new purchase starts clean. Had it taken over the debit mark or the old key, a later
  // failure would undo a debit that it never sent.
  EXPECT_FALSE(purchase.DebitSent());
  EXPECT_TRUE(purchase.issuer_session_key.empty());
  ASSERT_EQ(settling.size(), 1u);  // the replaced one, until its reversal is confirmed
  EXPECT_EQ(settling[0].stage, PurchaseStage::kReversing);
}

TEST_F(GatewayReversalTest, RefusedDebitIsNotUndone) {
  purchase.issuer_session_key = kIssuerSession;
  Gateway(To(kMsgIssuerError, "*** Chyba: low", kIssuerSession), kIssuerIp);
  EXPECT_THAT(Trace(), ElementsAre("25@2002", "25@2004", "25@2000"));
  now += std::chrono::hours(1);
  GatewayClock();
  EXPECT_EQ(sender.sent.size(), 3u);
}

}  // namespace
}  // namespace ostrel::testing
