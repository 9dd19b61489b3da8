// The commands on a data folder whose [Store] names a PostgreSQL database, run as the built
// program: ostrel store init, upgrade and import, the listings and the status read alike on
// both engines, the edits changing both alike, and backup and restore pointing to pg_dump.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "bank_day_folder.h"
#include "pg_server.h"
#include "platform/pg_session.h"
#include "records/pg_schema.h"
#include "run_ostrel.h"
#include "temp_folder.h"

namespace ostrel {
namespace {

using namespace testing::bank_day;

using testing::Result;

// Runs ostrel with Args; waits for its end, at most a minute (a loaded machine).
Result RunOstrel(const testing::TempFolder& scratch, std::vector<std::string> args) {
  return testing::Ostrel(scratch, std::move(args), "", RLIM_INFINITY, std::chrono::seconds(60));
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// From the first line that begins with Start to the end.
std::string From(const std::string& text, const std::string& start) {
  // A line start is found as a newline followed by Start, and the + 1 steps over that newline: in
  // "a\nb: 1\n" the start "b:" is matched at 1 and the text is cut from 2. The very first line has
  // no newline before it, so it is tried separately with rfind at position 0. When no line
  // matches, At is the text's length and substr gives an empty string instead of throwing.
  const std::size_t at = text.rfind("\n" + start) != std::string::npos
                             ? text.find("\n" + start) + 1
                             : (text.rfind(start, 0) == 0 ? 0 : text.size());
  return text.substr(at);
}

// Holds two data folders for the same bank day: sqlite_ has the tables in files, pg_ has at first
// nothing but settings naming a database made for this test. Import copies the first into the
// second, after which a test can put one command to both and compare.
class StoreCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a build without the program reports
    // skipped tests instead of a failure at each run of it.
    if (!std::filesystem::exists(std::string(OSTREL_BINARY_DIR) + "/ostrel"))
      GTEST_SKIP() << "ostrel is not built";
    // The macro brings the name server into scope, so it must stand before the two uses below.
    OSTREL_PG_SERVER_OR_SKIP(server);
    server_ = server;
    database_ = server->NewDatabase();
    WriteSettings(pg_, database_);
  }
  // Static, with folder and connection passed in, so that tests can also point further folders at
  // any database. The stream is a temporary: it is closed at the end of the statement, and the
  // settings are complete on disk before the program starts. The instance name bank-a is looked
  // for again in what the import prints.
  static void WriteSettings(const testing::TempFolder& folder, const std::string& connection) {
    std::ofstream(folder.File("ostrel.ini"))
        << "[Store]\nEngine = postgresql\nConnection = " << connection << "\nInstance = bank-a\n";
  }
  // The arguments come by value, so adding the folder here leaves the caller's list as it was and
  // the same list can then be given to the other engine.
  Result Run(std::vector<std::string> args, const testing::TempFolder& folder) {
    args.push_back("--data-dir");
    args.push_back(folder.Path());
    return RunOstrel(scratch_, args);
  }
  Result OnSqlite(std::vector<std::string> args) {
    args.push_back("--data-dir");
    args.push_back(sqlite_.Folder());
    return RunOstrel(scratch_, args);
  }
  // Reads sqlite_ and writes to the database that pg_ names. The tests that compare the engines
  // need this to succeed first, since the database is empty until then.
  Result Import() { return Run({"store", "import", "--from-sqlite", sqlite_.Folder()}, pg_); }

  testing::PgServer* server_ = nullptr;
  testing::TempFolder scratch_, pg_;
  // The whole connection string, not just the database's name; the backup test cuts the name out
  // of it.
  std::string database_;
  BankDayFolder sqlite_;
};

TEST_F(StoreCommandTest, InitAndUpgradeMakeTheStepsOnceAndRefuseWhatTheyDoNotKnow) {
  struct Case {
    const char* name;
    // Runs on a direct connection before the program does, to bring the database into the state
    // the case starts from.
    std::function<void(TPgConnection&)> setup;
    const char* verb;
    int status;
    std::vector<std::string> words;  // in standard output on success, else in standard error
  };
  const Case cases[] = {
      {"init, fresh",
       [](TPgConnection&) {},
       "init",
       0,
       {"made the ostrel schema, version 2, in PostgreSQL database",
        "\n  1: the accounts and the banks' memories\n", "\n  2: the gateway's journal"}},
      {"init, again",
       [](TPgConnection& db) { MakePgSchema(db); },
       "init",
       0,
       {"holds the ostrel schema, version 2, already; nothing changed"}},
      {"upgrade, current",
       [](TPgConnection& db) { MakePgSchema(db); },
       "upgrade",
       0,
       {"version 2, the newest this ostrel knows; nothing changed"}},
      {"upgrade, older",
       [](TPgConnection& db) { MakePgSchema(db, PgSchemaSteps().first(1)); },
       "upgrade",
       0,
       {"from version 1 to 2:\n  2: the gateway's journal"}},
      {"init, older",
       [](TPgConnection& db) { MakePgSchema(db, PgSchemaSteps().first(1)); },
       "init",
       1,
       {"version 1 already; run 'ostrel store upgrade'"}},
      {"upgrade, none",
       [](TPgConnection&) {},
       "upgrade",
       1,
       {"holds no ostrel tables; run 'ostrel store init'"}},
      {"init, newer",
       [](TPgConnection& db) {
         // A database from a later program: both known steps are made, then the version table
         // alone is told of a step 3. No other table changes, so the refusal rests on the version
         // number read from there.
         MakePgSchema(db);
         db.Exec("INSERT INTO ostrel_schema (\"Version\", \"What\") VALUES (3, 'a later step')");
       },
       "init",
       1,
       {"schema version 3, newer than this ostrel knows (2)"}},
      {"upgrade, newer",
       [](TPgConnection& db) {
         MakePgSchema(db);
         db.Exec("INSERT INTO ostrel_schema (\"Version\", \"What\") VALUES (3, 'a later step')");
       },
       "upgrade",
       1,
       {"schema version 3, newer than this ostrel knows (2)"}},
      {"init, another program's tables",
       [](TPgConnection& db) { db.Exec("CREATE TABLE platbyz (id INT)"); },
       "init",
       1,
       {"(platbyz) but no ostrel_schema"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A database and a folder for each case, so a schema made by one case can't be met by the
    // next. The database made in SetUp plays no part in this loop.
    const std::string database = server_->NewDatabase();
    TPgConnection db(database);
    c.setup(db);
    testing::TempFolder folder;
    WriteSettings(folder, database);
    const Result r = Run({"store", c.verb}, folder);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // What the program says on success is on standard output and its refusals are on standard
    // error, so the status expected picks the stream to search.
    for (const std::string& w : c.words)
      EXPECT_TRUE(Has(c.status == 0 ? r.out : r.err, w)) << w << "\n" << r.out << r.err;
    // Whichever verb succeeded, the schema must now be at the newest version. After "upgrade,
    // older", for example, the first run goes from 1 to 2 and this second one finds nothing left
    // to do.
    if (c.status == 0) {
      const Result again = Run({"store", "upgrade"}, folder);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_TRUE(Has(again.out, "nothing changed")) << again.out;
    }
  }

  for (const char* verb : {"init", "upgrade", "import"}) {
    std::vector<std::string> args = {"store", verb};
    // Import gets its source folder here so that the refusal is about the engine in the settings
    // and not about a missing argument.
    if (std::string(verb) == "import") args.insert(args.end(), {"--from-sqlite", sqlite_.Folder()});
    const Result r = OnSqlite(args);
    EXPECT_EQ(r.status, 1) << verb;
    EXPECT_TRUE(Has(r.err, "keeps its tables in SQLite files ([Store] Engine = sqlite")) << r.err;
  }
}

TEST_F(StoreCommandTest, ImportPrintsTheFiguresComparedAndASecondImportIsRefused) {
  const Result r = Import();
  ASSERT_EQ(r.status, 0) << r.err;
  // These are regular expressions: " +" takes one or more spaces, so the columns may change width,
  // while the newlines at both ends hold the match to a whole line. The two numbers are the
  // figures compared and must be equal, such as 4600 beside 4600.
  for (const char* line : {"\n  customers +2 +2\n", "\n  customers' balances +4600 +4600\n",
                           "\n  payments' amounts +700 +700\n", "\n  purchases open +1 +1\n"}) {
    EXPECT_TRUE(std::regex_search(r.out, std::regex(line))) << line << "\n" << r.out;
  }
  EXPECT_TRUE(Has(r.out, "the journal's rows as instance bank-a")) << r.out;
  EXPECT_FALSE(Has(r.out, "differs")) << r.out;

  // The database now holds the first import's rows. A plain import must leave them and fail; the
  // same command with --replace is the stated wish to overwrite them, and goes through.
  const Result again = Import();
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Has(again.err, "holds rows already")) << again.err;
  const Result replaced =
      Run({"store", "import", "--from-sqlite", sqlite_.Folder(), "--replace"}, pg_);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
}

// The same questions asked of the folder and of the database it was imported into, the latter
// from a data folder of its settings alone: a listing needs no seal key and makes none.
TEST_F(StoreCommandTest, TheListingsAndTheStatusReadAlikeOnBothEngines) {
  ASSERT_EQ(Import().status, 0);
  testing::TempFolder reader;
  WriteSettings(reader, database_);
  struct Case {
    std::vector<std::string> args;
    // Equal outputs alone would also be met by two empty listings, so a piece of the real data is
    // looked for as well.
    std::string shows;  // a part of what both print
  };
  const Case cases[] = {
      {{"customer", "list"}, "Kočárková „Ústí“"},
      {{"customer", "list", "--json"}, "\"Konto\": 4300"},
      {{"merchant", "list", "--json"}, "Řeznictví Ďáblice"},
      {{"payment", "list"}, "-100"},
      {{"payment", "list", "--json"}, "\"C_Konta\": \"2001\""},
      {{"payment", "list", "--hash", Cp1250ToUtf8(sqlite_.hash1_), "--json"}, "\"Suma\": 700"},
      {{"purchase", "list", "--json"}, "\"Suma\": 250"},
      {{"purchase", "list", "--open"}, "700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    const Result sqlite = OnSqlite(c.args), pg = Run(c.args, reader);
    ASSERT_EQ(sqlite.status, 0) << sqlite.err;
    ASSERT_EQ(pg.status, 0) << pg.err;
    EXPECT_EQ(pg.out, sqlite.out);
    EXPECT_TRUE(Has(pg.out, c.shows)) << pg.out;
  }
  // The purchase of 250 is in the full listing above, so its absence here shows that --open
  // filters on PostgreSQL too.
  EXPECT_FALSE(Has(Run({"purchase", "list", "--open", "--json"}, reader).out, "\"Suma\": 250"));

  const Result sqlite = OnSqlite({"status", "--payments", "2"}),
               pg = Run({"status", "--payments", "2"}, reader);
  ASSERT_EQ(sqlite.status, 0) << sqlite.err;
  ASSERT_EQ(pg.status, 0) << pg.err;
  // The status is compared from this line on, because what stands before it names where the tables
  // are kept, and that differs between the engines.
  EXPECT_EQ(From(pg.out, "purchases open:"), From(sqlite.out, "purchases open:"));
  EXPECT_TRUE(Has(pg.out, "customers: 2, balances 4600 Kč in all\n")) << pg.out;
  EXPECT_TRUE(Has(pg.out, "tables: PostgreSQL database test_")) << pg.out;
  EXPECT_TRUE(Has(pg.out, "(schema version 2)\n")) << pg.out;
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(reader.Path()))
    files.push_back(f.path().filename());
  // The folder began with its settings file alone; any key, log or table file left by the reads
  // would show up as a further entry.
  EXPECT_EQ(files, std::vector<std::string>{"ostrel.ini"});
}

TEST_F(StoreCommandTest, OnADatabaseWithoutTheSchemaTheReadsSaySoAndMakeNothing) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"customer", "list"}, {"payment", "list"}, {"purchase", "list"}, {"status"}}) {
    const Result r = Run(args, pg_);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(Has(r.err, "holds no ostrel tables; run 'ostrel store init'")) << r.err;
  }
  // Asks the database directly, since a read that quietly made the schema could still have printed
  // the refusal.
  TPgConnection db(database_);
  EXPECT_FALSE(ReadPgSchema(db).Versioned);
}

// The edits change the database as they change the folder's tables: the same edits on both
// leave the same listings, each with its line in the audit trail.
TEST_F(StoreCommandTest, EditsChangeBothEnginesAlikeAndBackupAndRestorePointToTheServersTools) {
  ASSERT_EQ(Import().status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The order matters, as both stores are edited in step: account 1003 is added, a second customer
  // is refused the same number, and then 1003 is removed. The refused edits must fail on both
  // engines with status 1.
  const Case edits[] = {
      {{"customer", "add", "--jmeno", "Eva", "--prijmeni", "Nová", "--rc", "9001011234", "--c-konta", "1003",
        "--konto", "10", "--heslo", "h"},
       0},
      {{"customer", "set", "--c-konta", "1001", "--konto", "1"}, 0},
      {{"customer", "add", "--jmeno", "Petr", "--prijmeni", "Druhý", "--rc", "9001011235", "--c-konta", "1003",
        "--konto", "10", "--heslo", "h"},
       1},  // the account number is taken
      {{"merchant", "set", "--c-konta", "2001", "--nazev", "Řeznictví Ďáblice a syn"}, 0},
      {{"customer", "remove", "--c-konta", "1003"}, 0},
      {{"customer", "remove", "--c-konta", "9999"}, 1},
  };
  for (const Case& c : edits) {
    // The fourth argument is the first option's value, which tells apart cases with the same verb,
    // as in "customer remove 1003" and "customer remove 9999". Each case must therefore have at
    // least four arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[3]);
    const Result sqlite = OnSqlite(c.args), pg = Run(c.args, pg_);
    EXPECT_EQ(sqlite.status, c.status) << sqlite.err;
    EXPECT_EQ(pg.status, c.status) << pg.err;
    EXPECT_EQ(pg.out, sqlite.out) << "the HASH code told alike";
  }
  for (const char* table : {"customer", "merchant"}) {
    EXPECT_EQ(Run({table, "list", "--json"}, pg_).out, OnSqlite({table, "list", "--json"}).out) << table;
  }
  EXPECT_TRUE(Has(Run({"merchant", "list"}, pg_).out, "Řeznictví Ďáblice a syn"));
  // The audit trail is a file in the data folder even when the tables are on a server.
  ASSERT_TRUE(std::filesystem::exists(pg_.File("audit.log")));

  const std::string to = scratch_.File("backup");
  const Result backup = Run({"backup", "--to", to}, pg_);
  EXPECT_EQ(backup.status, 1);
  // The 7 is the length of "dbname=". Everything after it is taken as the name, so this relies on
  // dbname being the last part of the connection string.
  const std::string name = database_.substr(database_.find("dbname=") + 7);
  // The refusal has to give all that is needed to do the job by hand: the database and its
  // connection in quotes for pg_dump, and the two files of the data folder, which a dump of the
  // database doesn't contain.
  for (const std::string& w :
       {std::string("PostgreSQL database ") + name, std::string("pg_dump --format=custom"),
        "'" + database_ + "'", pg_.File("pg-seal.key"), pg_.File("ostrel.ini")}) {
    EXPECT_TRUE(Has(backup.err, w)) << w << "\n" << backup.err;
  }
  EXPECT_FALSE(std::filesystem::exists(to)) << "nothing is copied";
  // The folder named here was not made by the refused backup, and the advice must still be
  // printed, with the seal key's path built from it.
  const Result restore = Run({"restore", "--from", to}, pg_);
  EXPECT_EQ(restore.status, 1);
  for (const std::string& w : {std::string("pg_restore --clean"),
                               std::string("DELETE FROM ostrel_peer_key"), to + "/pg-seal.key"}) {
    EXPECT_TRUE(Has(restore.err, w)) << w << "\n" << restore.err;
  }
}

}  // namespace
}  // namespace ostrel
