// Money safety over loopback with the real server: a purchase completes only on a debit the
// Issuer has confirmed, refused or failed steps never create or lose money, repeats change
// nothing, and every notice still arrives.
#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Marie", "Černá", "5555010101", "kočka", "410-000/0800", 5000};
const Customer kPoorCustomer{"Josef", "Šetrný", "6603030303", "pes", "420-000/0800", 100};
const Merchant kMerchant{"Obuv Ústí", "11223344", "CZ11223344", "430-000/0300", 1000};
const Merchant kStrangeShop{"Neznámý obchod", "0", "CZ0", "", 0};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MoneySafety : public ::testing::Test {
 protected:
  explicit MoneySafety(ServerSetup setup = {}) : server_(std::move(setup)) {}

  void SetUp() override {
    server_.Add(kCustomer);
    server_.Add(kPoorCustomer);
    server_.Add(kMerchant);
    server_.Start();
    wallet_ = std::make_unique<TestParty>(TestAddress(1), server_.Ports().wallet, 3);
    shop_ = std::make_unique<TestParty>(TestAddress(1), server_.Ports().shop, 4);
    purchase_ = std::make_unique<TestPurchase>(server_, *wallet_, *shop_);
  }

  // Introduces both parties and sends 79 and 3.
  void Start(const Customer& c, const Merchant& m, const std::string& amount) {
    ASSERT_TRUE(purchase_->Introduce());
    purchase_->SendTransferRequest(c.Hash(), m.Hash());
    purchase_->SendAmount(amount);
  }

  // A fresh enquiry, handled after everything already queued, so all that a purchase set
  // off has been handled (and logged) once it is answered.
  void Settle(std::size_t from) {
    wallet_->SendPlain(TestAddress(1), server_.Ports().issuer, wallet_->PublicKey(), 99);
    for (;;) {
      const auto in = wallet_->Receive();
      ASSERT_TRUE(in) << "no answer to the closing enquiry";
      if (in->id == 98) break;
      EXPECT_NE(in->id, 20) << "a success notice reached the customer";
    }
    ASSERT_GE(server_.WaitPane(Role::kIssuer, "   ID zprávy: 99", from), 0);
  }

  // What no side may ever see of a purchase that did not complete.
  void ExpectNoSuccessAnywhere(std::size_t from) {
    for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
      EXPECT_FALSE(Contains(server_.Pane(role, from), "   Nákup byl úspěšně proveden...")) << RolePrefix(role);
    }
    while (auto in = wallet_->Poll()) EXPECT_NE(in->id, 20);
    while (auto in = shop_->Poll()) EXPECT_NE(in->id, 20);
  }

  BankServer server_;
  std::unique_ptr<TestParty> wallet_, shop_;
  std::unique_ptr<TestPurchase> purchase_;
};

TEST_F(MoneySafety, RefusedDebitMovesNoMoneyAndAnnouncesNoSuccess) {
  const std::size_t mark = server_.Mark();
  Start(kPoorCustomer, kMerchant, "250");
  const std::string refusal = "*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!"_cp;
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, refusal);
  }
  // The Acquirer's conversation, opened before the refusal came, is answered with nothing.
  ASSERT_GE(server_.WaitPaneSequence(
                Role::kGateway, {"   ID zprávy: 97", "   Zpráva patří k odmítnutému nákupu, nic se neposílá."}, mark),
            0);
  Settle(mark);
  ExpectNoSuccessAnywhere(mark);
  EXPECT_EQ(server_.CustomerBalance(kPoorCustomer.c_konta), 100);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
  EXPECT_TRUE(server_.Payments().empty());
}

TEST_F(MoneySafety, UnknownMerchantGetsTheDebitReversed) {
  const std::size_t mark = server_.Mark();
  Start(kCustomer, kStrangeShop, "250");
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, "*** Chyba: Obchodník NEEXISTUJE !!!"_cp);
  }
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Peníze byly vráceny na účet zákazníka: 250 Kč", mark), 0);
  Settle(mark);
  ExpectNoSuccessAnywhere(mark);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);

  // The customer sees the debit and its reversal.
  wallet_.reset();
  shop_.reset();
  const auto listing = server_.Peer({"payments", "--jmeno", kCustomer.jmeno, "--prijmeni", kCustomer.prijmeni, "--rc",
                                     kCustomer.rc, "--heslo", kCustomer.heslo});
  ASSERT_EQ(listing.status, 0) << listing.out << listing.err;
  EXPECT_NE(listing.out.find("      250 Kč  "), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("     -250 Kč  "), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("payments: 2 listed"), std::string::npos) << listing.out;
}

// The test stands in for the Payment gateway, on an address of its own that the server's
// settings name as the gateway's, so the banks' answers come to it. It holds the gateway's key
// pair from those settings, as the real gateway on another host would, and proves each
// session key it gives a bank.
class FakeGateway {
 public:
  static const std::string& Address() { return TestAddress(5); }

  explicit FakeGateway(const BankServer& server) : server_(server), party_(Address(), server.Ports().gateway, 2) {}

  // 95 to the bank, its public key back (98 or 97), then the session key (87).
  bool Open(Role bank) {
    const int port = Port(bank);
    party_.SendPlain(TestAddress(1), port, party_.PublicKey(), 95);
    const auto key = party_.ReceiveId(bank == Role::kIssuer ? 98 : 97);
    if (!key) return false;
    Keys& k = keys_[bank == Role::kIssuer];
    k.bank_key = OpenPlainPacket(key->packet);
    k.session.assign(MakeSessionKey(24).view());
    party_.SendWrapped(TestAddress(1), port, k.session, k.bank_key, 87);
    party_.SendKeyProof(TestAddress(1), port, k.session, k.bank_key, bank == Role::kIssuer ? 'I' : 'A');
    return true;
  }

  // The sealed packet Text as ID to the bank; kept for a resend.
  std::string Packet(Role bank, int id, const std::string& text) const {
    const Keys& k = keys_[bank == Role::kIssuer];
    return MakeSealedPacket(text, id, k.bank_key, k.session);
  }
  void SendPacket(Role bank, const std::string& packet) { party_.Send(TestAddress(1), Port(bank), packet); }
  void Send(Role bank, int id, const std::string& text) { SendPacket(bank, Packet(bank, id, text)); }

  // The next answer from the bank, opened; nothing within the wait.
  std::optional<std::pair<int, std::string>> Answer(Role bank, std::chrono::milliseconds timeout = kWait) {
    const auto in = party_.Receive(timeout);
    if (!in) return std::nullopt;
    return std::make_pair(in->id, party_.Open(*in, keys_[bank == Role::kIssuer].session));
  }

 private:
  struct Keys {
    std::string bank_key, session;
  };
  int Port(Role bank) const { return bank == Role::kIssuer ? server_.Ports().issuer : server_.Ports().acquirer; }

  const BankServer& server_;
  TestParty party_;
  Keys keys_[2];  // [0] Acquirer, [1] Issuer
};

ServerSetup WithFakeGateway() {
  ServerSetup setup;
  setup.gateway_address = FakeGateway::Address();
  setup.gateway_on = false;
  return setup;
}

class BanksBehindAFakeGateway : public ::testing::Test {
 protected:
  BanksBehindAFakeGateway() : server_(WithFakeGateway()) {}
  void SetUp() override {
    server_.Add(kCustomer);
    server_.Add(kMerchant);
    server_.Start();
    gateway_ = std::make_unique<FakeGateway>(server_);
  }

  // The customer's lookup (5): the Issuer answers 7 with the account number.
  void LookUpCustomer() {
    ASSERT_TRUE(gateway_->Open(Role::kIssuer));
    gateway_->Send(Role::kIssuer, 5, kCustomer.Hash());
    const auto account = gateway_->Answer(Role::kIssuer);
    ASSERT_TRUE(account);
    ASSERT_EQ(account->first, 7);
    ASSERT_EQ(account->second, kCustomer.c_konta);
  }

  BankServer server_;
  std::unique_ptr<FakeGateway> gateway_;
};

TEST_F(BanksBehindAFakeGateway, ReversalWithNothingToReverseChangesNothing) {
  LookUpCustomer();
  const std::size_t mark = server_.Mark();
  gateway_->Send(Role::kIssuer, 8, "250");
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Není co vrátit, nic se nemění.", mark), 0);
  // The gateway hears that nothing stood under its key, so it stops sending the reversal.
  const auto answer = gateway_->Answer(Role::kIssuer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, 14);
  EXPECT_EQ(answer->second, "0");
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_TRUE(server_.Payments().empty());
}

TEST_F(BanksBehindAFakeGateway, ReversalUndoesTheDebitOnce) {
  LookUpCustomer();
  gateway_->Send(Role::kIssuer, 8, "-300");
  const auto applied = gateway_->Answer(Role::kIssuer);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->first, 11);
  EXPECT_EQ(applied->second, "300");
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4700);

  // A reversal of another amount than the debit's is not this purchase's.
  std::size_t mark = server_.Mark();
  gateway_->Send(Role::kIssuer, 8, "200");
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Není co vrátit, nic se nemění.", mark), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4700);

  mark = server_.Mark();
  const std::string reversal = gateway_->Packet(Role::kIssuer, 8, "300");
  gateway_->SendPacket(Role::kIssuer, reversal);
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Peníze byly vráceny na účet zákazníka: 300 Kč", mark), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);

  // The same reversal again, as a datagram that came twice: nothing more is given back.
  mark = server_.Mark();
  gateway_->SendPacket(Role::kIssuer, reversal);
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   ID zprávy: 8", mark), 0);
  gateway_->Send(Role::kIssuer, 8, "250");  // a marker: handled after the repeat
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Částka    : 250 Kč", mark), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  const auto payments = server_.Payments();
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[0]["Suma"].Integer(), 300);
  EXPECT_EQ(payments[1]["Suma"].Integer(), -300);
}

TEST_F(BanksBehindAFakeGateway, CustomerRemovedBeforeTheDebitIsRefused) {
  LookUpCustomer();
  ASSERT_EQ(server_.Ostrel({"customer", "remove", "--c-konta", kCustomer.c_konta}).status, 0);
  const std::size_t mark = server_.Mark();
  gateway_->Send(Role::kIssuer, 8, "-250");
  const auto answer = gateway_->Answer(Role::kIssuer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, 23);
  EXPECT_EQ(answer->second, "*** Chyba: Zákazník NEEXISTUJE !!!"_cp);
  EXPECT_GE(server_.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", mark), 0);
  EXPECT_TRUE(server_.Payments().empty());
}

TEST_F(BanksBehindAFakeGateway, MerchantRemovedBeforeTheCreditIsRefused) {
  ASSERT_TRUE(gateway_->Open(Role::kAcquirer));
  gateway_->Send(Role::kAcquirer, 4, kMerchant.Hash());
  const auto account = gateway_->Answer(Role::kAcquirer);
  ASSERT_TRUE(account);
  ASSERT_EQ(account->first, 6);
  ASSERT_EQ(account->second, kMerchant.c_konta);
  ASSERT_EQ(server_.Ostrel({"merchant", "remove", "--c-konta", kMerchant.c_konta}).status, 0);

  const std::size_t mark = server_.Mark();
  gateway_->Send(Role::kAcquirer, 8, "250");
  const auto answer = gateway_->Answer(Role::kAcquirer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, 24);
  EXPECT_EQ(answer->second, "*** Chyba: Obchodník NEEXISTUJE !!!"_cp);
  EXPECT_GE(server_.WaitPane(Role::kAcquirer, "--- KONEC SPOJENÍ ---", mark), 0);
}

TEST_F(BanksBehindAFakeGateway, CreditBeyondTheBalanceRangeIsRefused) {
  ASSERT_TRUE(gateway_->Open(Role::kAcquirer));
  gateway_->Send(Role::kAcquirer, 4, kMerchant.Hash());
  ASSERT_TRUE(gateway_->Answer(Role::kAcquirer));
  // 1000 + 2147483000 is past the largest 32-bit balance.
  gateway_->Send(Role::kAcquirer, 8, "2147483000");
  const auto answer = gateway_->Answer(Role::kAcquirer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, 24);
  EXPECT_EQ(answer->second.compare(0, 3, "***"), 0) << Cp1250ToUtf8(answer->second);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
}

TEST_F(BanksBehindAFakeGateway, DebitThatIsNoWholeNumberIsRefused) {
  LookUpCustomer();
  for (const char* amount : {"-12x", "-99999999999"}) {
    SCOPED_TRACE(amount);
    gateway_->Send(Role::kIssuer, 8, amount);
    const auto answer = gateway_->Answer(Role::kIssuer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 23);
    EXPECT_EQ(answer->second.compare(0, 3, "***"), 0) << Cp1250ToUtf8(answer->second);
  }
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_TRUE(server_.Payments().empty());
}

TEST_F(BanksBehindAFakeGateway, RepeatedTransfersAreAppliedOnce) {
  LookUpCustomer();
  const std::string debit = gateway_->Packet(Role::kIssuer, 8, "-300");
  std::size_t mark = server_.Mark();
  gateway_->SendPacket(Role::kIssuer, debit);
  gateway_->SendPacket(Role::kIssuer, debit);
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Opakovaná zpráva, nic se nemění.", mark), 0);
  const auto applied = gateway_->Answer(Role::kIssuer);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->first, 11);
  EXPECT_FALSE(gateway_->Answer(Role::kIssuer, std::chrono::milliseconds(0))) << "a second word for one debit";
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4700);
  EXPECT_EQ(server_.Payments().size(), 1u);

  ASSERT_TRUE(gateway_->Open(Role::kAcquirer));
  gateway_->Send(Role::kAcquirer, 4, kMerchant.Hash());
  ASSERT_TRUE(gateway_->Answer(Role::kAcquirer));
  const std::string credit = gateway_->Packet(Role::kAcquirer, 8, "300");
  mark = server_.Mark();
  gateway_->SendPacket(Role::kAcquirer, credit);
  gateway_->SendPacket(Role::kAcquirer, credit);
  ASSERT_GE(server_.WaitPane(Role::kAcquirer, "   Opakovaná zpráva, nic se nemění.", mark), 0);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1300);
}

// The server is killed after the debit and the credit and started again on the same folder;
// the gateway goes on under the keys it has. The reversal still finds its debit, once, and
// the credit's datagram sent again is still known.
TEST_F(BanksBehindAFakeGateway, AfterACrashTheReversalAndTheRepeatsAreStillKnown) {
  LookUpCustomer();
  gateway_->Send(Role::kIssuer, 8, "-300");
  const auto applied = gateway_->Answer(Role::kIssuer);
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->first, 11);
  ASSERT_TRUE(gateway_->Open(Role::kAcquirer));
  gateway_->Send(Role::kAcquirer, 4, kMerchant.Hash());
  ASSERT_TRUE(gateway_->Answer(Role::kAcquirer));
  const std::string credit = gateway_->Packet(Role::kAcquirer, 8, "300");
  std::size_t mark = server_.Mark();
  gateway_->SendPacket(Role::kAcquirer, credit);
  // Nothing is logged after a credit: the repeat's line tells it was committed.
  gateway_->SendPacket(Role::kAcquirer, credit);
  ASSERT_GE(server_.WaitPane(Role::kAcquirer, "   Opakovaná zpráva, nic se nemění.", mark), 0);

  kill(server_.Process().Pid(), SIGKILL);
  server_.Stop();
  server_.Start();
  mark = server_.Mark();
  const std::string reversal = gateway_->Packet(Role::kIssuer, 8, "300");
  gateway_->SendPacket(Role::kIssuer, reversal);
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Peníze byly vráceny na účet zákazníka: 300 Kč", mark), 0);
  gateway_->SendPacket(Role::kIssuer, reversal);
  gateway_->SendPacket(Role::kAcquirer, credit);
  ASSERT_GE(server_.WaitPane(Role::kIssuer, "   Opakovaná zpráva, nic se nemění.", mark), 0);
  ASSERT_GE(server_.WaitPane(Role::kAcquirer, "   Opakovaná zpráva, nic se nemění.", mark), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1300);
  EXPECT_EQ(server_.Payments().size(), 2u);
}

TEST_F(BanksBehindAFakeGateway, ListingLongerThanADatagramBringsTheNewestLines) {
  LookUpCustomer();
  for (int amount = 1; amount <= 12; ++amount) {
    gateway_->Send(Role::kIssuer, 8, "-" + std::to_string(amount));
    const auto applied = gateway_->Answer(Role::kIssuer);
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->first, 11);
  }
  const std::size_t mark = server_.Mark();
  const auto listing = server_.Peer({"payments", "--customer-hash", kCustomer.Hash()});
  ASSERT_EQ(listing.status, 0) << listing.out << listing.err;
  // Ten lines of 56 characters fit a sealed datagram (585 characters of text); eleven do not.
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = listing.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(listing.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 11u) << listing.out;
  for (int i = 0; i < 10; ++i) {  // "   dd.mm.yyyy  hh.nn.ss  " then the amount in 12
    const std::string amount = std::to_string(i + 3) + " K\xE8";
    EXPECT_EQ(lines[static_cast<std::size_t>(i)].find(Cp1250ToUtf8(std::string(12 - amount.size(), ' ') + amount)), 25u)
        << lines[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(lines[10], "payments: 10 listed");
  EXPECT_GE(server_.WaitPane(Role::kIssuer, "   Výpis zkrácen na jeden datagram, vynechané starší platby: 2", mark),
            0);
}

// A stranger holding a copy of the gateway's own sealed debit and credit sends them from
// an address that is not the gateway's: the banks refuse them, with the sender named.
TEST_F(BanksBehindAFakeGateway, BankMessagesFromAStrangerChangeNothing) {
  TestParty stranger(TestAddress(9), server_.Ports().gateway, 7);
  const auto& p = server_.Ports();
  const std::string refused = "   Zpráva odmítnuta: odesílatel " + TestAddress(9) + " není adresa partnerské role.";
  std::size_t mark = server_.Mark();
  stranger.SendPlain(TestAddress(1), p.issuer, stranger.PublicKey(), 95);
  ASSERT_GE(server_.WaitPaneSequence(Role::kIssuer, {"   ID zprávy: 95", refused}, mark), 0);

  LookUpCustomer();
  ASSERT_TRUE(gateway_->Open(Role::kAcquirer));
  const std::string debit = gateway_->Packet(Role::kIssuer, 8, "-400");
  const std::string credit = gateway_->Packet(Role::kAcquirer, 8, "400");
  mark = server_.Mark();
  stranger.Send(TestAddress(1), p.issuer, debit);
  stranger.Send(TestAddress(1), p.acquirer, credit);
  ASSERT_GE(server_.WaitPaneSequence(Role::kIssuer, {"   ID zprávy: 8", refused}, mark), 0);
  ASSERT_GE(server_.WaitPaneSequence(Role::kAcquirer, {"   ID zprávy: 8", refused}, mark), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
  EXPECT_TRUE(server_.Payments().empty());
  EXPECT_FALSE(stranger.Poll());

  // The gateway's own debit is no repeat of the refused copy.
  gateway_->SendPacket(Role::kIssuer, debit);
  const auto applied = gateway_->Answer(Role::kIssuer);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->first, 11);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4600);
}

// Two payments of one customer within one second share HASH, Datum and Cas; each still gets
// its own merchant's account number.
TEST_F(MoneySafety, TwoPurchasesWithinOneSecondEachGetTheirOwnMerchantAccount) {
  const Merchant second{"Druhý obchod", "99887766", "CZ99887766", "440-000/0300", 0};
  server_.Add(second);
  // Begin early in a second, so both purchases (tens of milliseconds each) fall within it.
  while (std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count() % 1000 > 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const Merchant* merchant : {&kMerchant, &second}) {
    const std::size_t mark = server_.Mark();
    Start(kCustomer, *merchant, "100");
    ASSERT_TRUE(purchase_->AwaitOutcome(*shop_));
    ASSERT_TRUE(purchase_->AwaitOutcome(*wallet_));
    ASSERT_GE(server_.WaitPaneSequence(Role::kIssuer, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"},
                                       mark),
              0);
  }
  const auto payments = server_.Payments();
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[0]["C_Konta"].Text(), kMerchant.c_konta);
  EXPECT_EQ(payments[1]["C_Konta"].Text(), second.c_konta);
  EXPECT_EQ(payments[0]["HASH"].Text(), kCustomer.Hash());
  EXPECT_EQ(payments[1]["HASH"].Text(), kCustomer.Hash());
  if (payments[0]["Cas"].Text() != payments[1]["Cas"].Text()) {
    std::cerr << "note: the two payments fell in different seconds\n";
  }
}

TEST_F(MoneySafety, RepeatedAmountOpensOnePurchase) {
  const std::size_t mark = server_.Mark();
  Start(kCustomer, kMerchant, "250");
  purchase_->Resend(purchase_->AmountPacket());
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 20);
  }
  ASSERT_GE(server_.WaitPaneSequence(Role::kGateway, {"   ID zprávy: 3", "   Opakovaná zpráva, nic se nemění."}, mark),
            0);
  ASSERT_GE(server_.WaitPaneSequence(Role::kIssuer, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"}, mark),
            0);
  Settle(mark);
  while (auto in = shop_->Poll()) EXPECT_NE(in->id, 20) << "a second purchase was completed";
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1250);
  EXPECT_EQ(server_.Payments().size(), 1u);
}

TEST_F(MoneySafety, AmountsThatAreNoWholePositiveNumberOpenNoPurchase) {
  // The test's own parties: ostrel-peer refuses such amounts before it sends them.
  for (const char* amount : {"0", "-5", "12x", "2147483648", "+5", ""}) {
    SCOPED_TRACE(std::string("amount '") + amount + "'");
    const std::size_t mark = server_.Mark();
    TestPurchase purchase(server_, *wallet_, *shop_);
    ASSERT_TRUE(purchase.Introduce());
    purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    purchase.SendAmount(amount);
    const auto outcome = purchase.AwaitOutcome(*shop_);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, "*** Chyba: Neplatná částka !!!"_cp);
    ASSERT_GE(server_.WaitPaneSequence(Role::kGateway, {"*** Chyba: Neplatná částka !!!", "--- KONEC SPOJENÍ ---"},
                                       mark),
              0);
    EXPECT_TRUE(server_.Pane(Role::kIssuer, mark).empty()) << "the Issuer was asked";
  }
  // The largest amount is a purchase like any other.
  wallet_.reset();
  shop_.reset();
  const auto result = server_.Peer({"purchase", "--amount", "2147483647", "--customer-hash", kCustomer.Hash(),
                                    "--merchant-hash", kMerchant.Hash()});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.out, "refused: *** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!\n");
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 5000);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
  EXPECT_TRUE(server_.Payments().empty());
}

// The test stands in for the Acquirer, on an address of its own, so it can deliver the
// Acquirer's answers twice.
ServerSetup WithFakeAcquirer() {
  ServerSetup setup;
  setup.acquirer_address = TestAddress(6);
  setup.acquirer_on = false;
  return setup;
}

class GatewayWithAFakeAcquirer : public MoneySafety {
 protected:
  GatewayWithAFakeAcquirer() : MoneySafety(WithFakeAcquirer()) {}
};

TEST_F(GatewayWithAFakeAcquirer, RepeatedAcquirerAnswersChangeNothing) {
  TestParty acquirer(TestAddress(6), server_.Ports().acquirer, 1);  // the Acquirer's pair from the settings
  const int gw = server_.Ports().gateway;
  const std::size_t mark = server_.Mark();
  Start(kCustomer, kMerchant, "250");

  const auto opening = acquirer.ReceiveId(95);
  ASSERT_TRUE(opening);
  const std::string gateway_key = OpenPlainPacket(opening->packet);
  const std::string key_answer = MakePlainPacket(acquirer.PublicKey(), 97);
  acquirer.Send(TestAddress(1), gw, key_answer);
  const auto wrapped = acquirer.ReceiveId(87);
  ASSERT_TRUE(wrapped);
  const std::string session = OpenWrappedPacket(wrapped->packet, acquirer.PublicKey(), acquirer.PrivateKey());
  const auto lookup = acquirer.ReceiveId(4);
  ASSERT_TRUE(lookup);
  EXPECT_EQ(acquirer.Open(*lookup, session), kMerchant.Hash());

  // 97 again: no second session key.
  acquirer.Send(TestAddress(1), gw, key_answer);
  ASSERT_GE(server_.WaitPaneSequence(Role::kGateway, {"   ID zprávy: 97", "   ID zprávy: 97",
                                                      "   Opakovaná zpráva, nic se nemění."},
                                     mark),
            0);

  const std::string account = MakeSealedPacket(kMerchant.c_konta, 6, gateway_key, session);
  acquirer.Send(TestAddress(1), gw, account);
  const auto credit = acquirer.ReceiveId(8);
  ASSERT_TRUE(credit);
  EXPECT_EQ(acquirer.Open(*credit, session), "250");
  ASSERT_TRUE(acquirer.ReceiveId(20));
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 20);
  }

  // 6 again: no second credit, no second completion.
  const std::size_t again = server_.Mark();
  acquirer.Send(TestAddress(1), gw, account);
  ASSERT_GE(server_.WaitPaneSequence(Role::kGateway, {"   ID zprávy: 6", "   Opakovaná zpráva, nic se nemění."}, again),
            0);
  Settle(again);
  while (auto in = acquirer.Poll()) ADD_FAILURE() << "the fake Acquirer got message " << in->id;
  while (auto in = shop_->Poll()) EXPECT_NE(in->id, 20);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server_.Payments().size(), 1u);
}

// A stranger's 97 would put its own key in the Acquirer's place; the gateway refuses it and
// goes on with the Acquirer's own.
TEST_F(GatewayWithAFakeAcquirer, AcquirersKeyFromAStrangerIsRefused) {
  TestParty acquirer(TestAddress(6), server_.Ports().acquirer, 1);  // the Acquirer's pair from the settings
  TestParty stranger(TestAddress(9), server_.Ports().acquirer, 7);
  const int gw = server_.Ports().gateway;
  Start(kCustomer, kMerchant, "250");
  const auto opening = acquirer.ReceiveId(95);
  ASSERT_TRUE(opening);
  const std::size_t mark = server_.Mark();
  stranger.SendPlain(TestAddress(1), gw, stranger.PublicKey(), 97);
  ASSERT_GE(server_.WaitPaneSequence(
                Role::kGateway,
                {"   ID zprávy: 97", "   Zpráva odmítnuta: odesílatel " + TestAddress(9) +
                                         " není adresa partnerské role."},
                mark),
            0);
  acquirer.SendPlain(TestAddress(1), gw, acquirer.PublicKey(), 97);
  const auto wrapped = acquirer.ReceiveId(87);
  ASSERT_TRUE(wrapped);
  const std::string session = OpenWrappedPacket(wrapped->packet, acquirer.PublicKey(), acquirer.PrivateKey());
  EXPECT_EQ(session.size(), 24u) << "the session key was not wrapped for the Acquirer's own key";
  const auto lookup = acquirer.ReceiveId(4);
  ASSERT_TRUE(lookup);
  EXPECT_EQ(acquirer.Open(*lookup, session), kMerchant.Hash());
  EXPECT_FALSE(stranger.Poll());
}

// The test stands in for the Issuer and never confirms the debit: the gateway gives up after
// its wait, reverses, tells the others and never credits the merchant.
ServerSetup WithFakeIssuer() {
  ServerSetup setup;
  setup.issuer_address = TestAddress(8);
  setup.issuer_on = false;
  setup.debit_timeout_ms = 300;
  return setup;
}

class GatewayWithAFakeIssuer : public MoneySafety {
 protected:
  GatewayWithAFakeIssuer() : MoneySafety(WithFakeIssuer()) {}
};

TEST_F(GatewayWithAFakeIssuer, UnconfirmedDebitIsReversedAfterTheWait) {
  TestParty issuer(TestAddress(8), server_.Ports().issuer, 0);  // the Issuer's pair from the settings
  const int gw = server_.Ports().gateway;
  Start(kCustomer, kMerchant, "250");

  const auto opening = issuer.ReceiveId(95);
  ASSERT_TRUE(opening);
  const std::string gateway_key = OpenPlainPacket(opening->packet);
  issuer.SendPlain(TestAddress(1), gw, issuer.PublicKey(), 98);
  const auto wrapped = issuer.ReceiveId(87);
  ASSERT_TRUE(wrapped);
  const std::string session = OpenWrappedPacket(wrapped->packet, issuer.PublicKey(), issuer.PrivateKey());
  const auto lookup = issuer.ReceiveId(5);
  ASSERT_TRUE(lookup);
  EXPECT_EQ(issuer.Open(*lookup, session), kCustomer.Hash());
  issuer.SendSealed(TestAddress(1), gw, kCustomer.c_konta, 7, gateway_key, session);
  const auto debit = issuer.ReceiveId(8);
  ASSERT_TRUE(debit);
  EXPECT_EQ(issuer.Open(*debit, session), "-250");

  // No 11: after the wait the gateway sends the amount back and tells the others.
  const auto reversal = issuer.ReceiveId(8);
  ASSERT_TRUE(reversal) << "no reversal after the wait";
  EXPECT_EQ(issuer.Open(*reversal, session), "250");
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, "*** Chyba: Banka zákazníka nepotvrdila odepsání peněz !!!"_cp);
  }

  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1000);
  ExpectNoSuccessAnywhere(0);

  // The debit may have overtaken the reversal: a late 11, after the purchase has ended and the
  // process's keys were cleared, must bring the reversal again, under the key of that debit.
  issuer.SendSealed(TestAddress(1), gw, "250", 11, gateway_key, session);
  const auto again = issuer.ReceiveId(8);
  ASSERT_TRUE(again) << "no second reversal for a late confirmation";
  EXPECT_EQ(issuer.Open(*again, session), "250");
}

}  // namespace
}  // namespace ostrel::e2e
