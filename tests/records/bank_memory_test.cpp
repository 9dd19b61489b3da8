// The banks' memories of the debits and money packets they applied, on real files: they
// outlive a reopening of the tables (a restart), commit with the balance change they belong to
// or not at all, and are bounded by age.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/string_format.h"
#include "records/gateway_store.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

using testing::RecordsFixture;

// Drives debits, reversals and credits through the accounts object, each carrying a memo of
// session key and packet, then asks the issuer's or acquirer's memory what it still knows. Every
// test starts from the customer with 1000 and the merchant with 5000 that SetUp adds. A reversal
// starts from the record FindDebit returns, so the debit has to be applied first. Write failures
// are provoked with SQLite triggers that abort inserts, and age is simulated by moving AppliedAt
// back in the closed files.
const LocalDateTime kWhen{2026, 12, 22, 14, 5, 9};
// 24 bytes, 2 + 21 + 1, that are deliberately not text. The explicit length 2 is needed because
// the literal starts with a NUL, at which a plain C string would end.
const std::string kKey = std::string("\x00\x9a", 2) + std::string(21, 'k') + "\xfe";
const std::string kOtherKey(24, 'o');

class BankMemoryTest : public ::testing::Test, public RecordsFixture {
 protected:
  void SetUp() override {
    hash = AddCustomer("Jana", "Dvořáková", "R", "pw", "111-222", 1000);
    AddMerchant("Obchod", "1", "CZ1", "9/0300", 5000);
  }
  // Looks the customer up anew on each call, so it gives the stored balance rather than one kept
  // from an earlier step. The account added in SetUp must exist, as the result is dereferenced
  // directly.
  std::int64_t Balance() { return Accounts().FindCustomerByAccount("111-222")->Konto; }
  std::int64_t MerchantBalance() { return Accounts().FindMerchantByAccount("9/0300")->Konto; }
  // The count comes back as text, which is why callers compare it with "0" or "1".
  std::string Count(const std::string& file, const std::string& table) {
    return RawQuery(file, "SELECT count(*) FROM " + table);
  }
  // Debit takes the memo by pointer as an optional last argument; the local one lives until the
  // call has returned.
  TDebitResult DebitWithMemo(std::int64_t amount, const std::string& key, const std::string& packet) {
    TTransferMemo memo{key, packet};
    return Accounts().Debit("111-222", amount, hash, kWhen, &memo);
  }
  // The customer's code as AddCustomer returned it; Debit needs it beside the account number.
  std::string hash;
};

TEST_F(BankMemoryTest, DebitAndItsPacketAreKnownAgainAfterAReopening) {
  TDebitResult r = DebitWithMemo(250, kKey, "debit 8");
  ASSERT_EQ(r.Status, TDebitStatus::Applied) << static_cast<int>(r.Reason.Kind);
  Close();
  Open();
  std::optional<TAppliedDebit> d = Accounts().IssuerMemory().FindDebit(kKey);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SessionKey, kKey);
  EXPECT_EQ(d->Account, "111-222");
  EXPECT_EQ(d->Hash, hash);
  EXPECT_EQ(d->Debit, 250);
  // The payment id links the remembered debit to its record in the other file, platbyz.db.
  EXPECT_EQ(d->PaymentId, r.PaymentId);
  EXPECT_FALSE(d->Reversed);
  EXPECT_FALSE(Accounts().IssuerMemory().FindDebit(kOtherKey));
  TBankMemory& m = Accounts().IssuerMemory();
  EXPECT_TRUE(m.Applied(kKey, "debit 8"));
  EXPECT_FALSE(m.Applied(kOtherKey, "debit 8"));  // known under its own key only
  EXPECT_TRUE(m.AppliedUnderAnyKey("debit 8"));
  // One trailing space makes it a different packet: the match is on the exact bytes.
  EXPECT_FALSE(m.AppliedUnderAnyKey("debit 8 "));
  // The argument is the key to leave out: the debit made under kKey is listed when asked with
  // kOtherKey, and not when asked with kKey itself.
  EXPECT_EQ(m.DebitsNotReversed(kOtherKey).size(), 1u);
  EXPECT_TRUE(m.DebitsNotReversed(kKey).empty());
  // Neither the packet nor the key lies in the file as it came: digests, and the key in hex.
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_applied_transfer WHERE PacketDigest = '" +
                                        SingleUseDigest("debit 8") + "'"),
            "1");
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT SessionKey FROM ostrel_issuer_debit"), BinaryToFormat(kKey, 16));
}

TEST_F(BankMemoryTest, ReversalAfterAReopeningUndoesItsDebitOnce) {
  ASSERT_EQ(DebitWithMemo(250, kKey, "debit 8").Status, TDebitStatus::Applied);
  Close();
  Open();
  // This copy is taken before the reversal and never refreshed, so its Reversed flag stays false.
  // The later calls that pass it again get AlreadyReversed, which shows that the decision rests on
  // the stored row and not on the caller's copy.
  std::optional<TAppliedDebit> d = Accounts().IssuerMemory().FindDebit(kKey);
  ASSERT_TRUE(d);
  TTransferMemo memo{kKey, "reversal 8"};
  TDebitResult r = Accounts().Reverse(*d, memo, kWhen);
  ASSERT_EQ(r.Status, TDebitStatus::Applied) << static_cast<int>(r.Reason.Kind);
  EXPECT_EQ(Balance(), 1000);
  // The same debit again, from the copy read before, or read anew after another reopening.
  EXPECT_EQ(Accounts().Reverse(*d, TTransferMemo{kKey, "another 8"}, kWhen).Status, TDebitStatus::AlreadyReversed);
  Close();
  Open();
  EXPECT_TRUE(Accounts().IssuerMemory().FindDebit(kKey)->Reversed);
  EXPECT_TRUE(Accounts().IssuerMemory().DebitsNotReversed("").empty());
  EXPECT_EQ(Accounts().Reverse(*d, TTransferMemo{kKey, "another 8"}, kWhen).Status, TDebitStatus::AlreadyReversed);
  EXPECT_TRUE(Accounts().IssuerMemory().Applied(kKey, "reversal 8"));
  // A refused reversal does not leave its packet among the applied ones.
  EXPECT_FALSE(Accounts().IssuerMemory().AppliedUnderAnyKey("another 8"));
  EXPECT_EQ(Balance(), 1000);
  auto payments = Accounts().AllPayments();
  ASSERT_EQ(payments.size(), 2u);
  // The reversal adds a record of its own instead of deleting the debit's. The records sum to 250
  // - 250 = 0, which agrees with the balance being back at 1000.
  EXPECT_EQ(payments[1].Suma, -250);
}

TEST_F(BankMemoryTest, CreditsPacketIsKnownAgainAfterAReopening) {
  TTransferMemo memo{kKey, "credit 8"};
  ASSERT_EQ(Accounts().Credit("9/0300", 250, &memo).Status, TCreditStatus::Applied);
  Close();
  Open();
  EXPECT_TRUE(Accounts().AcquirerMemory().Applied(kKey, "credit 8"));
  EXPECT_TRUE(Accounts().AcquirerMemory().AppliedUnderAnyKey("credit 8"));
  // Each bank knows its own packets only.
  EXPECT_FALSE(Accounts().IssuerMemory().AppliedUnderAnyKey("credit 8"));
  EXPECT_EQ(Count("obchod.DB", "ostrel_applied_transfer"), "1");
}

// Every change and its memory commit together: a failure at any write leaves neither.
TEST_F(BankMemoryTest, ChangeThatFailsLeavesNoMemoryAndMemoryThatFailsLeavesNoChange) {
  struct Case {
    const char* name;
    const char* file;
    const char* table;  // the table whose insert fails
  } cases[] = {
      {"debit's record", "zakaznik.db", "ostrel_issuer_debit"},
      {"debit's packet", "zakaznik.db", "ostrel_applied_transfer"},
      {"payment record", "platbyz.db", "platbyz"},  // after the balance's commit: taken back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger aborts any insert into the chosen table, so the debit fails at exactly that
    // write while the writes before it succeed.
    RawExec(c.file, std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                        " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_EQ(DebitWithMemo(250, kKey, "debit 8").Status, TDebitStatus::TableError);
    // The trigger has to go before the reopening and the next case, or it would also block their
    // inserts.
    RawExec(c.file, "DROP TRIGGER refuse;");
    // Opening turns a leftover pending note into a payment record, so a failed debit that had kept
    // its note would show up below as a payment.
    Close();
    Open();
    EXPECT_EQ(Balance(), 1000);
    EXPECT_TRUE(Accounts().AllPayments().empty());
    EXPECT_FALSE(Accounts().IssuerMemory().FindDebit(kKey));
    EXPECT_FALSE(Accounts().IssuerMemory().AppliedUnderAnyKey("debit 8"));
    EXPECT_EQ(Count("zakaznik.db", "ostrel_pending_debit"), "0");
  }
  // A credit whose packet cannot be remembered is not made.
  RawExec("obchod.DB",
          "CREATE TRIGGER refuse BEFORE INSERT ON ostrel_applied_transfer BEGIN SELECT RAISE(ABORT, 'full'); END;");
  TTransferMemo credit{kKey, "credit 8"};
  EXPECT_EQ(Accounts().Credit("9/0300", 250, &credit).Status, TCreditStatus::TableError);
  // The balance is still the 5000 from SetUp, not 5250, so the credit was undone along with its
  // packet.
  EXPECT_EQ(MerchantBalance(), 5000);
  EXPECT_EQ(Count("obchod.DB", "ostrel_applied_transfer"), "0");
}

TEST_F(BankMemoryTest, ReversalThatFailsLeavesTheDebitToReverse) {
  ASSERT_EQ(DebitWithMemo(250, kKey, "debit 8").Status, TDebitStatus::Applied);
  std::optional<TAppliedDebit> d = Accounts().IssuerMemory().FindDebit(kKey);
  ASSERT_TRUE(d);
  for (const char* file : {"zakaznik.db", "platbyz.db"}) {
    SCOPED_TRACE(file);
    // Picks an insert in each file that a reversal has to make: the remembered packet in
    // zakaznik.db, and the negative payment record in platbyz.db.
    const std::string table = std::string(file) == "platbyz.db" ? "platbyz" : "ostrel_applied_transfer";
    RawExec(file, "CREATE TRIGGER refuse BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, 'full'); END;");
    EXPECT_EQ(Accounts().Reverse(*d, TTransferMemo{kKey, "reversal 8"}, kWhen).Status, TDebitStatus::TableError);
    RawExec(file, "DROP TRIGGER refuse;");
    // 1000 - 250: the debit still stands after the failed reversal.
    EXPECT_EQ(Balance(), 750);
    EXPECT_FALSE(Accounts().IssuerMemory().FindDebit(kKey)->Reversed);
    EXPECT_FALSE(Accounts().IssuerMemory().AppliedUnderAnyKey("reversal 8"));
  }
  // The same copy and the same packet text now succeed, so neither failed attempt had marked the
  // debit as reversed or the packet as applied.
  EXPECT_EQ(Accounts().Reverse(*d, TTransferMemo{kKey, "reversal 8"}, kWhen).Status, TDebitStatus::Applied);
  EXPECT_EQ(Balance(), 1000);
}

TEST_F(BankMemoryTest, RowsPastTheAgeBoundGoAtTheNextOpening) {
  ASSERT_EQ(DebitWithMemo(100, kKey, "old debit").Status, TDebitStatus::Applied);
  ASSERT_EQ(DebitWithMemo(200, kOtherKey, "young debit").Status, TDebitStatus::Applied);
  TTransferMemo old_credit{kKey, "old credit"}, young_credit{kOtherKey, "young credit"};
  ASSERT_EQ(Accounts().Credit("9/0300", 1, &old_credit).Status, TCreditStatus::Applied);
  ASSERT_EQ(Accounts().Credit("9/0300", 1, &young_credit).Status, TCreditStatus::Applied);
  Close();
  // Eight days and six days old.
  const std::string age = "SET AppliedAt = AppliedAt - CASE WHEN KeyDigest = '" + SingleUseDigest(kKey) +
                          "' THEN 8 ELSE 6 END * 86400";
  // The rows under kKey move back 8 * 86400 = 691200 seconds and the others 6 * 86400 = 518400,
  // one on each side of the 7-day bound used below. The same SET text fits all three tables
  // because each has AppliedAt and KeyDigest.
  RawExec("zakaznik.db", "UPDATE ostrel_issuer_debit " + age + "; UPDATE ostrel_applied_transfer " + age + ";");
  RawExec("obchod.DB", "UPDATE ostrel_applied_transfer " + age + ";");
  // Zero means no age bound, so even the 8-day-old row survives. This has to be checked before
  // Open(7), which deletes that row for good.
  Open(0);  // the command-line tools keep everything
  EXPECT_EQ(Count("zakaznik.db", "ostrel_issuer_debit"), "2");
  Open(7);
  EXPECT_FALSE(Accounts().IssuerMemory().FindDebit(kKey));
  EXPECT_FALSE(Accounts().IssuerMemory().AppliedUnderAnyKey("old debit"));
  EXPECT_FALSE(Accounts().AcquirerMemory().AppliedUnderAnyKey("old credit"));
  EXPECT_TRUE(Accounts().IssuerMemory().FindDebit(kOtherKey));
  EXPECT_TRUE(Accounts().IssuerMemory().AppliedUnderAnyKey("young debit"));
  EXPECT_TRUE(Accounts().AcquirerMemory().AppliedUnderAnyKey("young credit"));
  // The money itself stays.
  EXPECT_EQ(Balance(), 700);
  // Only the memory ages out; the payment record of the 8-day-old debit is kept.
  EXPECT_EQ(Accounts().AllPayments().size(), 2u);
}

// Reads the whole file unchanged. A file that cannot be opened gives an empty string, so a "-wal"
// file that does not exist simply adds nothing to the search.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BankMemoryTest, KeysThatAgeOutAreOverwrittenInTheFiles) {
  {
    TDbQuery secure(Accounts().IssuerMemory().File(), "PRAGMA secure_delete");
    ASSERT_TRUE(secure.Step());
    EXPECT_EQ(secure.Integer(0), 1);
  }
  ASSERT_EQ(DebitWithMemo(100, kKey, "old debit").Status, TDebitStatus::Applied);
  // The key is stored in hex, so that form is searched for; the raw bytes would not be found even
  // while the row exists.
  const std::string hex = BinaryToFormat(kKey, 16);
  const std::string db = Folder().File("zakaznik.db");
  // Proves that the search can find the key at all; without it the last expectation could pass for
  // the wrong reason. In WAL mode a fresh commit may still lie only in the "-wal" file, so both
  // files are read.
  ASSERT_NE((FileBytes(db) + FileBytes(db + "-wal")).find(hex), std::string::npos) << "the key is not where looked";
  Close();
  RawExec("zakaznik.db", "UPDATE ostrel_issuer_debit SET AppliedAt = AppliedAt - 8 * 86400");
  Open(7);
  // The log is searched as well, since its older frames could still hold the page as it was before
  // the row was deleted.
  EXPECT_EQ((FileBytes(db) + FileBytes(db + "-wal")).find(hex), std::string::npos);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// While the server runs, what is past the age bound leaves a small batch at a time, so no
// step holds the engine long; young rows and open purchases stay.
TEST_F(BankMemoryTest, OldRowsLeaveInSmallBatchesWhileRunning) {
  Open(7);
  const std::int64_t old = std::time(nullptr) - 8 * 86400;
  std::string insert = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) ";
  RawExec("zakaznik.db", insert + "INSERT INTO ostrel_applied_transfer (PacketDigest, KeyDigest, AppliedAt) "
                                  "SELECT 'p' || i, 'k', " + std::to_string(old) + " FROM n;");
  RawExec("zakaznik.db", "INSERT INTO ostrel_applied_transfer (PacketDigest, KeyDigest, AppliedAt) "
                         "VALUES ('young', 'k', " + std::to_string(std::time(nullptr)) + ");");
  TBankMemory& memory = Accounts().IssuerMemory();
  EXPECT_EQ(memory.DropOldBatch(256), 256u);
  EXPECT_EQ(Count("zakaznik.db", "ostrel_applied_transfer"), "345");
  memory.DropOld();
  EXPECT_EQ(Count("zakaznik.db", "ostrel_applied_transfer"), "1");
  EXPECT_EQ(memory.DropOldBatch(256), 0u);

  // The journal likewise: settled rows past the bound, a batch a call while a batch was full.
  TGatewayStore store(Session(), kAliasName);
  const std::int64_t now_ms = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  RawExec(kGatewayFile, insert + "INSERT INTO ostrel_purchase (Stage, Amount, Debit, Steps, OpenedAt, "
                                 "DebitSentAt, UpdatedAt, Outcome, Settled) SELECT 7, i, 0, 0, 0, 0, " +
                                 std::to_string(now_ms - 8 * 86400000LL) + ", 'completed', 1 FROM n;");
  TJournalPurchase open;  // as old, but open: it stays whatever its age
  open.Stage = 3;
  open.UpdatedAt = now_ms - 30 * 86400000LL;
  store.SavePurchase(open);
  TJournalPurchase young;
  young.Stage = 7;
  young.UpdatedAt = now_ms;
  store.SavePurchase(young, false);
  auto rows = [&] { return RawQuery(kGatewayFile, "SELECT count(*) FROM ostrel_purchase"); };
  store.DropSettledWhenDue(7);
  EXPECT_EQ(rows(), "346");
  store.DropSettledWhenDue(7);
  store.DropSettledWhenDue(7);
  EXPECT_EQ(rows(), "2");
  EXPECT_EQ(store.Purchases(true).size(), 1u);
  // The batch is read through an index, not the whole table.
  EXPECT_EQ(RawQuery(kGatewayFile, "SELECT count(*) FROM sqlite_master WHERE name = 'ostrel_purchase_settled_age'"),
            "1");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A journal file of an earlier version: its digests stay, as of no peer key, and go at the
// first rotation like any retired key's.
TEST_F(BankMemoryTest, AnEarlierJournalKeepsItsDigestsAsOfNoPeerKey) {
  RawExec(kGatewayFile,
          "CREATE TABLE ostrel_single_use (Digest TEXT PRIMARY KEY NOT NULL, Kind INTEGER NOT NULL, "
          "UsedAt TEXT NOT NULL); INSERT INTO ostrel_single_use VALUES ('" + SingleUseDigest("old") +
              "', 2, '2026-12-01 10:00:00');");
  TGatewayStore store(Session(), kAliasName);
  EXPECT_TRUE(store.WasUsed(SingleUseDigest("old")));
  EXPECT_EQ(store.SingleUseOf(0), 1u);
  const std::int64_t key = store.SavePeerKey("pub", Secret("priv"), 1);
  store.MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("new"), key);
  EXPECT_EQ(store.DropSingleUseBefore(key, 100), 1u);
  EXPECT_FALSE(store.WasUsed(SingleUseDigest("old")));
  EXPECT_TRUE(store.WasUsed(SingleUseDigest("new")));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The version before kept each digest as 40 hex digits with its time of use, under its peer
// pair: the file is turned into the short rows when it opens, every digest still refuses its
// replay under the pair it had, and what it took for the conversion is gone.
TEST_F(BankMemoryTest, HexDigestsOfTheVersionBeforeBecomeTheirBytesAndStillRefuse) {
  RawExec(kGatewayFile,
          "CREATE TABLE ostrel_single_use (Digest TEXT PRIMARY KEY NOT NULL, Kind INTEGER NOT NULL, "
          "UsedAt TEXT NOT NULL, KeyId INTEGER NOT NULL DEFAULT 0);"
          "CREATE INDEX ostrel_single_use_key ON ostrel_single_use (KeyId);"
          "INSERT INTO ostrel_single_use VALUES ('" + SingleUseDigest("a") + "', 2, '2026-12-01 10:00:00', 3);"
          "INSERT INTO ostrel_single_use VALUES ('" + SingleUseDigest("b") + "', 1, '2026-12-01 10:00:00', 3);"
          "INSERT INTO ostrel_single_use VALUES ('" + SingleUseDigest("c") + "', 2, '2026-12-01 10:00:00', 4);");
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening == 0 ? "converted" : "opened again");
    TGatewayStore store(Session(), kAliasName);
    for (const char* packet : {"a", "b", "c"}) EXPECT_TRUE(store.WasUsed(SingleUseDigest(packet))) << packet;
    EXPECT_FALSE(store.WasUsed(SingleUseDigest("d")));
    EXPECT_EQ(store.SingleUseOf(3), 2u);
    EXPECT_EQ(store.SingleUseOf(4), 1u);
    EXPECT_EQ(RawQuery(kGatewayFile, "SELECT group_concat(typeof(Digest) || length(Digest)) FROM ostrel_single_use"),
              "blob16,blob16,blob16");
    EXPECT_EQ(RawQuery(kGatewayFile, "SELECT count(*) FROM pragma_table_info('ostrel_single_use') WHERE name = 'UsedAt'"),
              "0");
    EXPECT_EQ(RawQuery(kGatewayFile, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'ostrel_single_use%'"), "2");
    EXPECT_EQ(store.DropSingleUseBefore(4, 100), 2u);
    EXPECT_FALSE(store.WasUsed(SingleUseDigest("a")));
    store.MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("a"), 3);
    store.MarkUsed(TSingleUse::CustomerSection, SingleUseDigest("b"), 3);
  }
}

// A purchase's digests are taken with its row in one transaction that first looks for them:
// one found already leaves the row and the other digest as they were.
TEST_F(BankMemoryTest, ADigestTakenAlreadyLeavesTheRowAndTheOthersUnwritten) {
  TGatewayStore store(Session(), kAliasName);
  TJournalPurchase row;
  row.Stage = 2;
  row.Amount = 250;
  row.Outcome = "under way";
  row.Id = store.SavePurchase(row);
  store.MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("taken"), 1);
  const std::string before = RawQuery(kGatewayFile, "SELECT Stage || ' ' || DebitSentAt FROM ostrel_purchase");
  row.Stage = 3;
  row.DebitSentAt = 1234;
  const std::vector<TSingleUseMark> clash = {{TSingleUse::CustomerSection, SingleUseDigest("section"), 1},
                                             {TSingleUse::AmountPacket, SingleUseDigest("taken"), 1}};
  const long durable = store.DurableCommits();
  EXPECT_EQ(store.SavePurchaseTaking(row, true, clash), 0);
  EXPECT_FALSE(store.WasUsed(SingleUseDigest("section")));
  EXPECT_EQ(RawQuery(kGatewayFile, "SELECT Stage || ' ' || DebitSentAt FROM ostrel_purchase"), before);
  const std::vector<TSingleUseMark> fresh = {{TSingleUse::CustomerSection, SingleUseDigest("section"), 1},
                                             {TSingleUse::AmountPacket, SingleUseDigest("amount"), 2}};
  EXPECT_EQ(store.SavePurchaseTaking(row, true, fresh), row.Id);
  EXPECT_EQ(store.DurableCommits(), durable + 1) << "the debit's row waits for the disk";
  EXPECT_TRUE(store.WasUsed(SingleUseDigest("section")));
  EXPECT_TRUE(store.WasUsed(SingleUseDigest("amount")));
  EXPECT_EQ(store.SingleUseOf(2), 1u);
  EXPECT_EQ(RawQuery(kGatewayFile, "SELECT Stage || ' ' || DebitSentAt FROM ostrel_purchase"), "3 1234");
}

}  // namespace
}  // namespace ostrel
