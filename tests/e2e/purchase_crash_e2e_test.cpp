// Purchases cut short by a crash or a stop at any moment: once the restarted server has
// settled its journal, no crown was made or lost. The customer's loss is the merchant's gain,
// every debit in the payment listing stands with its credit or is matched by one reversal, and
// nothing is left open. Bounded: a few dozen kills, each within a purchase of about a second.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "e2e/bank_server.h"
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
  const CommandResult r = journal.Ostrel({"purchase", "list", "--open", "--json"});
  if (r.status != 0) throw std::runtime_error("purchase list failed: " + r.err);
  std::size_t open = 0;
  for (const JsonValue& p : ParseJson(r.out).items) {
    const std::string& stage = p["Stav"].Text();
    open += stage == "debit sent" || stage == "completed" || stage == "reversing";
  }
  return open;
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
  const CommandResult r = journal.Ostrel({"purchase", "list", "--json"});
  const JsonValue list = ParseJson(r.out);
  return list.items.empty() ? "none" : list.items.back()["Stav"].Text();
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

// The roles on three processes: the Issuer's alone, or the gateway's alone, is killed
// during a purchase and started again; the others run on.
class PurchaseCrashThreeHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    const RolePorts ports = FreePorts("127.0.0.1");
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

}  // namespace
}  // namespace ostrel::e2e
