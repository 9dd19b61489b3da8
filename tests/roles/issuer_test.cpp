#include <gtest/gtest.h>

#include "czech_lines.h"
#include "role_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

// Both session keys are 24 bytes long but differ, so text sealed for one peer does not open under
// the key of the other. The second ends in an unprintable byte (23 + 1), which has to survive like
// any other.
const std::string kCustomerSession(24, 'c');
const std::string kIssuerSession = std::string(23, 'i') + "\x01";

class IssuerTest : public RoleFixture {
 protected:
  void SetUp() override {
    // The wallet has given its keys (99, 89) from its address.
    PeerConversation& wallet = wallets.Heard(kWalletIp, now);
    wallet.public_key = WalletKeys().pub;
    wallet.session_key = kCustomerSession;
    BankHolds(s.IssuerKeyring, kIssuerSession);
    hash = AddCustomer("Jan", "Novák", "111-222/0100", 1000);
  }
  // A sealed message from the wallet or the gateway to the Issuer.
  std::string FromWallet(int id, const std::string& text) {
    return Sealed(id, text, IssuerKeys().pub, kCustomerSession);
  }
  std::string FromGateway(int id, const std::string& text) {
    return Sealed(id, text, IssuerKeys().pub, kIssuerSession);
  }
  std::string ToWallet(std::size_t i) { return OpenSent(sender.sent.at(i), kCustomerSession, WalletKeys()); }
  std::string ToGateway(std::size_t i) { return OpenSent(sender.sent.at(i), kIssuerSession, GatewayKeys()); }
  std::string hash;
};

TEST_F(IssuerTest, PublicKeyOfTheCustomerIsAnsweredAtTheSendersAddress) {
  Issuer(Plain(kMsgCustomerPublicKey, WalletKeys().pub), "127.0.0.99");
  // Kept in that wallet's own conversation, whose answers go to its address.
  ASSERT_NE(wallets.Find("127.0.0.99"), nullptr);
  EXPECT_EQ(wallets.Find("127.0.0.99")->public_key.Get(), WalletKeys().pub);
  EXPECT_EQ(wallets.Find(kWalletIp)->public_key.Get(), WalletKeys().pub);  // as it was
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 99", "   Veřejný klíč zákazníka:",
                                   "   " + BinaryToFormat(WalletKeys().pub, 16)));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, "127.0.0.99");
  EXPECT_EQ(sender.sent[0].port, 2000);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgIssuerPublicKey, IssuerKeys().pub));
}

TEST_F(IssuerTest, SessionKeysAreKeptAndNeverShown) {
  std::string key = std::string("\x00\x1f", 2) + std::string(22, 'k');
  Issuer(Wrapped(kMsgCustomerSessionKey, key, IssuerKeys().pub), kWalletIp);
  Issuer(Wrapped(kMsgBankSessionKey, "G" + key.substr(1), IssuerKeys().pub), kGatewayIp);
  EXPECT_EQ(wallets.Find(kWalletIp)->session_key.Get(), key);
  EXPECT_EQ(LiveKey(s.IssuerKeyring), "G" + key.substr(1));
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 89", "   Symetrický klíč zákazníka:",
                                   "   ID zprávy: 87", "   Symetrický klíč platební brány:"));
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(IssuerTest, GatewayPublicKeyIsAnsweredWith98ToTheGatewayAddress) {
  Issuer(Plain(kMsgGatewayPublicKey, GatewayKeys().pub), kGatewayIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 95", "   Veřejný klíč platební brány:",
                                   "   " + BinaryToFormat(GatewayKeys().pub, 16)));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, kGatewayIp);
  // The port follows the kind of peer: the gateway is answered at 2003, the wallet at 2000.
  EXPECT_EQ(sender.sent[0].port, 2003);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgIssuerPublicKey, IssuerKeys().pub));
}

TEST_F(IssuerTest, BalanceEnquiry) {
  Issuer(FromWallet(kMsgBalanceEnquiry, hash), kWalletIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 1", "   Žádost o informace o stavu účtu zákazníka.",
                                   "   HASH kód zákazníka:", "   " + hash,
                                   "   Jméno zákazníka: Jan Novák",
                                   "   Číslo konta    : 111-222/0100"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, kWalletIp);
  EXPECT_EQ(sender.sent[0].port, 2000);
  EXPECT_EQ(sender.sent[0].Id(), kMsgBalance);
  EXPECT_EQ(ToWallet(0), "1000");
}

// Each wallet is answered under its own keys at its own address, whatever the order in which
// the wallets speak; a wallet that gave no key gets nothing sealed under another's.
TEST_F(IssuerTest, EachWalletIsAnsweredUnderItsOwnKeys) {
  const std::string other_session(24, 'o');
  const std::string other_hash = AddCustomer("Eva", "Malá", "333-444/0100", 250);
  Issuer(Plain(kMsgCustomerPublicKey, ShopKeys().pub), "127.0.0.21");  // another key pair
  Issuer(Wrapped(kMsgCustomerSessionKey, other_session, IssuerKeys().pub), "127.0.0.21");
  sender.sent.clear();
  // Both ask before either answer is read.
  Issuer(Sealed(kMsgBalanceEnquiry, other_hash, IssuerKeys().pub, other_session), "127.0.0.21");
  Issuer(FromWallet(kMsgBalanceEnquiry, hash), kWalletIp);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].host, "127.0.0.21");
  EXPECT_EQ(OpenSent(sender.sent[0], other_session, ShopKeys()), "250");
  EXPECT_EQ(sender.sent[1].host, kWalletIp);
  EXPECT_EQ(ToWallet(1), "1000");
  // The same enquiry from an address that gave no key is not opened under anyone's.
  sender.sent.clear();
  pane.Clear();
  EXPECT_ANY_THROW(Issuer(FromWallet(kMsgBalanceEnquiry, hash), "127.0.0.22"));
  for (const auto& d : sender.sent) EXPECT_NE(d.Id(), kMsgBalance);
  EXPECT_EQ(wallets.Find("127.0.0.22"), nullptr);
}

TEST_F(IssuerTest, BalanceEnquiryOfAnUnknownCustomer) {
  Issuer(FromWallet(kMsgBalanceEnquiry, std::string(40, 'A')), kWalletIp);
  // Starts at index 3, past the id, the request and the hash heading, so the first line compared
  // is the hash itself.
  EXPECT_THAT(Lines(3), ElementsAre("   " + std::string(40, 'A'), "   Tento zákazník NEEXISTUJE !!!",
                                    "--- KONEC SPOJENÍ ---"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgIssuerError);
  // Texts on the wire are in Windows-1250 while the pane is read as UTF-8, hence the conversion of
  // the expected text.
  EXPECT_EQ(ToWallet(0), Utf8ToCp1250("*** Chyba: Tento zákazník NEEXISTUJE !!!"));
}

TEST_F(IssuerTest, ErrorTextsComeBackUnderTheRightId) {
  // The digest was wrapped for another key pair: the text opens as the mismatch text.
  struct Case {
    int id, answer_id;
  } cases[] = {{kMsgBalanceEnquiry, kMsgIssuerError},
               {kMsgPaymentListing, kMsgAcquirerError},
               {kMsgGatewayUrlRequest, kMsgAcquirerError}};
  for (const Case& c : cases) {
    sender.sent.clear();
    // The pane is not cleared between cases, so the count is taken first. One is added to step
    // over the id line: no request heading is printed when the body does not open.
    std::size_t before = pane.Lines().size();
    Issuer(Sealed(c.id, hash, GatewayKeys().pub, kCustomerSession), kWalletIp);
    EXPECT_THAT(Lines(before + 1), ElementsAre(Cp1250ToUtf8(DigestMismatchText()), "--- KONEC SPOJENÍ ---"))
        << c.id;
    ASSERT_EQ(sender.sent.size(), 1u) << c.id;
    EXPECT_EQ(sender.sent[0].Id(), c.answer_id);
    // The wallet's session key is still good, so the mismatch text itself can be sealed and
    // returned to the wallet.
    EXPECT_EQ(ToWallet(0), DigestMismatchText());
  }
}

TEST_F(IssuerTest, PaymentListingFormatsEachRecordAndEndsTheConversation) {
  // Single-digit day, month, hour, minute and second show the zero padding: 07.03.2026 and
  // 09.05.01.
  LocalDateTime when{2026, 3, 7, 9, 5, 1};
  ASSERT_EQ(accounts_->Debit("111-222/0100", 250, hash, when).Status, TDebitStatus::Applied);
  // The second debit has the same time and customer as the first, so the merchant's account has to
  // be attached by payment id. The first record keeps an empty account, which the listing pads
  // with blanks to the same width.
  TDebitResult second = accounts_->Debit("111-222/0100", 12, hash, when);
  ASSERT_TRUE(accounts_->SetPaymentMerchantAccount(second.PaymentId, "9/0300"));
  Issuer(FromWallet(kMsgPaymentListing, hash), kWalletIp);
  // The listing goes to the wallet alone; the pane shows just the request and the end of the
  // conversation.
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 13", "   Žádost o výpis provedených plateb.",
                                   "--- KONEC SPOJENÍ ---"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgPaymentListing);
  EXPECT_EQ(Cp1250ToUtf8(ToWallet(0)),
            "   07.03.2026  09.05.01        250 Kč                 \r\n"
            "   07.03.2026  09.05.01         12 Kč           9/0300\r\n");
}

TEST_F(IssuerTest, PaymentListingOfACustomerWithoutPaymentsIsEmpty) {
  Issuer(FromWallet(kMsgPaymentListing, hash), kWalletIp);
  // No payments is not an error: an answer still goes out, with an empty text.
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(ToWallet(0), "");
  EXPECT_EQ(Lines().back(), "--- KONEC SPOJENÍ ---");
}

TEST_F(IssuerTest, GatewayAddressRequestIsAnsweredWithTheSetting) {
  // The body is arbitrary, as the answer comes from the configured address and not from the text
  // received.
  Issuer(FromWallet(kMsgGatewayUrlRequest, "x"), kWalletIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 75", "   Žádost o URL platební brány."));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgGatewayUrl);
  EXPECT_EQ(ToWallet(0), kGatewayIp);
}

TEST_F(IssuerTest, CustomerLookupForAPurchase) {
  Issuer(FromGateway(kMsgCustomerLookup, hash), kGatewayIp);
  EXPECT_EQ(s.IssuerKeyring.FindLive(kIssuerSession)->account, "111-222/0100");
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 5", "   HASH kód zákazníka:", "   " + hash,
                                   "   Jméno zákazníka: Jan Novák",
                                   "   Číslo konta     : 111-222/0100"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, kGatewayIp);
  EXPECT_EQ(sender.sent[0].port, 2003);
  EXPECT_EQ(sender.sent[0].Id(), kMsgCustomerAccount);
  EXPECT_EQ(ToGateway(0), "111-222/0100");
}

TEST_F(IssuerTest, CustomerLookupOfAnUnknownCustomer) {
  Issuer(FromGateway(kMsgCustomerLookup, "nobody"), kGatewayIp);
  EXPECT_THAT(Lines(3), ElementsAre("   Tento zákazník NEEXISTUJE !!!", "--- KONEC SPOJENÍ ---"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgIssuerError);
  // The gateway's wording differs from the pane's: it lacks the word "Tento", which the wallet's
  // answer to an enquiry does have.
  EXPECT_EQ(ToGateway(0), Utf8ToCp1250("*** Chyba: Zákazník NEEXISTUJE !!!"));
}

TEST_F(IssuerTest, ErrorTextInALookupGoesBackToItsSender) {
  // Sealed for another key pair, the lookup cannot be read. The answer goes to the address the
  // packet came from rather than the configured gateway address, but still to the gateway's port.
  Issuer(Sealed(kMsgCustomerLookup, hash, AcquirerKeys().pub, kIssuerSession), "127.0.0.77");
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, "127.0.0.77");
  EXPECT_EQ(sender.sent[0].port, 2003);
  EXPECT_EQ(ToGateway(0), DigestMismatchText());
}

TEST_F(IssuerTest, NoticesAreLoggedUnchangedWithTheEndLine) {
  struct Case {
    int id;
    std::string session;
    const char* from;
  } cases[] = {{kMsgPurchaseDone, kIssuerSession, kGatewayIp},
               {kMsgGatewayError, kIssuerSession, kGatewayIp},
               {kMsgCustomerError, kCustomerSession, kWalletIp}};
  for (const Case& c : cases) {
    pane.Clear();
    BankHolds(s.IssuerKeyring, kIssuerSession);  // a notice of the purchase ends its conversation
    Issuer(Sealed(c.id, "*** any text", IssuerKeys().pub, c.session), c.from);
    EXPECT_THAT(Lines(1), ElementsAre("*** any text", "--- KONEC SPOJENÍ ---")) << c.id;
  }
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(IssuerTest, IdsAreReadAsHexAndUnknownOnesOnlyLogged) {
  // FF is read as 255. With no handler for that id the rest of the packet is ignored, and the id
  // line is the whole result.
  Issuer("FF0000", kWalletIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 255"));
  pane.Clear();
  // Replaces just the two id digits with lower case; 0d is 13, so the unchanged body is still
  // handled as a listing request.
  Issuer("0d" + FromWallet(kMsgPaymentListing, hash).substr(2), kWalletIp);
  EXPECT_EQ(Lines().at(0), "   ID zprávy: 13");
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(IssuerTest, MalformedPacketsRaise) {
  // The first two are too short for a two-digit id, the third has an id that is not hex, and the
  // last has a good id with an unreadable body.
  for (const std::string packet : {"", "Z", "zz0000", "01zz"}) {
    EXPECT_ANY_THROW(Issuer(packet, kWalletIp)) << packet;
  }
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

class IssuerDebitTest : public IssuerTest {
 protected:
  void SetUp() override {
    IssuerTest::SetUp();
    LookedUp();
  }
  // The purchase's lookup (5) under the conversation's key found the customer of Account.
  void LookedUp(const std::string& account = "111-222/0100") {
    BankConversation* conversation = s.IssuerKeyring.FindLive(LiveKey(s.IssuerKeyring));
    ASSERT_NE(conversation, nullptr);
    conversation->account = account;
    conversation->hash = hash;
  }
};

TEST_F(IssuerDebitTest, DebitAppliesAndWritesThePaymentRecord) {
  // The sign chooses the operation: a negative amount takes money from the account, a positive one
  // gives an earlier debit back.
  Issuer(FromGateway(kMsgTransfer, "-250"), kGatewayIp);
  EXPECT_THAT(Lines(), ElementsAre("   ID zprávy: 8", "   Převod peněz na účet:",
                                   "   Číslo účtu: 111-222/0100", "   Částka    : -250 Kč"));
  EXPECT_EQ(CustomerBalance("111-222/0100"), 750);
  std::vector<TPayment> payments = accounts_->PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 1u);
  // A debit of -250 is recorded as 250; a record with a negative sum is a reversal.
  EXPECT_EQ(payments[0].Suma, 250);
  // The record takes its date and time from the session's payment values, so the two must agree
  // exactly.
  EXPECT_EQ(payments[0].Datum, s.PaymentDate.Get().DatePart());
  EXPECT_EQ(payments[0].Cas, s.PaymentTime.Get().TimePart());

  // The gateway hears of the committed debit, with the amount.
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgDebitApplied);
  EXPECT_EQ(sender.sent[0].port, 2003);
  EXPECT_EQ(ToGateway(0), "250");

  // The merchant's account comes after the debit and fills in the record that the debit has
  // already written.
  Issuer(FromGateway(kMsgMerchantAccount, "9/0300"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Číslo konta obchodníka: 9/0300");
  EXPECT_EQ(accounts_->PaymentsByHash(hash).at(0).C_Konta, "9/0300");
}

// A debit whose commit's answer was lost (a database server's connection broke on the way) may
// stand: the Issuer answers nothing, since a refusal would leave the gateway unaware of it, and
// says why. The same packet again, once the store answers, is known from the memory that
// committed with it, and moves nothing.
TEST_F(IssuerDebitTest, ADebitOfUnknownOutcomeIsAnsweredWithNothingAndItsRepeatMovesNothing) {
  LostOnTheWay lost(*accounts_);
  accounts_in_front_ = &lost;
  const std::string debit = FromGateway(kMsgTransfer, "-250");
  try {
    Issuer(debit, kGatewayIp);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(Cp1250ToUtf8(e.what()),
              "   Spojení s databázovým serverem se přerušilo a není jisté, zda se změna zapsala; nic se neodpovídá, "
              "opakovaná zpráva se vyřídí podle toho, co je zapsáno.");
  }
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(CustomerBalance("111-222/0100"), 750);
  accounts_in_front_ = nullptr;
  Issuer(debit, kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  EXPECT_EQ(CustomerBalance("111-222/0100"), 750);
  EXPECT_EQ(accounts_->PaymentsByHash(hash).size(), 1u);
  EXPECT_TRUE(sender.sent.empty()) << "a debit not reversed is confirmed only when applied";
  // The gateway's reversal after its wait finds the debit and undoes it, once.
  Issuer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgReversalApplied);
}

TEST_F(IssuerDebitTest, DebitThatTheBalanceDoesNotCoverIsRefused) {
  // The balance must be strictly greater than the debit.
  Issuer(FromGateway(kMsgTransfer, "-1000"), kGatewayIp);
  // Index 4 is past the id, heading, account and amount lines. The balance and the debit are both
  // 1000, so the strict comparison refuses it; a debit of 999 would leave 1 and pass.
  EXPECT_THAT(Lines(4), ElementsAre("   Tento zákazník nemá dostatečnou hotovost na účtu !!!",
                                    "--- KONEC SPOJENÍ ---"));
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
  EXPECT_TRUE(accounts_->PaymentsByHash(hash).empty());
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgIssuerError);
  EXPECT_EQ(ToGateway(0), Utf8ToCp1250("*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!"));
}

TEST_F(IssuerDebitTest, DebitThatCannotBeAppliedIsAnsweredWithTheReason) {
  struct Case {
    std::string amount, account, reason, error;
  } cases[] = {
      {"-25x", "111-222/0100", "   Neplatná částka: -25x", "*** Chyba: Neplatná částka !!!"},
      {"-0", "111-222/0100", "   Neplatná částka: -0", "*** Chyba: Neplatná částka !!!"},
      {"--5", "111-222/0100", "   Neplatná částka: --5", "*** Chyba: Neplatná částka !!!"},
      {"-2147483648", "111-222/0100", "   Neplatná částka: -2147483648", "*** Chyba: Neplatná částka !!!"},
      {"- 5", "111-222/0100", "   Neplatná částka: - 5", "*** Chyba: Neplatná částka !!!"},
      {"", "111-222/0100", "   Neplatná částka: ", "*** Chyba: Neplatná částka !!!"},
      {"-250", "404/0100", "   Tento zákazník NEEXISTUJE !!!", "*** Chyba: Zákazník NEEXISTUJE !!!"},
  };
  for (const Case& c : cases) {
    sender.sent.clear();
    LookedUp(c.account);
    std::size_t before = pane.Lines().size();
    Issuer(FromGateway(kMsgTransfer, c.amount), kGatewayIp);
    EXPECT_THAT(Lines(before + 4), ElementsAre(c.reason, "--- KONEC SPOJENÍ ---")) << c.amount;
    ASSERT_EQ(sender.sent.size(), 1u) << c.amount;
    EXPECT_EQ(sender.sent[0].Id(), kMsgIssuerError);
    EXPECT_EQ(Cp1250ToUtf8(ToGateway(0)), c.error) << c.amount;
  }
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
  EXPECT_TRUE(accounts_->PaymentsByHash(hash).empty());
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

TEST_F(IssuerDebitTest, ReversalUndoesTheDebitOfItsPurchaseOnce) {
  Issuer(FromGateway(kMsgTransfer, "-250"), kGatewayIp);
  ASSERT_EQ(CustomerBalance("111-222/0100"), 750);
  sender.sent.clear();
  Issuer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
  EXPECT_EQ(Lines().back(), "   Peníze byly vráceny na účet zákazníka: 250 Kč");
  std::vector<TPayment> payments = accounts_->PaymentsByHash(hash);
  // A reversal adds a record of its own and leaves the debit's record in place.
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[1].Suma, -250);  // visible in the customer's listing
  // The gateway hears of it (14), under the debit's key, and again for the same datagram;
  // another reversal finds nothing left to undo and says so with "0".
  auto confirmed = [&](const std::string& text) {
    // A failed ASSERT leaves the lambda and not the whole test, so the later checks still run.
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].Id(), kMsgReversalApplied);
    EXPECT_EQ(OpenSent(sender.sent[0], kIssuerSession, GatewayKeys()), text);
    // Cleared so that the next call sees just the answer to its own message.
    sender.sent.clear();
  };
  confirmed("250");
  Issuer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  confirmed("250");
  // "0250" is the same amount in a different text, so it counts as a new reversal and not as a
  // repeat. The debit has already been undone, so the answer is "0".
  Issuer(FromGateway(kMsgTransfer, "0250"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Není co vrátit, nic se nemění.");
  confirmed("0");
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
}

// The purchase's keys may be cleared (or a new purchase's key made) before the reversal of its
// debit comes: it is opened under the key of the debit it undoes, and applied once.
TEST_F(IssuerDebitTest, ReversalAfterTheKeysWereClearedOrReplacedUndoesItsDebit) {
  for (const std::string& current : {std::string(), std::string(24, 'r')}) {
    BankHolds(s.IssuerKeyring, kIssuerSession);
    LookedUp();
    Issuer(FromGateway(kMsgTransfer, "-250"), kGatewayIp);
    ASSERT_EQ(CustomerBalance("111-222/0100"), 750);
    BankHolds(s.IssuerKeyring, current);
    std::size_t before = pane.Lines().size();
    std::string reversal = Sealed(kMsgTransfer, "250", IssuerKeys().pub, kIssuerSession);
    Issuer(reversal, kGatewayIp);
    EXPECT_EQ(CustomerBalance("111-222/0100"), 1000) << current.size();
    EXPECT_THAT(Lines(before), ElementsAre("   ID zprávy: 8", "   Převod peněz na účet:",
                                           "   Číslo účtu: 111-222/0100", "   Částka    : 250 Kč",
                                           "   Peníze byly vráceny na účet zákazníka: 250 Kč"));
    // Sent again, as the gateway does until it hears so: confirmed again under its own key.
    sender.sent.clear();
    Issuer(reversal, kGatewayIp);
    EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
    EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
    ASSERT_EQ(sender.sent.size(), 1u) << current.size();
    EXPECT_EQ(sender.sent[0].Id(), kMsgReversalApplied);
    EXPECT_EQ(ToGateway(0), "250");
    accounts_->IssuerMemory().File().Exec("DELETE FROM ostrel_applied_transfer; DELETE FROM ostrel_issuer_debit");
  }
}

TEST_F(IssuerDebitTest, AfterARestartTheReversalUndoesItsDebitOnceAndRepeatsAreKnown) {
  const std::string debit = FromGateway(kMsgTransfer, "-250");
  Issuer(debit, kGatewayIp);
  ASSERT_EQ(CustomerBalance("111-222/0100"), 750);
  Restart();
  // The debit's datagram again, with no key to open it under: known all the same.
  Issuer(debit, kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  const std::string reversal = FromGateway(kMsgTransfer, "250");
  std::size_t before = pane.Lines().size();
  Issuer(reversal, kGatewayIp);
  EXPECT_THAT(Lines(before), ElementsAre("   ID zprávy: 8", "   Převod peněz na účet:",
                                         "   Číslo účtu: 111-222/0100", "   Částka    : 250 Kč",
                                         "   Peníze byly vráceny na účet zákazníka: 250 Kč"));
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
  Restart();
  Issuer(reversal, kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  // Under the purchase's key once more, another reversal finds its debit undone.
  BankHolds(s.IssuerKeyring, kIssuerSession);
  Issuer(FromGateway(kMsgTransfer, "0250"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Není co vrátit, nic se nemění.");
  EXPECT_EQ(CustomerBalance("111-222/0100"), 1000);
  std::vector<TPayment> payments = accounts_->PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[1].Suma, -250);
  // The debit's word, the reversal's, the reversal's again for its repeat after the restart
  // (the gateway sends it until it hears so), and the second reversal's that nothing is left.
  ASSERT_EQ(sender.sent.size(), 4u);
  EXPECT_EQ(sender.sent[0].Id(), kMsgDebitApplied);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(sender.sent[i].Id(), kMsgReversalApplied);
  EXPECT_EQ(ToGateway(2), "250");
  EXPECT_EQ(ToGateway(3), "0");
}

TEST_F(IssuerDebitTest, MerchantAccountAfterARestartFillsTheRecordOfThePurchasesDebit) {
  Issuer(FromGateway(kMsgTransfer, "-100"), kGatewayIp);
  Restart();
  BankHolds(s.IssuerKeyring, kIssuerSession);
  Issuer(FromGateway(kMsgMerchantAccount, "1/0300"), kGatewayIp);
  EXPECT_EQ(accounts_->PaymentsByHash(hash).at(0).C_Konta, "1/0300");
}

// What the tables refuse reaches the pane as a Czech line, and the gateway as 23 (a debit) or
// nothing (a reversal, which the gateway may send again).
TEST_F(IssuerDebitTest, RefusalsOfTheTablesAreLoggedInCzech) {
  TDbFile& customers = accounts_->Customers().File();
  TDbFile& payments = accounts_->Payments().File();
  using Case = TableFault;
  const Case debits[] = {
      {"a balance that is no number", [&] { customers.Exec("UPDATE zakaznik SET Konto = 'abc'"); },
       [&] { customers.Exec("UPDATE zakaznik SET Konto = 1000"); },
       "   Zůstatek účtu 111-222/0100 není platné celé číslo, nic se nemění."},
      {"the operator's record that cannot be saved",
       [&] {
         accounts_->Customers().Insert();
         accounts_->Customers().SetFieldAsString("C_Konta", "111-222/0100");
       },
       [&] { accounts_->Customers().Cancel(); },
       "   Rozpracovaný záznam v tabulce zakaznik.db nelze uložit, nic se nemění."},
      {"the memory that cannot be written", [&] { RefuseInserts(customers, "ostrel_issuer_debit"); },
       [&] { customers.Exec("DROP TRIGGER refuse"); }, "   Chyba při práci s tabulkou zakaznik.db, nic se nemění."},
      {"the payment record that cannot be written", [&] { RefuseInserts(payments, "platbyz"); },
       [&] { payments.Exec("DROP TRIGGER refuse"); },
       "   Záznam o platbě nelze zapsat do tabulky platbyz.db, zůstatek účtu zůstává beze změny."},
      // Last: the debit stays, and its record is written at the next debit.
      {"neither the record nor the money back",
       [&] {
         RefuseInserts(payments, "platbyz");
         customers.Exec(
             "CREATE TRIGGER keep BEFORE DELETE ON ostrel_pending_debit BEGIN SELECT RAISE(ABORT, 'full'); END;");
       },
       [&] {
         payments.Exec("DROP TRIGGER refuse");
         customers.Exec("DROP TRIGGER keep");
       },
       "   Záznam o platbě nelze zapsat do tabulky platbyz.db ani vrátit zůstatek účtu; záznam se zapíše při "
       "příštím odepsání nebo spuštění."},
  };
  int n = 0;
  for (const Case& c : debits) {
    SCOPED_TRACE(c.name);
    sender.sent.clear();
    c.set_up();
    std::size_t before = pane.Lines().size();
    // Each its own purchase: a new key, so no debit is a repeat of another.
    BankHolds(s.IssuerKeyring, std::string(23, 'd') + static_cast<char>('a' + n++));
    LookedUp();
    Issuer(Sealed(kMsgTransfer, "-250", IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
    c.tear_down();
    EXPECT_THAT(Lines(before + 4), ElementsAre(c.line, "--- KONEC SPOJENÍ ---"));
    for (const std::string& line : Lines(before)) EXPECT_FALSE(HasEnglish(line)) << line;
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].Id(), kMsgIssuerError);
    EXPECT_EQ(Cp1250ToUtf8(OpenSent(sender.sent[0], LiveKey(s.IssuerKeyring), GatewayKeys())),
              "*** Chyba: Platbu nelze provést !!!");
  }

  // Reversals of a debit applied: refused with a line, nothing answered, the debit still there.
  BankHolds(s.IssuerKeyring, kIssuerSession);
  LookedUp();
  Issuer(FromGateway(kMsgTransfer, "-250"), kGatewayIp);
  ASSERT_EQ(sender.sent.back().Id(), kMsgDebitApplied);
  const Case reversals[] = {
      {"a balance past the range", [&] { customers.Exec("UPDATE zakaznik SET Konto = Konto + 2147483000"); },
       [&] { customers.Exec("UPDATE zakaznik SET Konto = Konto - 2147483000"); },
       "   Po vrácení částky 250 Kč by byl zůstatek účtu 111-222/0100 mimo povolený rozsah."},
      {"the memory that cannot be written", [&] { RefuseInserts(customers, "ostrel_applied_transfer"); },
       [&] { customers.Exec("DROP TRIGGER refuse"); }, "   Chyba při práci s tabulkou zakaznik.db, nic se nemění."},
  };
  for (const Case& c : reversals) {
    SCOPED_TRACE(c.name);
    sender.sent.clear();
    c.set_up();
    std::size_t before = pane.Lines().size();
    Issuer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
    c.tear_down();
    EXPECT_THAT(Lines(before + 4), ElementsAre(c.line));
    for (const std::string& line : Lines(before)) EXPECT_FALSE(HasEnglish(line)) << line;
    EXPECT_TRUE(sender.sent.empty());
  }
  EXPECT_EQ(CustomerBalance("111-222/0100"), 500);  // the last refused debit stayed, and this one
  Issuer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Peníze byly vráceny na účet zákazníka: 250 Kč");
  EXPECT_EQ(CustomerBalance("111-222/0100"), 750);
}

TEST_F(IssuerTest, TablesThatFailPassAsACzechLine) {
  // Renaming the table makes the customer lookup itself fail. That leaves the handler as an
  // exception with a Czech text, where a refused transfer is logged and handled.
  accounts_->Customers().File().Exec("ALTER TABLE zakaznik RENAME TO zakaznik_away");
  try {
    Issuer(FromWallet(kMsgBalanceEnquiry, hash), kWalletIp);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(Cp1250ToUtf8(e.what()), "   Chyba při práci s tabulkami účtů, zpráva nebyla zpracována.");
  }
  accounts_->Customers().File().Exec("ALTER TABLE zakaznik_away RENAME TO zakaznik");
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(IssuerDebitTest, RepeatedDebitChangesNothing) {
  std::string debit = FromGateway(kMsgTransfer, "-250");
  Issuer(debit, kGatewayIp);
  Issuer(debit, kGatewayIp);
  EXPECT_EQ(CustomerBalance("111-222/0100"), 750);
  EXPECT_EQ(accounts_->PaymentsByHash(hash).size(), 1u);
  EXPECT_EQ(Lines().back(), "   Opakovaná zpráva, nic se nemění.");
  EXPECT_EQ(sender.sent.size(), 1u);  // one 11
  // The same text under another purchase's key is a new debit.
  BankHolds(s.IssuerKeyring, std::string(24, 'q'));
  LookedUp();
  Issuer(Sealed(kMsgTransfer, "-250", IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
  EXPECT_EQ(CustomerBalance("111-222/0100"), 500);
}

TEST_F(IssuerDebitTest, ReversalWithNothingToUndoChangesNothing) {
  // No debit at all; then a debit under another purchase's key; then a different amount.
  Issuer(FromGateway(kMsgTransfer, "250"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Není co vrátit, nic se nemění.");
  Issuer(FromGateway(kMsgTransfer, "-250"), kGatewayIp);
  BankHolds(s.IssuerKeyring, std::string(24, 'z'));
  Issuer(Sealed(kMsgTransfer, "250", IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Není co vrátit, nic se nemění.");
  BankHolds(s.IssuerKeyring, kIssuerSession);
  Issuer(FromGateway(kMsgTransfer, "999"), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Není co vrátit, nic se nemění.");
  EXPECT_EQ(CustomerBalance("111-222/0100"), 750);
  EXPECT_EQ(accounts_->PaymentsByHash(hash).size(), 1u);
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

TEST_F(IssuerDebitTest, PaymentRecordNamesTheCustomerOfTheLookupAndGetsItsOwnMerchantAccount) {
  Issuer(FromGateway(kMsgCustomerLookup, hash), kGatewayIp);
  Issuer(FromGateway(kMsgTransfer, "-100"), kGatewayIp);
  // A second purchase within the same second, under a new session key.
  BankHolds(s.IssuerKeyring, std::string(24, 'j'));
  Issuer(Sealed(kMsgCustomerLookup, hash, IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
  Issuer(Sealed(kMsgTransfer, "-200", IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
  Issuer(Sealed(kMsgMerchantAccount, "2/0300", IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
  BankHolds(s.IssuerKeyring, kIssuerSession);
  Issuer(FromGateway(kMsgMerchantAccount, "1/0300"), kGatewayIp);
  std::vector<TPayment> payments = accounts_->PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[0].Suma, 100);
  EXPECT_EQ(payments[0].C_Konta, "1/0300");
  EXPECT_EQ(payments[1].Suma, 200);
  EXPECT_EQ(payments[1].C_Konta, "2/0300");
}

TEST_F(IssuerDebitTest, MerchantAccountWithoutADebitOfThePurchaseChangesNothing) {
  Issuer(FromGateway(kMsgTransfer, "-100"), kGatewayIp);
  BankHolds(s.IssuerKeyring, std::string(24, 'j'));
  Issuer(Sealed(kMsgMerchantAccount, "2/0300", IssuerKeys().pub, LiveKey(s.IssuerKeyring)), kGatewayIp);
  EXPECT_EQ(accounts_->PaymentsByHash(hash).at(0).C_Konta, "");
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

TEST_F(IssuerTest, ListingLongerThanADatagramBringsTheNewestLines) {
  LocalDateTime when{2026, 3, 7, 9, 5, 1};
  // The amounts 1 to 14 add up to 105, well within the balance, and each one identifies its line
  // in the listing.
  for (int i = 1; i <= 14; ++i) {
    ASSERT_EQ(accounts_->Debit("111-222/0100", i, hash, when).Status, TDebitStatus::Applied);
  }
  Issuer(FromWallet(kMsgPaymentListing, hash), kWalletIp);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_LE(sender.sent[0].packet.size(), 2048u);
  std::string listing = ToWallet(0);
  // 56 characters a line: ten fit in 585.
  ASSERT_EQ(listing.size(), 10u * 56u);
  // Eleven lines would take 616 characters, so the listing holds ten and drops the four oldest. It
  // therefore starts at index 4, the payment of 5.
  EXPECT_EQ(listing.substr(0, 56), PaymentListingLine(accounts_->PaymentsByHash(hash)[4]));
  // The search text stops before the "č", which is encoded differently in the Windows-1250 listing
  // than in this source.
  EXPECT_NE(listing.find("         14 K"), std::string::npos);
  EXPECT_THAT(Lines(2), ElementsAre("   Výpis zkrácen na jeden datagram, vynechané starší platby: 4",
                                    "--- KONEC SPOJENÍ ---"));
}

TEST_F(IssuerTest, SealedAnswerOverTheLimitIsRefusedNotCut) {
  // A gateway address of 600 characters cannot be answered in one datagram.
  RoleContext c = Context();
  c.gateway_url = std::string(600, 'g');
  IssuerContext ic{c, *accounts_, wallets};
  EXPECT_THROW(ProcessIssuerMessage(ic, FromWallet(kMsgGatewayUrlRequest, "x"), kWalletIp),
               EDatagramTooLong);
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

// Two purchases side by side, each its own conversation with the gateway under its own key:
// each lookup, debit and answer belongs to the conversation whose key it opens under, whatever
// the order in which they come.
TEST_F(IssuerTest, PurchasesSideBySideEachDebitTheirOwnCustomer) {
  const std::string second_hash = AddCustomer("Eva", "Malá", "333-444/0100", 900);
  const std::string first_key(24, '1'), second_key(24, '2');
  s.IssuerKeyring.ClearLive();
  Issuer(Wrapped(kMsgBankSessionKey, first_key, IssuerKeys().pub), kGatewayIp);
  Issuer(Wrapped(kMsgBankSessionKey, second_key, IssuerKeys().pub), kGatewayIp);
  auto from = [](int id, const std::string& text, const std::string& key) {
    return Sealed(id, text, IssuerKeys().pub, key);
  };
  Issuer(from(kMsgCustomerLookup, hash, first_key), kGatewayIp);
  Issuer(from(kMsgCustomerLookup, second_hash, second_key), kGatewayIp);
  Issuer(from(kMsgTransfer, "-300", second_key), kGatewayIp);
  Issuer(from(kMsgTransfer, "-100", first_key), kGatewayIp);
  EXPECT_EQ(CustomerBalance("111-222/0100"), 900);
  EXPECT_EQ(CustomerBalance("333-444/0100"), 600);
  // Each answer under its own conversation's key: 7, 7, 11, 11.
  ASSERT_EQ(sender.sent.size(), 4u);
  EXPECT_EQ(OpenSent(sender.sent[0], first_key, GatewayKeys()), "111-222/0100");
  EXPECT_EQ(OpenSent(sender.sent[1], second_key, GatewayKeys()), "333-444/0100");
  EXPECT_EQ(OpenSent(sender.sent[2], second_key, GatewayKeys()), "300");
  EXPECT_EQ(OpenSent(sender.sent[3], first_key, GatewayKeys()), "100");
  // The payment records name each purchase's own customer.
  ASSERT_EQ(accounts_->PaymentsByHash(hash).size(), 1u);
  EXPECT_EQ(accounts_->PaymentsByHash(hash)[0].Suma, 100);
  ASSERT_EQ(accounts_->PaymentsByHash(second_hash).size(), 1u);
  EXPECT_EQ(accounts_->PaymentsByHash(second_hash)[0].Suma, 300);
  // One purchase's end leaves the other's conversation open (the newest ended first, so the
  // keyring looks past the one it lets go).
  Issuer(from(kMsgPurchaseDone, "   done", second_key), kGatewayIp);
  EXPECT_EQ(s.IssuerKeyring.FindLive(second_key), nullptr);
  EXPECT_NE(s.IssuerKeyring.FindLive(first_key), nullptr);
  Issuer(from(kMsgPurchaseDone, "   done", first_key), kGatewayIp);
  EXPECT_TRUE(s.IssuerKeyring.Live().empty());
}

}  // namespace
}  // namespace ostrel::testing
