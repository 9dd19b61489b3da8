// End to end over loopback UDP: the real server and the real ostrel-peer, the customer's
// enquiries, a whole purchase, and the refusals of the Issuer, the Acquirer and the gateway.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

// The first two customers and the first merchant are entered by SetUp. kStranger and kStrangeShop
// never are, which makes them the unknown parties of the refusals. The texts here are UTF-8.
const Customer kCustomer{"Jana", "Nováková", "8255121234", "tajné heslo", "111-222/0800", 5000};
// The balance of 100 serves two refusals: an amount above it (250) and one equal to it.
const Customer kPoorCustomer{"Petr", "Malý", "7001019999", "x", "333-444/0800", 100};
const Merchant kMerchant{"Knihy Říčany s.r.o.", "12345678", "CZ12345678", "555-666/0300", 1000};
const Customer kStranger{"Nikdo", "Neznámý", "0000000000", "", "", 0};
const Merchant kStrangeShop{"Nikde", "0", "CZ0", "", 0};

// Takes the first list by value, so calls can be nested and the constants passed in stay
// unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Splits at LF only, so a CR before it stays on the line. A closing LF adds no empty line: two
// payments and the total line give three entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The cp1250 listing line padding: "%12s  %15s" counts code page 1250 bytes.
std::string PadLeft(const std::string& cp1250, std::size_t width) {
  // For example, 250 Kč is 6 bytes in code page 1250 and gets 6 spaces at width 12. In UTF-8 the č
  // takes two bytes, and the padding would come out one short. A longer text is returned uncut.
  return cp1250.size() >= width ? cp1250 : std::string(width - cp1250.size(), ' ') + cp1250;
}

// GoogleTest makes a new fixture for each test, so each has its own BankServer and starts from the
// balances entered in SetUp.
class AccountsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add(kCustomer);
    server_.Add(kPoorCustomer);
    server_.Add(kMerchant);
    server_.Start();
  }

  CommandResult Purchase(const Customer& c, const Merchant& m, const std::string& amount) {
    return server_.Peer(Concat(Concat({"purchase", "--amount", amount}, BankServer::PeerArgs(c)),
                               BankServer::PeerArgs(m)));
  }

  // Waits until both banks have logged the end of their part of a purchase.
  void AwaitBanksDone(std::size_t from) {
    // from must be a mark taken before the purchase, or the end line of an earlier connection
    // would satisfy the wait. A negative result means the line did not come; the ASSERT then
    // leaves this helper only, not the test.
    ASSERT_GE(server_.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", from), 0);
    ASSERT_GE(server_.WaitPane(Role::kAcquirer, "--- KONEC SPOJENÍ ---", from), 0);
  }

  BankServer server_;
};

TEST_F(AccountsE2E, BalanceEnquiryAnswersWithTheAccountsBalance) {
  // Marked before the request goes out, so the wait below sees only lines logged for this enquiry.
  const std::size_t mark = server_.Mark();
  const auto result = server_.Peer(Concat({"balance"}, BankServer::PeerArgs(kCustomer)));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "balance: 5000 Kč\n");

  std::string missing;
  EXPECT_GE(server_.WaitPaneSequence(Role::kIssuer,
                                     {"   ID zprávy: 1", "   Žádost o informace o stavu účtu zákazníka.",
                                      "   HASH kód zákazníka:", "   " + ShownHash(kCustomer.Hash()),
                                      "   Jméno zákazníka: Jana Nováková", "   Číslo konta    : 111-222/0800"},
                                     mark, &missing),
            0)
      << missing;
}

TEST_F(AccountsE2E, UnknownCustomerIsRefusedWithTheIssuersText) {
  const std::size_t mark = server_.Mark();
  const auto result = server_.Peer(Concat({"balance"}, BankServer::PeerArgs(kStranger)));
  // A refusal gives exit status 1, with its reason on the standard output.
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.out, "refused: *** Chyba: Tento zákazník NEEXISTUJE !!!\n");
  EXPECT_GE(server_.WaitPaneSequence(Role::kIssuer, {"   Tento zákazník NEEXISTUJE !!!", "--- KONEC SPOJENÍ ---"},
                                     mark),
            0);
}

TEST_F(AccountsE2E, GatewayAddressForTheCustomerAndTheMerchant) {
  const auto customer = server_.Peer(Concat({"gateway-address"}, BankServer::PeerArgs(kCustomer)));
  EXPECT_EQ(customer.status, 0) << customer.out << customer.err;
  EXPECT_EQ(customer.out, "gateway address: " + TestAddress(1) + "\n");

  const std::size_t mark = server_.Mark();
  // Asked without any account arguments. The Acquirer's pane shows the request, so that is the
  // bank that answers the merchant's side.
  const auto merchant = server_.Peer({"gateway-address", "--as", "merchant"});
  EXPECT_EQ(merchant.status, 0) << merchant.out << merchant.err;
  EXPECT_EQ(merchant.out, "gateway address: " + TestAddress(1) + "\n");
  EXPECT_GE(server_.WaitPane(Role::kAcquirer, "   Žádost o URL platební brány.", mark), 0);
}

TEST_F(AccountsE2E, PurchaseMovesTheMoneyAndListsThePayment) {
  const std::size_t mark = server_.Mark();
  const auto result = Purchase(kCustomer, kMerchant, "250");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "merchant notified: 250 Kč\ncustomer notified: 250 Kč\npurchase done: 250 Kč\n");
  // The peer can be done before the banks have finished their part, so the tables are read only
  // after both end lines.
  AwaitBanksDone(mark);

  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1250);
  const auto payments = server_.Payments();
  ASSERT_EQ(payments.size(), 1u);
  // The one payment record ties the two sides together: the payer by the hash, the payee by the
  // account number.
  EXPECT_EQ(payments[0]["HASH"].Text(), kCustomer.Hash());
  EXPECT_EQ(payments[0]["Suma"].Integer(), 250);
  EXPECT_EQ(payments[0]["C_Konta"].Text(), kMerchant.c_konta);

  std::string missing;
  // The lines must come in this order, so the gateway reports the debit from the customer before
  // the credit to the merchant.
  EXPECT_GE(server_.WaitPaneSequence(
                Role::kGateway,
                {"   Žádost o převod peněz z účtu zákazníka na účet obchodníka.", "   HASH kód obchodníka:",
                 "   " + ShownHash(kMerchant.Hash()), "   HASH kód zákazníka:",
                 "   " + ShownHash(kCustomer.Hash()),
                 "   Částka k převedení: 250 Kč", "   Peníze byly převedeny z účtu zákazníka: " + kCustomer.c_konta,
                 "   Peníze byly převedeny na účet obchodníka: " + kMerchant.c_konta,
                 "   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"},
                mark, &missing),
            0)
      << missing;
  EXPECT_GE(server_.WaitPaneSequence(Role::kAcquirer, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"},
                                     mark),
            0);

  // The listing: "   dd.mm.yyyy  hh.nn.ss  " then "%12s  %15s" of the amount with " Kč" and
  // the merchant's account number, widths in code page 1250 bytes, each line ending CR LF.
  const auto listing = server_.Peer(Concat({"payments"}, BankServer::PeerArgs(kCustomer)));
  ASSERT_EQ(listing.status, 0) << listing.out << listing.err;
  // Padded as code page 1250 bytes first and converted afterwards, because the peer prints UTF-8.
  // The account number has only digits, a dash and a slash, so it can go into the pattern
  // unescaped.
  const std::string tail = Cp1250ToUtf8(PadLeft("250 K\xE8", 12) + "  " + PadLeft(kMerchant.c_konta, 15));
  const std::regex line("   [0-3][0-9]\\.[01][0-9]\\.20[0-9][0-9]  [0-2][0-9]\\.[0-5][0-9]\\.[0-5][0-9]  " + tail +
                        "\r\npayments: 1 listed\n");
  // regex_match needs the whole output to fit, so a second payment line or any other text would
  // fail here.
  EXPECT_TRUE(std::regex_match(listing.out, line)) << listing.out;

  // A customer without payments gets an empty listing.
  const auto none = server_.Peer(Concat({"payments"}, BankServer::PeerArgs(kPoorCustomer)));
  EXPECT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_EQ(none.out, "payments: 0 listed\n");
}

TEST_F(AccountsE2E, SigtermEndsTheServerAndKeepsWhatWasCommitted) {
  const std::size_t mark = server_.Mark();
  ASSERT_EQ(Purchase(kCustomer, kMerchant, "700").status, 0);
  // Both banks must be done before the stop, otherwise the signal could arrive in the middle of
  // the transfer.
  AwaitBanksDone(mark);
  EXPECT_EQ(server_.Stop(), 0);
  EXPECT_NE(server_.Process().Err().find("ostrel: stopped"), std::string::npos) << server_.Process().Err();

  // Nothing is entered again after the restart, so 4300 (5000 - 700) and 1700 (1000 + 700) can
  // only come from what the first run stored.
  server_.Start();
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4300);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1700);
  const auto balance = server_.Peer(Concat({"balance"}, BankServer::PeerArgs(kCustomer)));
  EXPECT_EQ(balance.out, "balance: 4300 Kč\n") << balance.err;
}

TEST_F(AccountsE2E, ListingHasOneLinePerPaymentInTableOrder) {
  for (const char* amount : {"100", "2000"}) {
    // A new mark for each round; with a single one, the second wait would be met by the first
    // purchase's end lines.
    const std::size_t mark = server_.Mark();
    const auto result = Purchase(kCustomer, kMerchant, amount);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    AwaitBanksDone(mark);
  }
  const auto listing = server_.Peer(Concat({"payments"}, BankServer::PeerArgs(kCustomer)));
  ASSERT_EQ(listing.status, 0) << listing.out;
  const auto lines = Lines(listing.out);
  ASSERT_EQ(lines.size(), 3u) << listing.out;
  // Only the amount column is looked for, since the time before it varies. The padding is part of
  // the search, so a longer number ending in 100 would not match.
  EXPECT_NE(lines[0].find(Cp1250ToUtf8(PadLeft("100 K\xE8", 12))), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(Cp1250ToUtf8(PadLeft("2000 K\xE8", 12))), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "payments: 2 listed");
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 2900);
}

// Holds pointers to the constants above, which outlive every test, so a case copies no account
// data.
struct Refusal {
  const char* name;
  const Customer* customer;
  const Merchant* merchant;
  const char* amount;
  const char* text;  // what the peer is told
};

// GoogleTest finds this by argument lookup and shows the case's name; without it a failure would
// print the struct as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// AccountsE2E is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class RefusedPurchase : public AccountsE2E, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedPurchase, EndsWithTheBanksErrorText) {
  const Refusal& r = GetParam();
  const std::size_t mark = server_.Mark();
  const auto result = Purchase(*r.customer, *r.merchant, r.amount);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.out, std::string("refused: ") + r.text + "\n");
  // The same text must stand in the gateway's pane, so the peer's message is checked against what
  // the gateway logged.
  EXPECT_GE(server_.WaitPane(Role::kGateway, r.text, mark), 0);
}

// The prefix is left empty, and the lambda names each test after its case, so the names must be
// unique and made of letters and digits. The last case shows that a balance of 100 doesn't cover a
// payment of 100: the balance must be greater than the amount.
INSTANTIATE_TEST_SUITE_P(
    , RefusedPurchase,
    ::testing::Values(
        Refusal{"UnknownCustomer", &kStranger, &kMerchant, "250", "*** Chyba: Zákazník NEEXISTUJE !!!"},
        Refusal{"UnknownMerchant", &kCustomer, &kStrangeShop, "250", "*** Chyba: Obchodník NEEXISTUJE !!!"},
        Refusal{"LowBalance", &kPoorCustomer, &kMerchant, "250",
                "*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!"},
        Refusal{"BalanceEqualToTheAmount", &kPoorCustomer, &kMerchant, "100",
                "*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountsE2E, UnknownCustomersPurchaseMovesNothing) {
  const std::size_t mark = server_.Mark();
  const auto result = Purchase(kStranger, kMerchant, "250");
  EXPECT_EQ(result.status, 1) << result.out;
  // The balances are read after the Issuer's end line, so a late debit could not slip past the
  // checks.
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", mark), 0);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_TRUE(server_.Payments().empty());
}

// A digest that does not match (sealed for another key than the recipient's): the role
// logs the mismatch text and the end line and sends the text back to the customer.
TEST_F(AccountsE2E, DigestMismatchIsAnsweredWithTheMismatchText) {
  const auto& p = server_.Ports();
  TestParty wallet(TestAddress(1), p.wallet, 3);
  // The key exchange by hand: the wallet sends its public key as message 99, gets the Issuer's as
  // 98, and returns a session key wrapped for the Issuer as 89.
  wallet.SendPlain(TestAddress(1), p.issuer, wallet.PublicKey(), 99);
  const auto key = wallet.ReceiveId(98);
  ASSERT_TRUE(key);
  const std::string issuer_key = OpenPlainPacket(key->packet);
  const std::string session(MakeSessionKey(24).view());
  wallet.SendWrapped(TestAddress(1), p.issuer, session, issuer_key, 89);

  const std::size_t mark = server_.Mark();
  // Sealed with the right session key but for the wallet's own public key in place of issuer_key,
  // so the Issuer can open the message and only the digest fails.
  wallet.SendSealed(TestAddress(1), p.issuer, Utf8ToCp1250(kCustomer.Hash()), 1, wallet.PublicKey(), session);
  const auto answer = wallet.ReceiveId(23);
  ASSERT_TRUE(answer);
  EXPECT_EQ(wallet.Open(*answer, session), DigestMismatchText());
  // The text travels in code page 1250 while the panes are compared in UTF-8, so it is converted
  // for the search.
  const std::string mismatch = Cp1250ToUtf8(DigestMismatchText());
  const int at = server_.WaitPane(Role::kIssuer, mismatch, mark);
  ASSERT_GE(at, 0);
  // Searches from where the mismatch was found, so the end line has to come after it.
  EXPECT_GE(server_.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", static_cast<std::size_t>(at)), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
}

TEST_F(AccountsE2E, DigestMismatchInTheAmountIsPassedBackToTheMerchant) {
  const auto& p = server_.Ports();
  TestParty wallet(TestAddress(1), p.wallet, 3);
  TestParty shop(TestAddress(1), p.shop, 4);
  TestPurchase purchase(server_, wallet, shop);
  ASSERT_TRUE(purchase.Introduce());
  // The customer's half is sent correctly, which leaves the merchant's amount as the only thing
  // wrong in this purchase.
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  const std::size_t mark = server_.Mark();
  // The amount sealed for the shop's own key: the gateway's digest check fails.
  shop.SendSealed(TestAddress(1), p.gateway, "250", 3, shop.PublicKey(), purchase.MerchantSession());
  const auto outcome = purchase.AwaitOutcome(shop);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->first, 25);
  EXPECT_EQ(outcome->second, DigestMismatchText());
  EXPECT_GE(server_.WaitPane(Role::kGateway, Cp1250ToUtf8(DigestMismatchText()), mark), 0);
  // The amount must not appear in the gateway's log: a value whose digest fails is refused before
  // it is shown as the sum to transfer. The wait above makes sure the mismatch is already logged
  // when the pane is read.
  EXPECT_FALSE(Contains(server_.Pane(Role::kGateway, mark), "   Částka k převedení: 250 Kč"));
}

}  // namespace
}  // namespace ostrel::e2e
