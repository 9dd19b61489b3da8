/*
 * Feeds the Acquirer single messages as a shop or the gateway would send them, and checks what it
 * leaves behind: the lines on its pane, the packets caught by the test's sender, and the
 * merchants' balances. The fixture starts with session keys already agreed with both peers, so
 * most tests go straight to sealed messages. A credit message carries an amount but no account;
 * the account comes from the conversation, so a lookup under the same session key, or the LookedUp
 * helper, has to come first. Credits are also remembered in the tables, which is how a repeat is
 * known even after a restart.
 */
#include "czech_lines.h"
#include "role_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

// The two keys differ so that an answer sealed for the wrong peer doesn't open to the expected
// text.
const std::string kShopSession(24, 's');
const std::string kAcquirerSession(24, 'a');

class AcquirerTest : public RoleFixture {
 protected:
  void SetUp() override {
    // The shop has given its keys (96, 88) from its address.
    PeerConversation& shop = shops.Heard(kShopIp, now);
    shop.public_key = ShopKeys().pub;
    shop.session_key = kShopSession;
    // Puts the gateway's session key in place without the message 87 that would normally bring it.
    BankHolds(s.AcquirerKeyring, kAcquirerSession);
    // The balance of 5000 is the base for the sums below: one credit of 250 makes 5250, and a
    // refused one leaves 5000.
    hash = AddMerchant("Knihy Říčany", "9/0300", 5000);
  }
  // Sealed the way the gateway does it: for the Acquirer's public key, under the session key
  // shared with the bank.
  std::string FromGateway(int id, const std::string& text) {
    return Sealed(id, text, AcquirerKeys().pub, kAcquirerSession);
  }
  std::string ToGateway(std::size_t i) { return OpenSent(sender.sent.at(i), kAcquirerSession, GatewayKeys()); }
  std::string ToShop(std::size_t i) { return OpenSent(sender.sent.at(i), kShopSession, ShopKeys()); }
  // The purchase's lookup (4) under the conversation's key found the merchant of Account.
  void LookedUp(const std::string& account) {
    // Stands in for message 4 by writing its result straight into the conversation. The ASSERT
    // leaves this helper alone, not the test that called it, though the test is still marked as
    // failed.
    BankConversation* conversation = s.AcquirerKeyring.FindLive(LiveKey(s.AcquirerKeyring));
    ASSERT_NE(conversation, nullptr);
    conversation->account = account;
    conversation->hash = hash;
  }
  std::string hash;
};

TEST_F(AcquirerTest, MerchantPublicKeyIsAnsweredAtTheShop) {
  Acquirer(Plain(kMsgMerchantPublicKey, ShopKeys().pub), "127.0.0.30");
  ASSERT_NE(shops.Find("127.0.0.30"), nullptr);
  EXPECT_EQ(shops.Find("127.0.0.30")->public_key.Get(), ShopKeys().pub);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 96", "   Veřejný klíč obchodníka:",
                                   "   " + BinaryToFormat(ShopKeys().pub, 16)));
  // The answer goes to the address the message came from, on the shops' port 2004; the gateway is
  // answered on 2003 in the next test.
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, "127.0.0.30");
  EXPECT_EQ(sender.sent[0].port, 2004);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub));
}

TEST_F(AcquirerTest, KeysFromTheShopAndTheGateway) {
  Acquirer(Wrapped(kMsgMerchantSessionKey, std::string(24, 'm'), AcquirerKeys().pub), kShopIp);
  Acquirer(Plain(kMsgGatewayPublicKey, GatewayKeys().pub), kGatewayIp);
  Acquirer(Wrapped(kMsgBankSessionKey, std::string(24, 'g'), AcquirerKeys().pub), kGatewayIp);
  // The key just received takes the place of the one SetUp stored for this shop.
  EXPECT_EQ(shops.Find(kShopIp)->session_key.Get(), std::string(24, 'm'));
  EXPECT_EQ(LiveKey(s.AcquirerKeyring), std::string(24, 'g'));
  // ElementsAre wants exactly these lines: a public key is shown in hexadecimal, but a session key
  // is announced by its heading alone. A line giving its value would fail here.
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 88", "   Symetrický klíč obchodníka:",
                                   "   ID zprávy: 95", "   Veřejný klíč platební brány:",
                                   "   " + BinaryToFormat(GatewayKeys().pub, 16), "   ID zprávy: 87",
                                   "   Symetrický klíč platební brány:"));
  // Three messages, one answer: the gateway's public key is answered with the Acquirer's own,
  // while the two session keys are taken in silence.
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, kGatewayIp);
  EXPECT_EQ(sender.sent[0].port, 2003);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgAcquirerPublicKey, AcquirerKeys().pub));
}

TEST_F(AcquirerTest, GatewayAddressForTheMerchant) {
  // The same message number serves two purposes, told apart by its text: "?" asks for the
  // gateway's address, while the error text below is sent back as an error and ends the
  // connection.
  Acquirer(Sealed(kMsgGatewayUrlRequest, "?", AcquirerKeys().pub, kShopSession), kShopIp);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgGatewayUrl);
  EXPECT_EQ(ToShop(0), kGatewayIp);
  // Emptied so that index 0 below is the second answer.
  sender.sent.clear();
  Acquirer(Sealed(kMsgGatewayUrlRequest, "*** shop error", AcquirerKeys().pub, kShopSession), kShopIp);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgAcquirerError);
  EXPECT_EQ(ToShop(0), "*** shop error");
  EXPECT_EQ(Lines().back(), "--- KONEC SPOJENÍ ---");
}

TEST_F(AcquirerTest, MerchantLookupForAPurchase) {
  Acquirer(FromGateway(kMsgMerchantLookup, hash), kGatewayIp);
  // Keeping the account under the session key is what lets a later credit find its merchant.
  EXPECT_EQ(s.AcquirerKeyring.FindLive(kAcquirerSession)->account, "9/0300");
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 4", "   HASH kód obchodníka:", "   " + hash,
                                   "   Název obchodníka: Knihy Říčany",
                                   "   Číslo konta     : 9/0300", "   IČO             : 111",
                                   "   DIČ             : CZ111"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgMerchantAccount);
  EXPECT_EQ(ToGateway(0), "9/0300");
}

TEST_F(AcquirerTest, MerchantLookupOfAnUnknownMerchant) {
  Acquirer(FromGateway(kMsgMerchantLookup, "nobody"), kGatewayIp);
  // Skips the three lines already checked in the test before: the message number, the heading and
  // the code asked for.
  EXPECT_THAT(Lines(3), ElementsAre("   Tento obchodník NEEXISTUJE !!!", "--- KONEC SPOJENÍ ---"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgAcquirerError);
  // Texts travel in code page 1250 while the pane holds UTF-8, hence the conversion.
  EXPECT_EQ(ToGateway(0), Utf8ToCp1250("*** Chyba: Obchodník NEEXISTUJE !!!"));
}

TEST_F(AcquirerTest, CreditAddsTheAmount) {
  LookedUp("9/0300");
  Acquirer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 8", "   Převod peněz na účet:",
                                   "   Číslo účtu: 9/0300", "   Částka    : 250 Kč"));
  EXPECT_EQ(MerchantBalance("9/0300"), 5250);
  // The gateway hears that the credit stands; again for the same datagram, credited once.
  for (int i = 0; i < 2; ++i) {
    // Each pass checks the answer to the send before it, then sends the credit again. It is thus
    // sent three times in all, and the balance still shows it once.
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].Id(), kMsgCreditApplied);
    EXPECT_EQ(ToGateway(0), "250");
    sender.sent.clear();
    Acquirer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  }
  EXPECT_EQ(MerchantBalance("9/0300"), 5250);
}

TEST_F(AcquirerTest, CreditThatCannotBeAppliedIsAnsweredWithTheReason) {
  // Just under the 32-bit limit of 2147483647: adding 1000 would give 2147484000, so the last case
  // must be refused.
  AddMerchant("Full", "8/0300", 2147483000);
  struct Case {
    std::string amount, account, reason, error;
  } cases[] = {
      {"-250", "9/0300", "   Neplatná částka: -250", "*** Chyba: Neplatná částka !!!"},
      {"0", "9/0300", "   Neplatná částka: 0", "*** Chyba: Neplatná částka !!!"},
      {"25x", "9/0300", "   Neplatná částka: 25x", "*** Chyba: Neplatná částka !!!"},
      {"250", "404/0300", "   Tento obchodník NEEXISTUJE !!!", "*** Chyba: Obchodník NEEXISTUJE !!!"},
      {"1000", "8/0300", "   Po připsání částky 1000 Kč by byl zůstatek účtu 8/0300 mimo povolený rozsah.",
       "*** Chyba: Platbu nelze provést !!!"},  // past the 32-bit range
  };
  for (const Case& c : cases) {
    sender.sent.clear();
    // Sets the account directly, which also allows 404/0300, a merchant that isn't in the table
    // and that a real lookup would have turned down.
    LookedUp(c.account);
    std::size_t before = pane.Lines().size();
    Acquirer(FromGateway(kMsgTransfer, c.amount), kGatewayIp);
    // A credit first logs four lines: number, heading, account and amount. What follows them is
    // the reason and the end line.
    std::vector<std::string> lines = Lines(before + 4);
    ASSERT_EQ(lines.size(), 2u) << c.amount;
    if (!c.reason.empty()) {
      EXPECT_EQ(lines[0], c.reason);
    }
    EXPECT_EQ(lines[1], "--- KONEC SPOJENÍ ---");
    ASSERT_EQ(sender.sent.size(), 1u) << c.amount;
    EXPECT_EQ(sender.sent[0].Id(), kMsgAcquirerError);
    EXPECT_EQ(Cp1250ToUtf8(ToGateway(0)), c.error) << c.amount;
  }
  EXPECT_EQ(MerchantBalance("9/0300"), 5000);
  EXPECT_EQ(MerchantBalance("8/0300"), 2147483000);
}

TEST_F(AcquirerTest, RefusalsOfTheTablesAreLoggedInCzech) {
  // The faults are put into the table behind the role's back, through the same file that the
  // accounts use.
  TDbFile& merchants = accounts_->Merchants().File();
  const TableFault cases[] = {
      {"a balance that is no number", [&] { merchants.Exec("UPDATE obchod SET Konto = 'x'"); },
       [&] { merchants.Exec("UPDATE obchod SET Konto = 5000"); },
       "   Zůstatek účtu 9/0300 není platné celé číslo, nic se nemění."},
      {"a balance past the 32-bit range", [&] { merchants.Exec("UPDATE obchod SET Konto = 3000000000"); },
       [&] { merchants.Exec("UPDATE obchod SET Konto = 5000"); },
       "   Zůstatek účtu 9/0300 není platné celé číslo, nic se nemění."},
      {"the operator's record that cannot be saved",
       [&] {
         // Leaves a record open for editing, as an operator might. It has to be saved or refused
         // before the credit can touch the table, and this one can't be saved.
         accounts_->Merchants().Insert();
         accounts_->Merchants().SetFieldAsString("C_Konta", "9/0300");
       },
       [&] { accounts_->Merchants().Cancel(); },
       "   Rozpracovaný záznam v tabulce obchod.DB nelze uložit, nic se nemění."},
      {"the memory that cannot be written",
       [&] { RefuseInserts(merchants, "ostrel_applied_transfer"); },
       [&] { merchants.Exec("DROP TRIGGER refuse"); }, "   Chyba při práci s tabulkou obchod.DB, nic se nemění."},
  };
  // Done once for all the cases: a refused credit leaves the conversation's account in place, so
  // the next one can still use it.
  LookedUp("9/0300");
  for (const TableFault& c : cases) {
    SCOPED_TRACE(c.name);
    sender.sent.clear();
    c.set_up();
    std::size_t before = pane.Lines().size();
    Acquirer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
    // The table is put right before anything is checked, so the next case starts from a sound one
    // and the balance is 5000 again.
    c.tear_down();
    EXPECT_THAT(Lines(before + 4), ElementsAre(c.line, "--- KONEC SPOJENÍ ---"));
    // Looks at everything this credit logged, the four opening lines included.
    for (const std::string& line : Lines(before)) EXPECT_FALSE(HasEnglish(line)) << line;
    ASSERT_EQ(sender.sent.size(), 1u);
    // The gateway gets one general text whatever the fault; the detail stays on the bank's pane.
    EXPECT_EQ(Cp1250ToUtf8(ToGateway(0)), "*** Chyba: Platbu nelze provést !!!");
  }
  EXPECT_EQ(MerchantBalance("9/0300"), 5000);
  // Nothing refused was remembered: the same credit now goes through.
  Acquirer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_EQ(MerchantBalance("9/0300"), 5250);
}

TEST_F(AcquirerTest, RepeatedCreditChangesNothing) {
  LookedUp("9/0300");
  // Sealed once and sent twice, so both messages are the same to the byte.
  std::string credit = FromGateway(kMsgTransfer, "250");
  Acquirer(credit, kGatewayIp);
  Acquirer(credit, kGatewayIp);
  EXPECT_EQ(MerchantBalance("9/0300"), 5250);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
}

// A credit whose commit's answer was lost may stand: nothing is answered, and the pane says why.
// The gateway sends it again until it is confirmed; that repeat is known from the memory, is
// confirmed, and credits nothing more.
TEST_F(AcquirerTest, ACreditOfUnknownOutcomeIsAnsweredWithNothingAndItsRepeatIsConfirmedOnce) {
  LookedUp("9/0300");
  LostOnTheWay lost(*accounts_);
  // Takes the place of the real accounts for the one message that follows.
  accounts_in_front_ = &lost;
  const std::string credit = FromGateway(kMsgTransfer, "250");
  // The exception must reach the caller. Turned into an error answer, it would tell the gateway
  // that the credit failed although it may stand.
  EXPECT_THROW(Acquirer(credit, kGatewayIp), Exception);
  EXPECT_TRUE(sender.sent.empty());
  // Back to the real accounts, so that the repeat is looked up in the memory the first attempt
  // wrote.
  accounts_in_front_ = nullptr;
  Acquirer(credit, kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  EXPECT_EQ(MerchantBalance("9/0300"), 5250);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgCreditApplied);
}

TEST_F(AcquirerTest, AfterARestartARepeatedCreditIsStillKnown) {
  LookedUp("9/0300");
  const std::string credit = FromGateway(kMsgTransfer, "250");
  Acquirer(credit, kGatewayIp);
  // What was held in memory is gone, so the repeat can be known from the stored tables alone.
  Restart();
  // Without the key (a new 87 not come yet), and with it again.
  for (const std::string& key : {std::string(), kAcquirerSession}) {
    BankHolds(s.AcquirerKeyring, key);
    if (!key.empty()) LookedUp("9/0300");
    Acquirer(credit, kGatewayIp);
    EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.") << key.size();
  }
  EXPECT_EQ(MerchantBalance("9/0300"), 5250);
  // The credit is confirmed when applied, and again when it comes under its key once more.
  ASSERT_EQ(sender.sent.size(), 2u);
  for (const auto& sent : sender.sent) EXPECT_EQ(sent.Id(), kMsgCreditApplied);
}

TEST_F(AcquirerTest, NoticesAreLoggedWithTheEndLine) {
  Acquirer(FromGateway(kMsgPurchaseDone, Utf8ToCp1250("   Nákup byl úspěšně proveden...")), kGatewayIp);
  // Leaves out the first line, the message number.
  EXPECT_THAT(Lines(1), ElementsAre("   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"));
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

// Two purchases side by side at the Acquirer: each credit goes to the merchant its own
// conversation's lookup found.
TEST_F(AcquirerTest, PurchasesSideBySideEachCreditTheirOwnMerchant) {
  const std::string second_hash = AddMerchant("Pekárna", "8/0300", 100);
  const std::string first_key(24, '1'), second_key(24, '2');
  // Drops the key from SetUp, leaving the two conversations made below.
  s.AcquirerKeyring.ClearLive();
  Acquirer(Wrapped(kMsgBankSessionKey, first_key, AcquirerKeys().pub), kGatewayIp);
  Acquirer(Wrapped(kMsgBankSessionKey, second_key, AcquirerKeys().pub), kGatewayIp);
  auto from = [](int id, const std::string& text, const std::string& key) {
    return Sealed(id, text, AcquirerKeys().pub, key);
  };
  // The lookups come in one order and the credits in the other. If the last lookup served both,
  // 8/0300 would get 70 + 30 and stand at 200; kept apart, the balances are 5000 + 30 and 100 +
  // 70.
  Acquirer(from(kMsgMerchantLookup, hash, first_key), kGatewayIp);
  Acquirer(from(kMsgMerchantLookup, second_hash, second_key), kGatewayIp);
  Acquirer(from(kMsgTransfer, "70", second_key), kGatewayIp);
  Acquirer(from(kMsgTransfer, "30", first_key), kGatewayIp);
  EXPECT_EQ(MerchantBalance("9/0300"), 5030);
  EXPECT_EQ(MerchantBalance("8/0300"), 170);
  ASSERT_EQ(sender.sent.size(), 4u);
  // Answers come in the order of the messages, and each opens with the key of its own
  // conversation.
  EXPECT_EQ(OpenSent(sender.sent[0], first_key, GatewayKeys()), "9/0300");
  EXPECT_EQ(OpenSent(sender.sent[1], second_key, GatewayKeys()), "8/0300");
  EXPECT_EQ(OpenSent(sender.sent[2], second_key, GatewayKeys()), "70");
  EXPECT_EQ(OpenSent(sender.sent[3], first_key, GatewayKeys()), "30");
}

}  // namespace
}  // namespace ostrel::testing
