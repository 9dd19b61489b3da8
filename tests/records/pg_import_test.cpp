// A SQLite data folder moved into PostgreSQL: every row, its bytes and its secrets usable by
// the PostgreSQL stores afterwards; a database that holds rows refused; a failure or a
// difference on the way leaving nothing behind.
#include "records/pg_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "bank_day_folder.h"
#include "pg_server.h"
#include "platform/cp1250.h"
#include "platform/pg_session.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"
#include "records/pg_accounts.h"
#include "records/pg_gateway_store.h"
#include "records/pg_schema.h"
#include "temp_folder.h"

namespace ostrel {
namespace {

using namespace testing::bank_day;

// Gives each test its own source folder with a bank day's rows in it, an empty destination folder
// and a new PostgreSQL database. The import gets only paths and the database name, so db_ is a
// separate connection and sees just what the import committed.
class PgImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_PG_SERVER_OR_SKIP(server);
    database_ = server->NewDatabase();
    // The connection is optional because the database's name is known only here. Tests that need
    // another database set database_ and emplace again, so that Request() and Number() go on
    // naming the same one.
    db_.emplace(database_);
    source_.Close();
  }
  // The same "bank-a" is what the first test opens the gateway store with and asks open purchases
  // for. With replace left false, a database that already holds rows must be refused.
  TImportRequest Request(bool replace = false) {
    return {source_.Folder(), database_, destination_.Path(), "bank-a", replace};
  }
  // Reads one number from the first column of the first row, so it suits only queries that give a
  // single integer.
  std::int64_t Number(const std::string& sql, std::initializer_list<TPgValue> params = {}) {
    return db_->Exec(sql, params).Integer(0, 0);
  }
  // Needs the schema to exist, since a missing table fails the query. The count takes in
  // ostrel_gateway_seal, so a seal fingerprint left behind by a failed import shows too;
  // ostrel_purchase_totals is not in the sum and is checked apart.
  std::int64_t RowsInAll() {
    return Number(
        "SELECT (SELECT count(*) FROM zakaznik) + (SELECT count(*) FROM obchod) + (SELECT count(*) "
        "FROM platbyz) + "
        "(SELECT count(*) FROM ostrel_issuer_transfer) + (SELECT count(*) FROM "
        "ostrel_issuer_debit) + "
        "(SELECT count(*) FROM ostrel_acquirer_transfer) + (SELECT count(*) FROM "
        "ostrel_acquirer_lookup) + "
        "(SELECT count(*) FROM ostrel_purchase) + (SELECT count(*) FROM ostrel_single_use) + "
        "(SELECT count(*) FROM ostrel_peer_key) + (SELECT count(*) FROM ostrel_gateway_seal)");
  }
  // Takes the PostgreSQL side of the figure. An unknown name marks the test failed but does not
  // stop it, and the -1 equals none of the values expected here.
  static std::int64_t FigureOf(const std::vector<TImportFigure>& figures, const std::string& what) {
    for (const TImportFigure& f : figures) {
      if (f.What == what) return f.Postgres;
    }
    ADD_FAILURE() << "no figure " << what;
    return -1;
  }

  BankDayFolder source_;
  // The seal key for the database's secret columns belongs to this folder, so the stores must be
  // opened with the same path to read what the import sealed.
  testing::TempFolder destination_;
  std::string database_;
  std::optional<TPgConnection> db_;
};

TEST_F(PgImportTest, EveryRowMovesWithItsBytesAndTheStoresGoOnFromIt) {
  const std::vector<TImportFigure> figures = ImportSqliteFolder(Request());
  // Matching figures show only that the two sides agree. The fixed values below also catch a
  // figure counted wrongly in the same way on both sides.
  for (const TImportFigure& f : figures) EXPECT_TRUE(f.Matches()) << f.What;
  // The sums hang together: the balances are 4300 and 300, which makes 4600. The debits are 700
  // and 100, which makes 800, while the payments' amounts come to 700 because the reversal of the
  // 100 is a payment record of its own with a negative amount.
  const std::pair<const char*, std::int64_t> expected[] = {
      {"customers", 2},
      {"customers' balances", 4600},
      {"merchants", 1},
      {"merchants' balances", 800},
      {"payments", 3},
      {"payments' amounts", 700},
      {"Issuer's packets applied", 3},
      {"Issuer's debits", 2},
      {"Issuer's debits' amounts", 800},
      {"Acquirer's packets applied", 1},
      {"Acquirer's lookups", 1},
      {"purchases", 2},
      {"purchases' amounts", 950},
      {"purchases open", 1},
      {"single-use digests", 1},
      {"peer key pairs", 1},
  };
  for (const auto& [what, value] : expected) EXPECT_EQ(FigureOf(figures, what), value) << what;

  TPgAccounts accounts(database_, destination_.Path());
  const std::optional<TCustomer> zofie = accounts.FindCustomerByAccount("1002");
  ASSERT_TRUE(zofie.has_value());
  // Accented letters and typographic quotes lie outside ASCII, so a text that was converted
  // wrongly on the way would differ here.
  EXPECT_EQ(zofie->Prijmeni, "Kočárková „Ústí“"_cp);
  EXPECT_EQ(zofie->HASH, source_.hash2_);
  EXPECT_EQ(zofie->Konto, 300);
  // Goes from account to record to hash and back to a record, so both ways of finding a merchant
  // are tried on the imported row.
  EXPECT_EQ(accounts.FindMerchantByHash(accounts.FindMerchantByAccount("2001")->HASH)->Nazev,
            "Řeznictví Ďáblice"_cp);
  const std::vector<TPayment> paid = accounts.PaymentsByHash(source_.hash1_);
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0].C_Konta, "2001");
  EXPECT_EQ(paid[0].Datum, kWhen.DatePart());
  EXPECT_EQ(paid[0].Cas, kWhen.TimePart());

  // The memories answer under the keys and packets they were kept under.
  TBankMemoryStore& issuer = accounts.IssuerMemory();
  EXPECT_TRUE(issuer.Applied(kKey1, kPacket1));
  EXPECT_TRUE(issuer.Applied(kKey2, kReversal));
  const std::optional<TAppliedDebit> debit = issuer.FindDebit(kKey1);
  ASSERT_TRUE(debit.has_value());
  EXPECT_EQ(debit->SessionKey.view(), kKey1);
  EXPECT_EQ(debit->Debit, 700);
  EXPECT_FALSE(debit->Reversed);
  EXPECT_TRUE(issuer.FindDebit(kKey2)->Reversed);
  EXPECT_EQ(accounts.AcquirerMemory().FindLookup(kKey3)->Account, "2001");
  EXPECT_TRUE(accounts.AcquirerMemory().Applied(kKey3, kPacket3));
  // A repeat of an imported packet changes nothing; a new debit takes the next record number.
  EXPECT_EQ(accounts.Debit("1001", 10, source_.hash1_, kWhen).PaymentId, 4);
  // The same debit without a memo has just gone through as record 4, after the three imported
  // ones. Only the memo, whose key and packet the imported memory already holds, makes this one
  // end in TableError.
  const TTransferMemo again{kKey1, kPacket1};
  EXPECT_EQ(accounts.Debit("1001", 10, source_.hash1_, kWhen, &again).Status,
            TDebitStatus::TableError);

  // No secret is in the clear in the database.
  for (const auto& [sql, secret] :
       {std::pair{
            "SELECT count(*) FROM ostrel_issuer_debit WHERE position($1 IN \"SessionKey\") > 0",
            kKey1},
        std::pair{
            "SELECT count(*) FROM ostrel_acquirer_lookup WHERE position($1 IN \"SessionKey\") > 0",
            kKey3},
        std::pair{"SELECT count(*) FROM ostrel_peer_key WHERE position($1 IN \"PrivateKey\") > 0",
                  kPrivate},
        std::pair{
            "SELECT count(*) FROM ostrel_purchase WHERE position($1 IN \"IssuerSessionKey\") > 0",
            kKey1},
        std::pair{"SELECT count(*) FROM ostrel_purchase WHERE position($1 IN \"CustomerHash\") > 0",
                  source_.hash1_}}) {
    // A count of 0 would also come from an empty table; the figures checked above show that these
    // tables do hold rows. The secret goes as bytes because the columns are searched bytewise.
    EXPECT_EQ(Number(sql, {TPgValue::Bytes(secret)}), 0) << sql;
  }

  const TColumnSeal seal = TColumnSeal::OfFolder(destination_.Path());
  TPgGatewayStore gateway(database_, "bank-a", seal);
  const std::vector<TPeerKeyPair> keys = gateway.PeerKeys();
  ASSERT_EQ(keys.size(), 1u);
  // The pair must keep its number, because single-use digests are counted by it: SingleUseOf below
  // finds the imported digest under the old id.
  EXPECT_EQ(keys[0].Id, source_.key_id_);
  EXPECT_EQ(keys[0].PrivateKey.view(), kPrivate);
  EXPECT_TRUE(gateway.WasUsed(kDigest));
  EXPECT_EQ(gateway.SingleUseOf(source_.key_id_), 1u);
  const std::vector<TJournalPurchase> open = gateway.OpenPurchasesOf("bank-a");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].Id, source_.open_id_);
  EXPECT_EQ(open[0].IssuerSessionKey.view(), kKey1);
  EXPECT_EQ(open[0].Outcome, "Čeká se"_cp);
  EXPECT_EQ(gateway.JournalTotals(), (TTotals{2, 1, 0}));
  // Rows inserted with their ids given do not move a PostgreSQL sequence by themselves, so a new
  // key's number has to be shown to come after the imported one.
  EXPECT_GT(gateway.SavePeerKey("newer public key", Secret("newer private key"), 1),
            source_.key_id_);
}

TEST_F(PgImportTest, ADatabaseThatHoldsRowsIsRefusedUnlessReplaced) {
  ImportSqliteFolder(Request());
  TPgAccounts accounts(database_, destination_.Path());
  // Makes the database differ from the folder: a fourth payment, and 4300 less 10 on the account.
  // Without this, a replacing import could not be told from one that did nothing.
  ASSERT_EQ(accounts.Debit("1001", 10, source_.hash1_, kWhen).Status, TDebitStatus::Applied);
  try {
    ImportSqliteFolder(Request());
    ADD_FAILURE() << "a second import was made";
  } catch (const ERecordsError& e) {
    // The message must count what the database holds now, with the new debit among the 4 payments,
    // and not what the folder holds.
    EXPECT_NE(e.Message().find("holds rows already (2 in zakaznik, 1 in obchod, 4 in platbyz"),
              std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(Number("SELECT count(*) FROM platbyz"), 4) << "the refused import changed nothing";

  const std::vector<TImportFigure> replaced = ImportSqliteFolder(Request(true));
  EXPECT_EQ(FigureOf(replaced, "payments"), 3);
  EXPECT_EQ(FigureOf(replaced, "customers' balances"), 4600);
  // Back from 4290 to 4300: the later debit is gone with the replaced rows. The store opened
  // before the replacement reads the new ones.
  EXPECT_EQ(accounts.FindCustomerByAccount("1001")->Konto, 4300);
}

// A database a gateway with another pg-seal.key has used: what is sealed here would not open there.
TEST_F(PgImportTest, ADatabaseOfAnotherSealKeyIsRefusedUnlessReplaced) {
  MakePgSchema(*db_);
  // The fingerprint is the only row put in, and the customer, merchant and payment tables stay
  // empty, so the refusal must come from the seal and not from the count of rows.
  db_->Exec("INSERT INTO ostrel_gateway_seal (\"Id\", \"Fingerprint\") VALUES (1, 'another key')");
  try {
    ImportSqliteFolder(Request());
    ADD_FAILURE() << "imported";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find("sealed under another pg-seal.key"), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(Number("SELECT count(*) FROM zakaznik"), 0);
  ImportSqliteFolder(Request(true));
  // After replacing, the stored fingerprint must be that of the destination folder's key, or the
  // stores opened with that folder would not fit the database.
  const TColumnSeal seal = TColumnSeal::OfFolder(destination_.Path());
  EXPECT_EQ(db_->Exec("SELECT \"Fingerprint\" FROM ostrel_gateway_seal").Bytes(0, 0),
            seal.Fingerprint());
}

// What the database does on the way (another program's trigger stands for a fault of ours):
// a statement that fails, a value changed, a row left out. Each time nothing stays.
TEST_F(PgImportTest, AFailureOrADifferenceOnTheWayLeavesTheDatabaseEmpty) {
  struct Case {
    const char* name;
    const char* table;
    const char* body;  // a BEFORE INSERT trigger's
    const char* words;
    std::set<std::string> differing;  // the figures that differ; none when the failure is another
  };
  // Returning NULL from a BEFORE INSERT trigger drops the row without an error, and returning a
  // changed NEW stores the change, so only reading back can find these. One added to each of two
  // balances gives 4602 for 4600 while the count stays 2. The changed name alters no count or sum,
  // so only the comparison of records finds it.
  const Case cases[] = {
      {"the journal refused",
       "ostrel_purchase",
       "RAISE EXCEPTION 'refused here'; ",
       "refused here",
       {}},
      {"a balance changed",
       "zakaznik",
       "NEW.\"Konto\" := NEW.\"Konto\" + 1; RETURN NEW; ",
       "figures read back differ",
       {"customers' balances"}},
      {"a reversal left out",
       "platbyz",
       "IF NEW.\"Suma\" < 0 THEN RETURN NULL; END IF; RETURN NEW; ",
       "figures read back differ",
       {"payments", "payments' amounts"}},
      {"a text changed",
       "obchod",
       "NEW.\"Nazev\" := 'Reznictvi'::bytea; RETURN NEW; ",
       "obchod: record 1 reads back otherwise",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OSTREL_PG_SERVER_OR_SKIP(server);
    // Each case gets a new database, so the trigger of the case before cannot act in this one. The
    // schema is made before the import because a trigger needs its table, and the import must
    // accept tables that exist but are empty.
    database_ = server->NewDatabase();
    db_.emplace(database_);
    MakePgSchema(*db_);
    db_->Exec(
        std::string("CREATE FUNCTION fault() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN ") +
        c.body + "END $f$");
    db_->Exec(std::string("CREATE TRIGGER fault BEFORE INSERT ON ") + c.table +
              " FOR EACH ROW EXECUTE FUNCTION fault()");
    try {
      ImportSqliteFolder(Request());
      ADD_FAILURE() << "imported";
    } catch (const EImportMismatch& e) {
      EXPECT_NE(e.Message().find(c.words), std::string::npos) << e.Message();
      // Differing figures come as EImportMismatch. A refused statement or a changed text, where
      // all figures agree, must come as the plain ERecordsError below.
      ASSERT_FALSE(c.differing.empty()) << e.Message();
      // Checks both ways: the figures named in the case must differ, and all others must still
      // match.
      for (const TImportFigure& f : e.Figures())
        EXPECT_EQ(f.Matches(), !c.differing.contains(f.What)) << f.What;
    } catch (const ERecordsError& e) {
      EXPECT_TRUE(c.differing.empty()) << e.Message();
      EXPECT_NE(e.Message().find(c.words), std::string::npos) << e.Message();
    }
    // The tables were made before the import, so they are still there to be counted, and rows
    // written before the failure must be gone from them.
    EXPECT_EQ(RowsInAll(), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM ostrel_purchase_totals"), 0);
  }
}

// Many more payment records than go in one batch: each batch lands where it belongs, and a
// record left out of one is found.
TEST_F(PgImportTest, PaymentsGoInBatchesAndEachBatchIsReadBack) {
  constexpr int kPayments = 2500;  // two full batches and a part
  // Makes payments with amounts 1 to 2500, each with its own hash and account, after the folder's
  // three. Payment i is therefore record i + 3.
  source_.Fixture().RawExec(
      "platbyz.db", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(kPayments) +
                        ") INSERT INTO platbyz (HASH, Datum, Cas, Suma, C_Konta) "
                        "SELECT 'Žluťoučký ' || i, '2026-12-22', '14:05:09', i, 'M' || i FROM n");
  const std::vector<TImportFigure> figures = ImportSqliteFolder(Request());
  EXPECT_EQ(FigureOf(figures, "payments"), kPayments + 3);
  // The amounts 1 to 2500 add up to 2500 * 2501 / 2 = 3126250, and with the folder's 700 to
  // 3126950.
  EXPECT_EQ(FigureOf(figures, "payments' amounts"),
            700 + std::int64_t{kPayments} * (kPayments + 1) / 2);
  TPgAccounts accounts(database_, destination_.Path());
  // These are records 4, 1000, 1001, 2000 and 2503, chosen around the round thousands and at the
  // end, where a batch that lost or shifted a row would show.
  for (int i : {1, 997, 998, 1997, kPayments}) {
    const std::vector<TPayment> found =
        accounts.PaymentsByHash("Žluťoučký "_cp + std::to_string(i));
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0].Id, i + 3);
    EXPECT_EQ(found[0].Suma, i);
    EXPECT_EQ(found[0].C_Konta, "M" + std::to_string(i));
  }

  OSTREL_PG_SERVER_OR_SKIP(server);
  database_ = server->NewDatabase();
  db_.emplace(database_);
  MakePgSchema(*db_);
  // Spoils a single record deep inside the run: record 1500 is payment 1497, stored as 1498. The
  // count still agrees and the sum is off by one, so the import fails on its figures, yet the
  // message must also name the record.
  db_->Exec(
      "CREATE FUNCTION fault() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
      "IF NEW.rowid = 1500 THEN NEW.\"Suma\" := NEW.\"Suma\" + 1; END IF; RETURN NEW; END $f$");
  db_->Exec("CREATE TRIGGER fault BEFORE INSERT ON platbyz FOR EACH ROW EXECUTE FUNCTION fault()");
  try {
    ImportSqliteFolder(Request());
    ADD_FAILURE() << "imported";
  } catch (const EImportMismatch& e) {
    EXPECT_NE(
        e.Message().find("(platbyz: record 1500 reads back otherwise than the folder has it)"),
        std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(RowsInAll(), 0);
}

// A debit a crash cut short waits for its server's next start, which writes its record.
TEST_F(PgImportTest, AFolderWithADebitCutShortIsRefused) {
  // One waiting row is enough for the refusal, though the rest of the folder is the same as the
  // one other tests import.
  source_.Fixture().RawExec(
      kCustomerTableFile,
      "INSERT INTO ostrel_pending_debit (PaymentId, Customer, HASH, Datum, Cas, Suma) "
      "VALUES (9, 1, 'h', '2026-12-22', '14:05:09', 5)");
  try {
    ImportSqliteFolder(Request());
    ADD_FAILURE() << "imported";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find("a debit a crash cut short"), std::string::npos) << e.Message();
  }
  // Asks the catalogue, because no test step made the schema here and counting rows in zakaznik
  // would fail on a missing table. The refusal must leave not even empty tables.
  EXPECT_EQ(Number("SELECT count(*) FROM pg_class WHERE relname = 'zakaznik'"), 0)
      << "nothing was made";
}

}  // namespace
}  // namespace ostrel
