// Purchases cut short by a crash or a stop at any moment: once the restarted server has
// settled its journal, no crown was made or lost. The customer's loss is the merchant's gain,
// every debit in the payment listing stands with its credit or is matched by one reversal, and
// nothing is left open. A purchase whose shop was told it is done (9, 20) is paid to its
// merchant whatever is killed then. Bounded: a few dozen kills a test, each within a purchase
// of about a second.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <iostream>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"

namespace ostrel::e2e {
namespace {

using namespace std::chrono_literals;

const Customer kCustomer{"Petra", "Malá", "8851015555", "jaro", "700-100/0800", 100000};
const Merchant kMerchant{"Pekárna Na Rohu", "55667788", "CZ55667788", "700-200/0300", 1000};

ServerSetup CrashSetup() {
  ServerSetup s;
  s.before_send_ms = 25;
  s.debit_timeout_ms = 1500;
  return s;
}

std::vector<std::string> PurchaseArgs(int amount) {
  std::vector<std::string> args = {"purchase", "--amount", std::to_string(amount)};
  for (const auto& a : BankServer::PeerArgs(kCustomer)) args.push_back(a);
  for (const auto& a : BankServer::PeerArgs(kMerchant)) args.push_back(a);
  return args;
}

// The journal's purchases on which money may still move (the debit went, and neither its
// credit nor its reversal is confirmed), read with the command line. One cut short before
// its debit moved no money; it stays under way until a newer purchase takes its place.
std::size_t OpenPurchases(const BankServer& journal) {
  std::size_t open = 0;
  for (const JsonValue& p : journal.Journal(true)) {
    const std::string& stage = p["Stav"].Text();
    open += stage == "debit sent" || stage == "completed" || stage == "reversing";
  }
  return open;
}

// The open stages of the journal with their counts ("held" among them).
std::map<std::string, int> OpenStages(const BankServer& journal) {
  std::map<std::string, int> stages;
  for (const JsonValue& p : journal.Journal(true)) ++stages[p["Stav"].Text()];
  return stages;
}

std::string StageCounts(const std::map<std::string, int>& stages) {
  std::string out;
  for (const auto& [stage, count] : stages) out += " " + stage + " " + std::to_string(count) + ";";
  return out;
}

// Waits until no money is left to settle; false after a generous bound.
bool AwaitSettled(const BankServer& journal, std::chrono::milliseconds bound = 30s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (OpenPurchases(journal) == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// What to look at when the journal does not settle.
std::string Dump(const BankServer& server) {
  std::string out = server.Ostrel({"purchase", "list"}).out;
  for (Role role : {Role::kGateway, Role::kIssuer, Role::kAcquirer}) {
    std::vector<std::string> lines = server.Pane(role);
    const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) out += std::string(RolePrefix(role)) + lines[i] + "\n";
  }
  return out;
}

// The stage of the newest purchase in the journal.
std::string LastStage(const BankServer& journal) {
  const std::vector<JsonValue> list = journal.Journal();
  return list.empty() ? "none" : list.back()["Stav"].Text();
}

// The money invariant over the tables of Issuer (customers, payments) and Acquirer (merchants).
void ExpectNoCrownMadeOrLost(const BankServer& issuer, const BankServer& acquirer) {
  const long long loss = kCustomer.konto - issuer.CustomerBalance(kCustomer.c_konta);
  const long long gain = acquirer.MerchantBalance(kMerchant.c_konta) - kMerchant.konto;
  EXPECT_EQ(loss, gain) << "the customer's loss is not the merchant's gain";
  long long listed = 0;
  std::map<long long, int> debits, reversals;  // by amount: every purchase has its own amount
  for (const JsonValue& p : issuer.Payments()) {
    const long long suma = p["Suma"].Integer();
    listed += suma;
    (suma > 0 ? debits[suma] : reversals[-suma]) += 1;
  }
  EXPECT_EQ(listed, loss) << "the payment listing does not add up to the balance";
  for (const auto& [amount, count] : debits) EXPECT_EQ(count, 1) << "debited twice: " << amount;
  for (const auto& [amount, count] : reversals) {
    EXPECT_EQ(count, 1) << "reversed twice: " << amount;
    EXPECT_EQ(debits.count(amount), 1u) << "a reversal of no debit: " << amount;
  }
}

// The moments at which a purchase is cut: a random time into it, or just after the line
// that marks a step, so every stage of the journal is met.
struct Cut {
  const char* line;  // a pane line prefix; null: a random time
};
const Cut kCuts[] = {
    {nullptr},
    {"[Gateway]    Peníze byly převedeny z účtu zákazníka: "},  // the debit goes
    {"[Issuer]    Převod peněz na účet:"},                     // the Issuer applies it
    {"[Gateway]    Peníze byly odepsány z účtu zákazníka: "},   // the gateway knows it stands
    {"[Gateway]    Nákup byl úspěšně proveden..."},             // the credit went
    {"[Acquirer]    Převod peněz na účet:"},                    // the Acquirer applies it
};

void CutShort(ChildProcess& process, const Cut& cut, std::size_t mark, std::mt19937& random) {
  if (cut.line == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1200));
  } else {
    const std::string prefix = cut.line;
    process.WaitForLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 10s, mark);
  }
}

TEST(PurchaseCrash, KilledServerSettlesEveryPurchaseAtRestart) {
  BankServer server(CrashSetup());
  server.Add(kCustomer);
  server.Add(kMerchant);
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  std::map<std::string, int> landed;  // the journal's stage at each kill
  const int kRounds = 2 * static_cast<int>(std::size(kCuts));
  for (int round = 0; round < kRounds; ++round) {
    server.Start();
    ASSERT_TRUE(AwaitSettled(server)) << "round " << round << "\n" << Dump(server);
    ExpectNoCrownMadeOrLost(server, server);
    const std::size_t mark = server.Mark();
    std::thread peer([&server, round] { server.Peer(PurchaseArgs(100 + round), 2500ms); });
    CutShort(server.Process(), kCuts[round % std::size(kCuts)], mark, random);
    server.Process().Kill();
    peer.join();
    ++landed[LastStage(server)];
  }
  server.Start();
  ASSERT_TRUE(AwaitSettled(server));
  ExpectNoCrownMadeOrLost(server, server);
  std::cout << "kills: " << kRounds << "; the journal's stage at each:";
  for (const auto& [stage, count] : landed) std::cout << " " << stage << " " << count << ";";
  std::cout << " crowns before " << kCustomer.konto + kMerchant.konto << ", after "
            << server.CustomerBalance(kCustomer.c_konta) + server.MerchantBalance(kMerchant.c_konta) << "\n";
  EXPECT_GT(landed["debit sent"], 0);
  EXPECT_GT(landed["completed"] + landed["settled"], 0);
  // What each start settled of the run before is in the audit trail: a purchase killed with
  // its debit sent or completed is reversed or its credit sent again there, and said so.
  std::ifstream in(server.DataDir() + "/audit.log");
  int starts = 0, settled = 0;
  for (std::string line; std::getline(in, line);) {
    starts += line.find("[Server] start, process") != std::string::npos;
    settled += line.find("[Gateway] ") != std::string::npos && line.find(" z minulého běhu") != std::string::npos;
  }
  EXPECT_EQ(starts, kRounds + 1);
  EXPECT_GE(settled, landed["debit sent"] + landed["completed"]);
}

// Several purchases in flight at once, each from its own wallet and shop, when the server is
// killed: every one is settled at the restart, and no crown is made or lost.
TEST(PurchaseCrash, SeveralPurchasesInFlightAtAKillAreAllSettledAtRestart) {
  BankServer server(CrashSetup());
  server.Add(kCustomer);
  server.Add(kMerchant);
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  constexpr int kAtOnce = 3;
  for (int round = 0; round < 6; ++round) {
    server.Start();
    ASSERT_TRUE(AwaitSettled(server)) << "round " << round << "\n" << Dump(server);
    ExpectNoCrownMadeOrLost(server, server);
    const std::size_t mark = server.Mark();
    std::vector<std::thread> peers;
    for (int k = 0; k < kAtOnce; ++k) {
      peers.emplace_back([&server, round, k] {
        std::vector<std::string> args = PurchaseArgs(1000 + 10 * round + k);
        for (const std::string& a : {std::string("--wallet-address"), TestAddress(50 + 2 * k),
                                     std::string("--shop-address"), TestAddress(51 + 2 * k)}) {
          args.push_back(a);
        }
        server.Peer(args, 2500ms);
      });
    }
    CutShort(server.Process(), kCuts[round % std::size(kCuts)], mark, random);
    server.Process().Kill();
    for (std::thread& peer : peers) peer.join();
  }
  server.Start();
  ASSERT_TRUE(AwaitSettled(server)) << Dump(server);
  ExpectNoCrownMadeOrLost(server, server);
}

TEST(PurchaseCrash, StoppedServerLeavesNothingOpen) {
  BankServer server(CrashSetup());
  server.Add(kCustomer);
  server.Add(kMerchant);
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  for (int round = 0; round < static_cast<int>(std::size(kCuts)); ++round) {
    server.Start();
    const std::size_t mark = server.Mark();
    std::thread peer([&server, round] { server.Peer(PurchaseArgs(100 + round), 2500ms); });
    CutShort(server.Process(), kCuts[round], mark, random);
    EXPECT_EQ(server.Stop(), 0) << server.Process().Err();
    peer.join();
    EXPECT_EQ(OpenPurchases(server), 0u) << "round " << round << "\n" << server.Process().Err();
    ExpectNoCrownMadeOrLost(server, server);
  }
}

// The roles on three processes: one of them alone is killed during a purchase and started
// again; the others run on.
class PurchaseCrashThreeHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    const RolePorts ports = FreePorts(TestAddress(1));
    auto make = [&](Role role) { return std::make_unique<BankServer>(OneRoleOfThree(role, ports, CrashSetup())); };
    issuer_ = make(Role::kIssuer);
    acquirer_ = make(Role::kAcquirer);
    gateway_ = make(Role::kGateway);
    issuer_->Add(kCustomer);
    acquirer_->Add(kMerchant);
    issuer_->Start();
    acquirer_->Start();
    gateway_->Start();
  }

  void KillDuringPurchases(BankServer& victim) {
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    for (int round = 0; round < static_cast<int>(std::size(kCuts)); ++round) {
      // The cut lines of the other processes' roles are looked for in their own output.
      const Cut& cut = kCuts[round];
      BankServer* watched = gateway_.get();
      if (cut.line && std::string(cut.line).rfind("[Issuer]", 0) == 0) watched = issuer_.get();
      if (cut.line && std::string(cut.line).rfind("[Acquirer]", 0) == 0) watched = acquirer_.get();
      const std::size_t mark = watched->Mark();
      std::thread peer([this, round] { gateway_->Peer(PurchaseArgs(100 + round), 2500ms); });
      CutShort(watched->Process(), cut, mark, random);
      victim.Process().Kill();
      peer.join();
      victim.Start();
      ASSERT_TRUE(AwaitSettled(*gateway_)) << "round " << round << "\n" << Dump(*gateway_) << Dump(*issuer_);
      ExpectNoCrownMadeOrLost(*issuer_, *acquirer_);
    }
  }

  std::unique_ptr<BankServer> issuer_, acquirer_, gateway_;
};

TEST_F(PurchaseCrashThreeHosts, IssuerKilledAlone) { KillDuringPurchases(*issuer_); }
TEST_F(PurchaseCrashThreeHosts, GatewayKilledAlone) { KillDuringPurchases(*gateway_); }
TEST_F(PurchaseCrashThreeHosts, AcquirerKilledAlone) { KillDuringPurchases(*acquirer_); }

// The Acquirer's process killed again and again while the peer buys, one purchase after
// another, and started again each time. Once it is back for good and the debit wait is over,
// nothing is left open, no crown was made or lost, and every purchase whose merchant was told
// it is done (the peer's "purchase done") stands: debited once, never reversed, credited.
TEST_F(PurchaseCrashThreeHosts, AcquirerKilledOverAndOverWhilePurchasesRun) {
  constexpr int kKills = 40;
  const auto budget = std::chrono::steady_clock::now() + 55s;  // fewer kills on a slow machine
  std::atomic<bool> stop{false};
  std::mutex done_mutex;
  std::vector<int> done, tried;  // amounts: each purchase has its own
  std::thread buyer([&] {
    for (int amount = 1; !stop; ++amount) {
      std::vector<std::string> args = PurchaseArgs(amount);
      for (const std::string& a : {std::string("--wallet-address"), TestAddress(41),
                                   std::string("--shop-address"), TestAddress(42)}) {
        args.push_back(a);
      }
      const CommandResult r = gateway_->Peer(args, 4000ms);
      std::lock_guard lock(done_mutex);
      tried.push_back(amount);
      if (r.out.find("purchase done: " + std::to_string(amount) + " Kč") != std::string::npos) done.push_back(amount);
    }
  });
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  std::map<std::string, int> landed;  // the gateway's newest purchase at each kill
  int kills = 0;
  for (; kills < kKills && std::chrono::steady_clock::now() < budget; ++kills) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 700));  // pacing the kills
    acquirer_->Process().Kill();
    ++landed[LastStage(*gateway_)];
    acquirer_->Start();
  }
  stop = true;
  buyer.join();
  const bool settled = AwaitSettled(*gateway_);
  const auto open = OpenStages(*gateway_);
  std::cout << "kills: " << kills << "; purchases " << tried.size() << ", done " << done.size()
            << "; the gateway's newest purchase at each kill:" << StageCounts(landed)
            << " left open:" << StageCounts(open) << " crowns before " << kCustomer.konto + kMerchant.konto
            << ", after "
            << issuer_->CustomerBalance(kCustomer.c_konta) + acquirer_->MerchantBalance(kMerchant.c_konta) << "\n";
  ASSERT_TRUE(settled) << Dump(*gateway_) << Dump(*acquirer_);
  EXPECT_EQ(open, (std::map<std::string, int>{})) << Dump(*gateway_);
  ExpectNoCrownMadeOrLost(*issuer_, *acquirer_);
  std::map<long long, int> standing;  // amount: debits less reversals
  for (const JsonValue& p : issuer_->Payments()) standing[std::abs(p["Suma"].Integer())] += p["Suma"].Integer() > 0 ? 1 : -1;
  long long told = 0;
  for (int amount : done) {
    EXPECT_EQ(standing[amount], 1) << "a purchase whose merchant was told is not standing: " << amount;
    told += amount;
  }
  int paid = 0, reversed = 0;
  for (const auto& [amount, net] : standing) (net == 1 ? paid : reversed) += 1;
  std::cout << "purchases paid " << paid << " (" << told << " Kč of them told done), reversed " << reversed
            << ", never debited " << tried.size() - standing.size() << "\n";
  EXPECT_GE(acquirer_->MerchantBalance(kMerchant.c_konta) - kMerchant.konto, told);
  EXPECT_GE(kills, 20) << "too few kills to mean much";
  EXPECT_GT(done.size(), 0u);
}

// Once the shop holds 9 and 20 the merchant counts on the money: whatever is killed then, the
// purchase is paid to its merchant once, never reversed and never left for the operator. Each
// case names the servers and which of them is killed.
struct ToldCase {
  const char* name;
  bool three;   // one role a process (test addresses 1 to 3), else all in one
  Role victim;  // of three: the one killed
  int wallet_address;  // test address numbers: the wallet's and the shop's
  int shop_address;
  int rounds = 12;
  // Killed as it takes the credit, before its confirmation goes, and started again only once
  // the gateway's wait for the confirmation is over.
  bool down_past_the_wait = false;
};

void PrintTo(const ToldCase& t, std::ostream* os) { *os << t.name; }

// The gateway's word that a credit's confirmation did not come within the debit wait, or
// that it came.
bool WaitEnded(const std::string& line) {
  return line.rfind("[Gateway]", 0) == 0 && (line.find("potvrzení nepřišlo ani po čekání") != std::string::npos ||
                                             line.find("připsání peněz obchodníkovi potvrzeno") != std::string::npos);
}

class PurchaseCrashAfterTold : public ::testing::TestWithParam<ToldCase> {
 protected:
  void SetUp() override {
    const ToldCase& t = GetParam();
    if (t.three) {
      const RolePorts ports = FreePorts(TestAddress(1));
      for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
        servers_.push_back(std::make_unique<BankServer>(OneRoleOfThree(role, ports, CrashSetup())));
      }
      issuer_ = servers_[0].get();
      acquirer_ = servers_[1].get();
      gateway_ = servers_[2].get();
      victim_ = servers_[static_cast<int>(t.victim)].get();
    } else {
      servers_.push_back(std::make_unique<BankServer>(CrashSetup()));
      issuer_ = acquirer_ = gateway_ = victim_ = servers_[0].get();
    }
    issuer_->Add(kCustomer);
    acquirer_->Add(kMerchant);
    for (auto& server : servers_) server->Start();
    wallet_ = std::make_unique<TestParty>(TestAddress(t.wallet_address), gateway_->Ports().wallet, 3);
    shop_ = std::make_unique<TestParty>(TestAddress(t.shop_address), gateway_->Ports().shop, 4);
  }

  long long Books() const {
    return issuer_->CustomerBalance(kCustomer.c_konta) + acquirer_->MerchantBalance(kMerchant.c_konta);
  }

  std::string DumpAll() const {
    std::string out;
    for (const auto& server : servers_) out += Dump(*server);
    return out;
  }

  std::vector<std::unique_ptr<BankServer>> servers_;
  BankServer *issuer_ = nullptr, *acquirer_ = nullptr, *gateway_ = nullptr, *victim_ = nullptr;
  std::unique_ptr<TestParty> wallet_, shop_;
};

TEST_P(PurchaseCrashAfterTold, EveryToldMerchantIsPaidOnce) {
  const int kRounds = GetParam().rounds;
  const long long books = Books();
  std::map<std::string, int> landed;  // the journal's stage just after each kill
  int credited_before_kill = 0, gave_up = 0;
  for (int round = 0; round < kRounds; ++round) {
    const long long customer = issuer_->CustomerBalance(kCustomer.c_konta);
    const long long merchant = acquirer_->MerchantBalance(kMerchant.c_konta);
    const int amount = 100 + round;
    const std::size_t acquirer_mark = acquirer_->Mark();
    const std::size_t gateway_mark = gateway_->Mark();
    TestPurchase purchase(*gateway_, *wallet_, *shop_);
    ASSERT_TRUE(purchase.Introduce()) << "round " << round;
    purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    purchase.SendAmount(std::to_string(amount));
    if (GetParam().down_past_the_wait) {
      ASSERT_GE(acquirer_->Process().WaitForLine("[Acquirer]    Převod peněz na účet:", kWait, acquirer_mark), 0);
      victim_->Process().Kill();
    }
    const auto outcome = purchase.AwaitOutcome(*shop_);
    ASSERT_TRUE(outcome && outcome->first == 20) << "round " << round << "\n" << DumpAll();
    ASSERT_EQ(purchase.Notice(*shop_), std::to_string(amount));
    if (victim_->Process().Running()) victim_->Process().Kill();
    ++landed[LastStage(*gateway_)];
    if (GetParam().down_past_the_wait) {
      const int ended = gateway_->Process().WaitForLine(WaitEnded, kWait, gateway_mark);
      ASSERT_GE(ended, 0) << DumpAll();
      gave_up += gateway_->Process().Lines()[static_cast<std::size_t>(ended)].find("nepřišlo") != std::string::npos;
    }
    for (const std::string& line : acquirer_->Pane(Role::kAcquirer, acquirer_mark)) {
      credited_before_kill += line == "   Převod peněz na účet:";
    }
    victim_->Start();
    ASSERT_TRUE(AwaitSettled(*gateway_)) << "round " << round << "\n" << DumpAll();
    EXPECT_EQ(OpenStages(*gateway_), (std::map<std::string, int>{})) << "round " << round;
    EXPECT_EQ(acquirer_->MerchantBalance(kMerchant.c_konta), merchant + amount) << "round " << round;
    EXPECT_EQ(issuer_->CustomerBalance(kCustomer.c_konta), customer - amount) << "round " << round;
    EXPECT_EQ(Books(), books) << "round " << round;
    ExpectNoCrownMadeOrLost(*issuer_, *acquirer_);
    // The Issuer's record of the payment names the merchant's account, whoever was killed.
    for (const JsonValue& p : issuer_->Payments()) {
      if (p["Suma"].Integer() == amount) {
        EXPECT_EQ(p["C_Konta"].Text(), kMerchant.c_konta) << "round " << round;
      }
    }
    if (HasFailure()) FAIL() << "round " << round << "\n" << DumpAll();
  }
  std::cout << GetParam().name << ": kills " << kRounds
            << (GetParam().down_past_the_wait ? ", each as the Acquirer took the credit" : ", each after the shop's 20")
            << "; the journal's stage:" << StageCounts(landed) << " the Acquirer had taken the credit at "
            << credited_before_kill << "; the debit wait ran out at " << gave_up << "; crowns before " << books << ", after " << Books()
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Killed, PurchaseCrashAfterTold,
    ::testing::Values(ToldCase{"OneProcess", false, Role::kGateway, 31, 32},
                      ToldCase{"AcquirerOfThree", true, Role::kAcquirer, 33, 34},
                      ToldCase{"IssuerOfThree", true, Role::kIssuer, 35, 36},
                      ToldCase{"GatewayOfThree", true, Role::kGateway, 37, 38},
                      ToldCase{"AcquirerOfThreeDownPastTheWait", true, Role::kAcquirer, 39,
                               40, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e
