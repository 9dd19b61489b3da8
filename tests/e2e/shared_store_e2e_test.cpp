// Several servers of one bank on one PostgreSQL database ([Store] Engine = postgresql), each its
// own gateway instance at its own loopback address: a purchase recorded by one is refused by the
// other when it comes again, an instance runs once, and a killed instance's purchases are settled
// by its own restart (or by a server that takes them over), never by the instance beside it.
// And one server whose database server goes away and comes back: it answers nothing it cannot
// record meanwhile, and no money moves twice. On SQLite (one folder, one server) they are skipped.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <memory>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "pg_server.h"
#include "platform/cp1250.h"
#include "platform/pg_session.h"

namespace ostrel::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const Customer kCustomer{"Dana", "Sdílená", "8960105555", "leto", "710-100/0800", 100000};
const Merchant kMerchant{"Trafika U Mostu", "66778899", "CZ66778899", "710-200/0300", 1000};
const std::string kReplay = "*** Chyba: Opakovaná platba !!!"_cp;

#define OSTREL_E2E_POSTGRESQL_ONLY()                                                                  \
  if (!OnPostgresql()) GTEST_SKIP() << "on PostgreSQL only: servers share a journal on a database " \
                                       "server (OSTREL_TEST_STORE=postgresql, the pg run)"

// One server with its three roles at Address, as instance Instance, sharing the database of
// First (none: the first one, with a database of its own). The pauses are short and the debit's
// wait brief, so a purchase cut short settles soon.
ServerSetup InstanceAt(const std::string& address, const std::string& instance, const BankServer* first = nullptr) {
  ServerSetup s;
  s.listen_address = s.issuer_address = s.acquirer_address = s.gateway_address = address;
  s.before_send_ms = 25;
  s.debit_timeout_ms = 1500;
  s.instance = instance;
  s.same_store = first;
  if (first != nullptr) s.ports = first->Ports();  // the same ports, at another address
  return s;
}

std::vector<std::string> PurchaseArgs(int amount) {
  std::vector<std::string> args = {"purchase", "--amount", std::to_string(amount)};
  for (const auto& a : BankServer::PeerArgs(kCustomer)) args.push_back(a);
  for (const auto& a : BankServer::PeerArgs(kMerchant)) args.push_back(a);
  return args;
}

std::int64_t OpenOf(const BankServer& server, const std::string& instance) {
  return server.Db()
      .Exec("SELECT count(*) FROM ostrel_purchase WHERE \"Instance\" = $1 AND NOT \"Settled\"",
            {TPgValue::Bytes(instance)})
      .Integer(0, 0);
}

// Waits until Instance has no purchase open in the journal; false after a generous bound.
bool AwaitSettledOf(const BankServer& server, const std::string& instance, std::chrono::milliseconds bound = 30s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (OpenOf(server, instance) == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool IsSettlementLine(const std::string& line) {
  return line.rfind("[Gateway] ", 0) == 0 && line.find(" z minulého běhu") != std::string::npos;
}

int SettlementLines(const BankServer& server, std::size_t from = 0) {
  int n = 0;
  for (const std::string& line : server.Pane(Role::kGateway, from)) n += IsSettlementLine("[Gateway] " + line);
  return n;
}

// The start's settling comes after the key announcement that Start waits for: a line of it
// from From on, or false after a generous bound.
bool AwaitSettlementLine(BankServer& server, std::size_t from) {
  return server.Process().WaitForLine(IsSettlementLine, kWait, from) >= 0;
}

// Everything the start settled is said once the server has handled a datagram: a purchase
// through it, to its end.
void AwaitStartDone(BankServer& server, int amount) {
  EXPECT_EQ(server.Peer(PurchaseArgs(amount)).status, 0) << "no purchase through the server just started";
}

// The money invariant of the shared tables: the customer's loss is the merchant's gain, and
// every debit stands once, with at most one reversal.
void ExpectNoCrownMadeOrLost(const BankServer& bank) {
  const long long loss = kCustomer.konto - bank.CustomerBalance(kCustomer.c_konta);
  const long long gain = bank.MerchantBalance(kMerchant.c_konta) - kMerchant.konto;
  EXPECT_EQ(loss, gain) << "the customer's loss is not the merchant's gain";
  std::map<long long, int> debits, reversals;
  long long listed = 0;
  for (const JsonValue& p : bank.Payments()) {
    const long long suma = p["Suma"].Integer();
    listed += suma;
    ++(suma > 0 ? debits : reversals)[suma > 0 ? suma : -suma];
  }
  EXPECT_EQ(listed, loss) << "the payment records do not add up to the customer's loss";
  for (const auto& [amount, count] : debits) EXPECT_EQ(count, 1) << "debited twice: " << amount;
  for (const auto& [amount, count] : reversals) {
    EXPECT_EQ(count, 1) << "reversed twice: " << amount;
    EXPECT_EQ(debits.count(amount), 1u) << "a reversal of no debit: " << amount;
  }
}

class SharedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_E2E_POSTGRESQL_ONLY();
    east_ = std::make_unique<BankServer>(InstanceAt(TestAddress(5), "east"));
    west_ = std::make_unique<BankServer>(InstanceAt(TestAddress(6), "west", east_.get()));
    east_->Add(kCustomer);
    east_->Add(kMerchant);
    east_->Start();
    west_->Start();
  }

  // Starts a purchase at East and kills East once its debit has gone (the journal holds it open,
  // with money that may have moved).
  void KillEastWithAPurchaseInFlight(int amount) {
    const std::size_t mark = east_->Mark();
    std::thread peer([this, amount] { east_->Peer(PurchaseArgs(amount), 2500ms); });
    const int debit = east_->Process().WaitForLine(
        [](const std::string& l) { return l.rfind("[Gateway]    Peníze byly převedeny z účtu zákazníka: ", 0) == 0; },
        kWait, mark);
    east_->Process().Kill();
    peer.join();
    ASSERT_GE(debit, 0) << "the debit did not go";
    ASSERT_GE(OpenOf(*east_, "east"), 1) << "nothing of the purchase is open in the journal";
  }

  std::unique_ptr<BankServer> east_, west_;
};

// The whole purchase, recorded at East, sent again to West as it was (the same session keys,
// so the same customer's section and amount packet, byte for byte): West finds its single-use
// digests in the shared journal and refuses it, each side told once; no bank hears of it.
TEST_F(SharedStore, APurchaseRecordedByOneInstanceIsARepeatAtTheOther) {
  TestParty wallet(TestAddress(7), east_->Ports().wallet, 3);
  TestParty shop(TestAddress(8), east_->Ports().shop, 4);
  TestPurchase first(*east_, wallet, shop);
  ASSERT_TRUE(first.Introduce());
  first.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  first.SendAmount("250");
  for (TestParty* party : {&shop, &wallet}) {
    const auto outcome = first.AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->first, 20) << outcome->second;
  }
  ASSERT_TRUE(AwaitSettledOf(*east_, "east"));

  const std::size_t mark = west_->Mark();
  TestPurchase again(*west_, wallet, shop);
  ASSERT_TRUE(again.Introduce(first.CustomerSession(), first.MerchantSession()));
  again.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  again.SendAmount("250");
  ASSERT_EQ(again.AmountPacket(), first.AmountPacket());
  for (TestParty* party : {&shop, &wallet}) {
    const auto outcome = again.AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, kReplay);
  }
  EXPECT_GE(west_->WaitPane(Role::kGateway, "*** Chyba: Opakovaná platba !!!", mark), 0);
  EXPECT_EQ(west_->Pane(Role::kIssuer, mark), std::vector<std::string>{}) << "West's Issuer heard of it";
  EXPECT_EQ(east_->CustomerBalance(kCustomer.c_konta), kCustomer.konto - 250);
  EXPECT_EQ(east_->MerchantBalance(kMerchant.c_konta), kMerchant.konto + 250);
  EXPECT_EQ(east_->Payments().size(), 1u);
}

// An instance runs once on a database: a third server named east is refused at start with one
// line naming the instance, while east and west run side by side.
TEST_F(SharedStore, ASecondServerOfARunningInstanceIsRefusedAtStart) {
  BankServer second(InstanceAt(TestAddress(9), "east", east_.get()));
  const CommandResult refused = second.Ostrel({"--headless"});
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("another server runs the gateway instance east"));
  EXPECT_EQ(refused.out, "") << "no pane line before the refusal";
  // East is not disturbed: it still answers, and its purchases go on.
  EXPECT_EQ(east_->Peer(PurchaseArgs(120)).status, 0);
  ASSERT_TRUE(AwaitSettledOf(*east_, "east"));
  ExpectNoCrownMadeOrLost(*east_);
}

// East is killed with a purchase in flight. West, started again meanwhile, settles only its
// own: East's purchase stays open for East. East's restart settles it, and no crown is made or
// lost.
TEST_F(SharedStore, AKilledInstanceIsSettledByItsRestartNotByTheOther) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    KillEastWithAPurchaseInFlight(300 + round);
    const std::int64_t open = OpenOf(*east_, "east");
    ASSERT_EQ(west_->Stop(), 0);
    const std::size_t west_mark = west_->Mark();
    west_->Start();
    AwaitStartDone(*west_, 20 + round);
    EXPECT_EQ(SettlementLines(*west_, west_mark), 0) << "West settled what is not its own";
    EXPECT_EQ(OpenOf(*east_, "east"), open) << "East's purchases changed while East was down";
    const std::size_t east_mark = east_->Mark();
    east_->Start();
    EXPECT_TRUE(AwaitSettlementLine(*east_, east_mark)) << "East's restart settled nothing";
    ASSERT_TRUE(AwaitSettledOf(*east_, "east"));
    ExpectNoCrownMadeOrLost(*east_);
  }
  EXPECT_EQ(OpenOf(*west_, "west"), 0);
}

// East does not come back: West, started again with --take-over east, settles East's open
// purchase as its own. A take-over of an instance that runs is refused.
TEST_F(SharedStore, AnInstanceThatStaysDownIsTakenOverByAnother) {
  ASSERT_EQ(west_->Stop(), 0);
  const CommandResult refused = west_->Ostrel({"--headless", "--take-over", "east"});
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("the gateway instance east runs"));
  KillEastWithAPurchaseInFlight(400);
  const std::size_t mark = west_->Mark();
  west_->Start({"--take-over", "east"});
  EXPECT_GE(west_->WaitPane(Role::kGateway, "took over 1 open purchases of the gateway instance east", mark), 0);
  EXPECT_TRUE(AwaitSettlementLine(*west_, mark));
  ASSERT_TRUE(AwaitSettledOf(*west_, "west"));
  EXPECT_EQ(OpenOf(*west_, "east"), 0);
  ExpectNoCrownMadeOrLost(*west_);
  // East starts again with nothing of its own left to settle.
  const std::size_t east_mark = east_->Mark();
  east_->Start();
  AwaitStartDone(*east_, 30);
  EXPECT_EQ(SettlementLines(*east_, east_mark), 0);
}

// The database server stops in the middle of purchases and starts again. Meanwhile the roles
// answer nothing they cannot record (an enquiry gets no balance, a debit no word) and say so in
// their panes; once it is back they work again, and whatever the stop cut short is settled with
// every transfer applied once.
TEST(DatabaseServer, GoneAndBackMovesNoMoneyTwiceAndAnswersNothingUnrecorded) {
  OSTREL_E2E_POSTGRESQL_ONLY();
  OSTREL_PG_SERVER_OR_SKIP(pg);
  ServerSetup setup = InstanceAt(TestAddress(5), "solo");
  BankServer server(setup);
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  struct StartAgain {
    testing::PgServer* pg;
    ~StartAgain() {
      std::string why;
      if (pg != nullptr) {
        EXPECT_TRUE(pg->Start(why)) << why;
      }
    }
  } start_again{nullptr};
  const std::vector<std::string> cuts = {
      "[Gateway]    Peníze byly převedeny z účtu zákazníka: ",  // the debit on its way
      "[Issuer]    Převod peněz na účet:",                     // the Issuer applying it
      "[Gateway]    Nákup byl úspěšně proveden...",             // the credit on its way
  };
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    const std::size_t mark = server.Mark();
    std::thread peer([&server, &cut] { server.Peer(PurchaseArgs(500 + static_cast<int>(cut.size())), 5s); });
    server.Process().WaitForLine([&](const std::string& l) { return l.rfind(cut, 0) == 0; }, kWait, mark);
    std::string why;
    ASSERT_TRUE(pg->Stop(why)) << why;
    start_again.pg = pg;
    peer.join();
    // An enquiry while it is down: no balance comes, and the Issuer's pane says why.
    const std::size_t down = server.Mark();
    // From a wallet of its own: the purchase's wallet may still be told of the purchase.
    std::vector<std::string> enquiry = {"balance", "--wallet-address", TestAddress(12)};
    for (const auto& a : BankServer::PeerArgs(kCustomer)) enquiry.push_back(a);
    const CommandResult unanswered = server.Peer(enquiry, 3s);
    EXPECT_NE(unanswered.status, 0) << "a balance was answered without the database";
    EXPECT_GE(server.WaitPane(Role::kIssuer, "   Databázový server s tabulkami účtů není dostupný", down, true), 0);
    start_again.pg = nullptr;
    ASSERT_TRUE(pg->Start(why)) << why;
    // Back: the journal's held step is written again and what was cut short settles.
    ASSERT_TRUE(AwaitSettledOf(server, "solo", 60s));
    ExpectNoCrownMadeOrLost(server);
    const CommandResult balance = server.Peer(enquiry);
    EXPECT_EQ(balance.status, 0) << balance.out << balance.err;
    EXPECT_THAT(balance.out, HasSubstr(std::to_string(server.CustomerBalance(kCustomer.c_konta))));
  }
  // The gateway held a step of a purchase whose row could not be written, and said why.
  int held = 0;
  for (const std::string& line : server.Pane(Role::kGateway)) {
    held += line.find("krok nákupu nelze zapsat do deníku (databázový server není dostupný)") != std::string::npos;
  }
  EXPECT_GT(held, 0);
  EXPECT_EQ(server.Peer(PurchaseArgs(77)).status, 0) << "no purchase after the database came back";
  ASSERT_TRUE(AwaitSettledOf(server, "solo"));
  ExpectNoCrownMadeOrLost(server);
}

}  // namespace
}  // namespace ostrel::e2e
