// A process doing debits is killed at random moments; after each kill, reopening the tables
// must show every customer's balance equal to its starting balance minus its payment records.
// Bounded: at most 20 kills of at most 200 ms each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "records_fixture.h"

namespace ostrel {
namespace {

constexpr int kCustomers = 4;
constexpr int kStart = 1000000;

// In the forked child: never returns into the test framework, which would go on to run the
// other tests in the child.
[[noreturn]] void DebitForever(const std::string& folder, unsigned seed) {
  alarm(10);  // never outlive the test
  try {
    TSession session(kSessionName);
    session.AddStandardAlias(kAliasName, folder, kAliasDriver);
    TAccounts accounts(session, kAliasName);
    std::vector<TCustomer> customers = accounts.AllCustomers();
    std::mt19937 random(seed);
    for (;;) {
      const TCustomer& c = customers[random() % customers.size()];
      TDebitResult r = accounts.Debit(c.C_Konta, 1 + random() % 50, c.HASH, LocalDateTime::Now());
      if (r.Status == TDebitStatus::Applied) accounts.SetPaymentMerchantAccount(r.PaymentId, "M1");
    }
  } catch (...) {
  }
  _exit(3);
}

TEST(CrashTest, KilledDebitsLeaveBalancesAndPaymentRecordsInStep) {
  testing::RecordsFixture tables;
  for (int i = 0; i < kCustomers; ++i) {
    tables.AddCustomer("C" + std::to_string(i), "S", "R", "pw", std::to_string(100 + i), kStart);
  }
  tables.Close();

  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  std::size_t payments = 0;
  // At least 6 kills; more (up to 20) until one has landed between the balance's commit and its
  // payment record, so the completion at start is exercised, not only the clean cases.
  int cutShort = 0;
  for (int round = 0; round < 20 && (round < 6 || cutShort == 0); ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) DebitForever(tables.Folder().Path(), random());
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 160));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own";

    cutShort += tables.RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit") != "0";
    tables.Open();
    std::map<std::string, std::int64_t> paid;
    auto all = tables.Accounts().AllPayments();
    for (const TPayment& p : all) paid[p.HASH] += p.Suma;
    for (const TCustomer& c : tables.Accounts().AllCustomers()) {
      EXPECT_EQ(c.Konto, kStart - paid[c.HASH]) << "round " << round << ", account " << c.C_Konta;
    }
    EXPECT_EQ(tables.RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit"), "0");
    EXPECT_GE(all.size(), payments);
    payments = all.size();
    tables.Close();
  }
  EXPECT_GT(payments, 0u) << "no debit was made at all";
  ::testing::Test::RecordProperty("debits_cut_short", cutShort);
}

}  // namespace
}  // namespace ostrel
