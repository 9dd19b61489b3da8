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
  EXPECT_TRUE(t.commits.WaitDurable(t.commits.Latest()));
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
    EXPECT_TRUE(commits.WaitDurable(commits.Latest()));
    EXPECT_GT(commits.Syncs(), before) << "round " << round;
  }
  TDbFile again(folder.File("a.db"));
  TDbQuery q(again, "SELECT count(*) FROM t");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Integer(0), 3) << "every round's row was kept";
}

// The debit's balance and its payment record are in two files: the balance (with its note of
// the record) is on the disk before the record is written, so a power failure never keeps a
// record without its debit; the note goes at a later debit, once the record is lasting too.
TEST(DurableCommits, ADebitsBalanceIsLastingBeforeItsRecordAndItsNoteGoesOnceTheRecordIs) {
  testing::RecordsFixture f;
  const std::string hash = f.AddCustomer("Jan", "Novák", "1", "heslo", "100-1", 500);
  TDurableCommits commits;
  f.Session().DeferSyncsTo(&commits);
  const LocalDateTime when{2026, 12, 22, 14, 5, 9};
  for (int i = 1; i <= 4; ++i) {
    const std::uint64_t before = commits.Latest();
    TDebitResult r = f.Accounts().Debit("100-1", 10, hash, when);
    ASSERT_EQ(r.Status, TDebitStatus::Applied);
    EXPECT_GE(commits.Latest(), before + 2) << "the balance and the record are two commits";
    EXPECT_GE(commits.Durable(), before + 1) << "debit " << i << ": its balance was not synced first";
    EXPECT_TRUE(commits.WaitDurable(commits.Latest()));  // what the answer to the debit waits for
    EXPECT_EQ(f.RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit"), "1")
        << "only the last debit's note is left";
  }
  EXPECT_EQ(f.Accounts().PaymentsByHash(hash).size(), 4u);
  EXPECT_EQ(f.Accounts().FindCustomerByAccount("100-1")->Konto, 460);
  f.Session().DeferSyncsTo(nullptr);
  f.Open();  // a start: the last note names a record that is there, and only goes
  EXPECT_EQ(f.Accounts().PaymentsByHash(hash).size(), 4u);
  ASSERT_EQ(f.Accounts().Debit("100-1", 10, hash, when).Status, TDebitStatus::Applied);
  EXPECT_EQ(f.RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit"), "0");
  EXPECT_EQ(f.Accounts().PaymentsByHash(hash).size(), 5u);
}

}  // namespace
}  // namespace ostrel
