// Commits made lasting on a thread of their own: what is waited for is on the disk before the
// wait ends, the commits of many share a sync, a relaxed commit is waited for by nobody, the
// debit's two files are on the disk when it returns.
#include "platform/durable_commits.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/db_file.h"
#include "records/temp_folder.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

using testing::TempFolder;

void Insert(TDbFile& file, int value) {
  TDbTransaction change(file);
  TDbQuery q(file, "INSERT INTO t (v) VALUES (?1)");
  q.Bind(1, value).Run();
  change.Commit();
}

struct TwoFiles {
  TempFolder folder;
  TDurableCommits commits;
  TDbFile a{folder.File("a.db")}, b{folder.File("b.db")};
  TwoFiles() {
    for (TDbFile* f : {&a, &b}) {
      f->Exec("CREATE TABLE t (v INTEGER)");
      f->DeferSyncsTo(&commits);
    }
  }
};

TEST(DurableCommits, WhatIsWaitedForIsSyncedAndManyCommitsShareTheirSyncs) {
  TwoFiles t;
  const long syncs_before = t.commits.Syncs();
  for (int i = 0; i < 100; ++i) Insert(i % 2 == 0 ? t.a : t.b, i);
  EXPECT_EQ(t.commits.Latest(), 100u) << "each commit is numbered once";
  t.commits.WaitDurable(t.commits.Latest());
  EXPECT_GE(t.commits.Durable(), 100u);
  const long syncs = t.commits.Syncs() - syncs_before;
  EXPECT_GE(syncs, 2) << "both logs are synced";
  EXPECT_LT(syncs, 20) << "a hundred commits share their syncs";

  // A relaxed commit is lasting with the next one but holds up nobody.
  t.a.SetFullSync(false);
  t.a.Exec("INSERT INTO t (v) VALUES (-1)");
  t.a.SetFullSync(true);
  EXPECT_EQ(t.commits.Latest(), 100u);
  Insert(t.a, 101);
  EXPECT_EQ(t.commits.Latest(), 101u);
  t.commits.SyncAll();
  EXPECT_EQ(t.commits.Durable(), 101u);
}

// A file closed and opened again is synced through its new log, and one still open keeps
// being synced: nothing waits for ever, and the count goes on.
TEST(DurableCommits, AFileOpenedAgainIsSyncedThroughItsNewLog) {
  TempFolder folder;
  TDurableCommits commits;
  for (int round = 0; round < 3; ++round) {
    TDbFile file(folder.File("a.db"));
    if (round == 0) file.Exec("CREATE TABLE t (v INTEGER)");
    file.DeferSyncsTo(&commits);
    const long before = commits.Syncs();
    Insert(file, round);
    commits.WaitDurable(commits.Latest());
    EXPECT_GT(commits.Syncs(), before) << "round " << round;
  }
  TDbFile again(folder.File("a.db"));
  TDbQuery q(again, "SELECT count(*) FROM t");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Integer(0), 3) << "every round's row was kept";
}

// The debit's balance and its payment record are in two files; both are on the disk when the
// debit returns (the balance first, so the record is never there without it).
TEST(DurableCommits, ADebitReturnsWithItsBalanceAndRecordOnTheDisk) {
  testing::RecordsFixture f;
  const std::string hash = f.AddCustomer("Jan", "Novák", "1", "heslo", "100-1", 500);
  TDurableCommits commits;
  f.Session().DeferSyncsTo(&commits);
  for (int i = 1; i <= 3; ++i) {
    TDebitResult r = f.Accounts().Debit("100-1", 10, hash, LocalDateTime{2026, 12, 22, 14, 5, 9});
    ASSERT_EQ(r.Status, TDebitStatus::Applied);
    EXPECT_GE(commits.Latest(), 2u * i) << "the balance and the record are two commits";
    EXPECT_EQ(commits.Durable(), commits.Latest()) << "debit " << i << " returned before its files were synced";
  }
  EXPECT_EQ(f.Accounts().PaymentsByHash(hash).size(), 3u);
  f.Session().DeferSyncsTo(nullptr);
}

}  // namespace
}  // namespace ostrel
