// The versioned PostgreSQL schema: made whole in an empty database, upgraded step by step, and
// another version, or another program's tables of the same names, refused by the commands'
// calls and by the stores alike.
#include "records/pg_schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pg_server.h"
#include "platform/pg_session.h"
#include "records/accounts.h"
#include "records/column_seal.h"
#include "records/pg_accounts.h"
#include "records/pg_gateway_store.h"
#include "records/records_error.h"
#include "temp_folder.h"

namespace ostrel {
namespace {

// Runs the schema calls against a database made new for each test and reads the result back with
// plain SQL. One connection, db_, carries the calls under test and the checking queries, while the
// stores are opened from the database_ string and folder_, so a store sees just what is really in
// the database. Tests bring a database to some version with MakePgSchema or UpgradePgSchema, then
// compare the reported change with the rows of ostrel_schema. Refusals are told apart by the words
// of the ERecordsError.
class PgSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro also declares server, so it has to stand before the first use of it.
    OSTREL_PG_SERVER_OR_SKIP(server);
    database_ = server->NewDatabase();
    db_.emplace(database_);
  }
  TPgConnection& Db() { return *db_; }
  std::int64_t Number(const std::string& sql) { return Db().Exec(sql).Integer(0, 0); }
  // Needs ostrel_schema to exist: PostgreSQL fails a query on a missing table, so a test on a
  // database that may lack it looks in pg_class first.
  std::vector<std::int64_t> Versions() {
    TPgRows rows = Db().Exec("SELECT \"Version\" FROM ostrel_schema ORDER BY 1");
    std::vector<std::int64_t> out;
    for (int i = 0; i < rows.Count(); ++i) out.push_back(rows.Integer(i, 0));
    return out;
  }
  // The real steps and one more of a later build.
  static std::vector<TPgSchemaStep> WithStep3(std::vector<std::string> statements) {
    // Copied, so that the shared list of steps stays as it is; version 3 goes last because it
    // follows the real steps 1 and 2.
    std::vector<TPgSchemaStep> steps(PgSchemaSteps().begin(), PgSchemaSteps().end());
    steps.push_back({3, "a later table", std::move(statements), {"ostrel_later"}});
    return steps;
  }
  // Opens the accounts store and closes it again at once. Returns "" when it opened, else the
  // words of the refusal; an exception of another type goes through and fails the test. On an
  // empty database the call itself makes the schema.
  std::string OpenedStore() {
    try {
      TPgAccounts accounts(database_, folder_.Path());
      return "";
    } catch (const ERecordsError& e) {
      return e.Message();
    }
  }

  std::string database_;
  // Optional because the connection can be made only once SetUp has a database; a new emplace
  // drops the former connection.
  std::optional<TPgConnection> db_;
  testing::TempFolder folder_;
};

TEST_F(PgSchemaTest, InitMakesEveryStepOnceAndTheStoresUseIt) {
  const TPgSchemaChange made = MakePgSchema(Db());
  EXPECT_EQ(made.From, 0);
  EXPECT_EQ(made.To, kPgSchemaVersion);
  ASSERT_EQ(made.Made.size(), 2u);
  EXPECT_EQ(Versions(), (std::vector<std::int64_t>{1, 2}));

  // Init on a current schema is no error: it reports no steps made and adds no second row for a
  // version.
  const TPgSchemaChange again = MakePgSchema(Db());
  EXPECT_TRUE(again.Made.empty());
  EXPECT_EQ(again.To, kPgSchemaVersion);
  EXPECT_TRUE(UpgradePgSchema(Db()).Made.empty());
  EXPECT_EQ(Versions(), (std::vector<std::int64_t>{1, 2}));

  EXPECT_EQ(OpenedStore(), "");
  const TColumnSeal seal = TColumnSeal::OfFolder(folder_.Path());
  TPgGatewayStore gateway(database_, "bank-a", seal);
  EXPECT_EQ(gateway.JournalTotals(), (TTotals{0, 0, 0}));
}

// A store on an empty database makes the same schema the command does.
TEST_F(PgSchemaTest, AStoreOnAnEmptyDatabaseMakesTheWholeSchema) {
  EXPECT_EQ(OpenedStore(), "");
  EXPECT_EQ(Versions(), (std::vector<std::int64_t>{1, 2}));
  // The catalogue is asked because the tables alone would not show that the triggers were made
  // too.
  EXPECT_EQ(Number("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'ostrel_purchase_totals_%'"),
            3);
}

TEST_F(PgSchemaTest, AnOlderDatabaseIsUpgradedStepByStepAndTheStoresRefuseItUntilThen) {
  // Only step 1 is made, which leaves a database as an older build would; ostrel_purchase is not
  // there yet.
  const TPgSchemaChange first = MakePgSchema(Db(), PgSchemaSteps().first(1));
  EXPECT_EQ(first.To, 1);
  EXPECT_EQ(Number("SELECT count(*) FROM pg_class WHERE relname = 'ostrel_purchase'"), 0);
  EXPECT_NE(OpenedStore().find("run 'ostrel store upgrade'"), std::string::npos) << OpenedStore();
  try {
    MakePgSchema(Db());
    ADD_FAILURE() << "init made a schema over an older one";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find("run 'ostrel store upgrade'"), std::string::npos) << e.Message();
  }

  const TPgSchemaChange up = UpgradePgSchema(Db());
  // From is still 1, so neither the refused store nor the refused init moved the version.
  EXPECT_EQ(up.From, 1);
  EXPECT_EQ(up.To, 2);
  // Stops the test here if the list is empty, since Made[0] is read next.
  ASSERT_EQ(up.Made.size(), 1u);
  EXPECT_EQ(up.Made[0]->Version, 2);
  EXPECT_EQ(Versions(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(OpenedStore(), "");
  EXPECT_TRUE(UpgradePgSchema(Db()).Made.empty());
}

// A step that fails takes back what it made, and the version stays where it was.
TEST_F(PgSchemaTest, AStepThatFailsLeavesTheVersionBeforeIt) {
  MakePgSchema(Db());
  // The first statement works and the second fails when the server runs it, so a table left behind
  // would show that the step was not undone as a whole.
  const std::vector<TPgSchemaStep> steps =
      WithStep3({"CREATE TABLE ostrel_later (x BIGINT)", "SELECT 1/0"});
  EXPECT_THROW(UpgradePgSchema(Db(), steps), ERecordsError);
  EXPECT_EQ(Versions(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(Number("SELECT count(*) FROM pg_class WHERE relname = 'ostrel_later'"), 0);
}

// What every entry refuses, and with what words: a newer schema, another program's tables.
TEST_F(PgSchemaTest, ANewerSchemaAndAnotherProgramsTablesAreRefusedByEveryEntry) {
  struct Case {
    const char* name;
    std::function<void(TPgConnection&)> setup;
    const char* words;
  };
  const Case cases[] = {
      {"newer",
       [](TPgConnection& db) {
         MakePgSchema(db);
         // Leaves versions 1, 2 and 3 in ostrel_schema, while the entries called without a list of
         // steps know only 2.
         UpgradePgSchema(db, WithStep3({"CREATE TABLE ostrel_later (x BIGINT)"}));
       },
       "newer than this ostrel knows (2)"},
      {"another program's customers",
       [](TPgConnection& db) { db.Exec("CREATE TABLE zakaznik (jmeno TEXT)"); },
       "(zakaznik) but no ostrel_schema"},
      {"another program's journal",
       [](TPgConnection& db) { db.Exec("CREATE TABLE ostrel_purchase (id INT)"); },
       "(ostrel_purchase) but no ostrel_schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OSTREL_PG_SERVER_OR_SKIP(server);
    // Each case needs its own database: tables left from the case before could cause the refusal
    // instead.
    database_ = server->NewDatabase();
    db_.emplace(database_);
    c.setup(Db());
    // {1, 2, 3} for the newer schema; empty for the other cases, which have no ostrel_schema to
    // read.
    const std::vector<std::int64_t> before =
        Number("SELECT count(*) FROM pg_class WHERE relname = 'ostrel_schema'")
            ? Versions()
            : std::vector<std::int64_t>{};
    // The three run in turn on the same database, so each also meets whatever a refused one before
    // it might have left. The lambdas capture by reference and use the connection of the current
    // case.
    const std::vector<std::pair<const char*, std::function<void()>>> entries = {
        {"init", [&] { MakePgSchema(Db()); }},
        {"upgrade", [&] { UpgradePgSchema(Db()); }},
        {"store", [&] { TPgAccounts accounts(database_, folder_.Path()); }},
    };
    for (const auto& [entry, run] : entries) {
      SCOPED_TRACE(entry);
      try {
        run();
        ADD_FAILURE() << "not refused";
      } catch (const ERecordsError& e) {
        EXPECT_NE(e.Message().find(c.words), std::string::npos) << e.Message();
      }
    }
    const std::vector<std::int64_t> after =
        Number("SELECT count(*) FROM pg_class WHERE relname = 'ostrel_schema'")
            ? Versions()
            : std::vector<std::int64_t>{};
    EXPECT_EQ(after, before) << "nothing is made over what is refused";
  }
}

// The accounts' tables hold the columns of the SQLite tables in their order: a field added there
// needs a step of the schema here.
TEST_F(PgSchemaTest, TheAccountTablesHoldTheColumnsOfTheSqliteTables) {
  MakePgSchema(Db());
  for (const TTableDef* def : {&CustomerTableDef(), &MerchantTableDef(), &PaymentTableDef()}) {
    SCOPED_TRACE(def->Name);
    TPgRows rows = Db().Exec(
        "SELECT column_name::text, data_type::text FROM information_schema.columns WHERE "
        "table_name = $1 "
        "ORDER BY ordinal_position",
        {TPgValue::Text(def->Name)});
    // One more than the fields, for the rowid column that stands first; field i is therefore in
    // row i + 1. A wrong count ends the test before rows past the end are read.
    ASSERT_EQ(rows.Count(), static_cast<int>(def->Fields.size()) + 1);
    EXPECT_EQ(rows.Bytes(0, 0), "rowid");
    for (std::size_t i = 0; i < def->Fields.size(); ++i) {
      const TFieldDef& f = def->Fields[i];
      // The names are spelled as information_schema gives them, so a TIME column reads "time
      // without time zone". Every field type not named here is expected as bytea.
      const char* type = f.Type == TFieldType::ftInteger ? "bigint"
                         : f.Type == TFieldType::ftDate  ? "date"
                         : f.Type == TFieldType::ftTime  ? "time without time zone"
                                                         : "bytea";
      EXPECT_EQ(rows.Bytes(static_cast<int>(i) + 1, 0), f.Name);
      EXPECT_EQ(rows.Bytes(static_cast<int>(i) + 1, 1), type) << f.Name;
    }
    for (const TIndexDef& index : def->Indexes) {
      // Checks that an index of this name exists, not which columns it covers.
      EXPECT_EQ(Number("SELECT count(*) FROM pg_indexes WHERE indexname = '" + index.Name + "'"), 1)
          << index.Name;
    }
  }
}

}  // namespace
}  // namespace ostrel
