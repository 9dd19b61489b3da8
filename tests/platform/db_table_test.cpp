// The database layer on real SQLite files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <iterator>

#include "core/errors.h"
#include "platform/db_error.h"
#include "platform/db_file.h"
#include "platform/db_session.h"
#include "platform/db_table.h"
#include "records/temp_folder.h"

namespace ostrel {
namespace {

using testing::TempFolder;

// The index on Code is unique only over records whose code is not empty: "100" can occur once,
// while many records may go without a code. The definition is a function-local static, so the
// returned reference stays valid for tables made in any test.
const TTableDef& PeopleDef() {
  static const TTableDef def{"people",
                             {{"Name", TFieldType::ftString},
                              {"Code", TFieldType::ftString},
                              {"Amount", TFieldType::ftInteger},
                              {"Day", TFieldType::ftDate},
                              {"At", TFieldType::ftTime}},
                             {{"people_code", {"Code"}, true, "\"Code\" <> ''"}}};
  return def;
}

// Each test starts with its own folder and an open, empty people table. Members are destroyed in
// reverse order, so the table goes before the session it was made with, and the session before the
// folder. Keep that order when adding members.
class DbTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.AddStandardAlias("DATA", folder.Path(), "PARADOX");
    table = std::make_unique<TTable>(session, "DATA", "people.db", PeopleDef());
    table->Open();
  }

  // Saves one record through Insert, the setters and Post. The cursor stays on the new record,
  // which is how RecordId can give its id and why a test may call Edit right after Add. Two calls
  // with the same non-empty code raise from Post.
  std::int64_t Add(const std::string& name, const std::string& code, int amount = 0) {
    table->Insert();
    table->SetFieldAsString("Name", name);
    table->SetFieldAsString("Code", code);
    table->SetFieldAsInteger("Amount", amount);
    table->Post();
    return table->RecordId();
  }

  // Walks the table with First and Next, so an active filter limits the result. It moves the
  // cursor, and because moving ends a pending edit, calling it in the middle of one saves or drops
  // that edit.
  std::vector<std::string> Shown() {
    std::vector<std::string> names;
    if (!table->First()) return names;
    do names.push_back(table->FieldAsString("Name"));
    while (table->Next());
    return names;
  }

  // Searches with FindFirst and FindNext, which obey the condition even while filtering is off;
  // RecordCount therefore still counts the whole table afterwards. When nothing matches it returns
  // before a field is read.
  std::vector<std::string> Found(const std::vector<std::pair<std::string, std::string>>& condition) {
    table->SetExactMatch(condition);
    std::vector<std::string> names;
    if (!table->FindFirst()) return names;
    do names.push_back(table->FieldAsString("Name"));
    while (table->FindNext());
    return names;
  }

  TempFolder folder;
  TSession session{"Pokus"};
  std::unique_ptr<TTable> table;
};

TEST(DbSessionTest, AliasesLiveInTheSessionOnly) {
  TSession session("Pokus");
  EXPECT_FALSE(session.IsAlias("TEMPDIPLOM"));
  session.AddStandardAlias("TEMPDIPLOM", "/tmp/x", "PARADOX");
  // The path comes back with a closing slash although it was added without one, so a file name can
  // be appended directly.
  EXPECT_EQ(session.AliasPath("TEMPDIPLOM"), "/tmp/x/");
  EXPECT_EQ(session.AliasDriver("TEMPDIPLOM"), "PARADOX");
  // Adding a name that is still in use raises and does not replace the path; the alias has to be
  // deleted first.
  EXPECT_THROW(session.AddStandardAlias("TEMPDIPLOM", "/tmp/y", "PARADOX"), EDatabaseError);
  session.DeleteAlias("TEMPDIPLOM");
  EXPECT_FALSE(session.IsAlias("TEMPDIPLOM"));
  EXPECT_THROW(session.AliasPath("TEMPDIPLOM"), EDatabaseError);
  session.DeleteAlias("TEMPDIPLOM");  // again: no error
  TSession other("Other");
  EXPECT_FALSE(other.IsAlias("TEMPDIPLOM"));
}

TEST_F(DbTableTest, ExactMatchIsBinaryAndTakesNoCharacterAsSpecial) {
  // The values are ones that a looser comparison would merge or misread: different letter case, an
  // accent, a trailing blank, the LIKE characters % and _, the GLOB characters * and ?, and quotes
  // that would end an SQL literal. Under LIKE, for example, "Nov_k" would find "Novak" as well;
  // here each value finds itself alone.
  const std::vector<std::string> names = {"Novak",       "novak",  "NOVAK", "Nov%",     "Nov_k", "x' OR '1'='1",
                                          "a\"b;DROP", "Novák", "Novak ", "",         "*",     "N?vak"};
  // The codes c0, c1 and so on differ, so the unique index on Code does not refuse a record.
  for (std::size_t i = 0; i < names.size(); ++i) Add(names[i], "c" + std::to_string(i));
  for (const auto& name : names) {
    EXPECT_EQ(Found({{"Name", name}}), std::vector<std::string>{name}) << "value: [" << name << "]";
  }
  EXPECT_TRUE(Found({{"Name", "Nov"}}).empty());
  EXPECT_TRUE(Found({{"Name", "%"}}).empty());
  EXPECT_EQ(table->RecordCount(), static_cast<std::int64_t>(names.size()));  // nothing dropped
}

TEST_F(DbTableTest, ConditionOnSeveralFieldsAndInTableOrder) {
  Add("a", "1", 5);
  Add("b", "2", 7);
  Add("a", "3", 7);
  Add("a", "4", 5);
  EXPECT_EQ(Found({{"Name", "a"}}), (std::vector<std::string>{"a", "a", "a"}));
  // Fields are joined by "and": codes 1 and 4 have both a and 5, code 3 has a with 7, code 2 has
  // b. The text "5" has to match a field stored as an integer.
  table->SetExactMatch({{"Name", "a"}, {"Amount", "5"}});
  ASSERT_TRUE(table->FindFirst());
  EXPECT_EQ(table->FieldAsString("Code"), "1");
  ASSERT_TRUE(table->FindNext());
  EXPECT_EQ(table->FieldAsString("Code"), "4");
  EXPECT_FALSE(table->FindNext());
  EXPECT_EQ(table->FieldAsString("Code"), "4");  // stays where it was
  // A new condition replaces the old one.
  table->SetExactMatch({{"Amount", "7"}});
  table->SetFiltered(true);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"b", "a"}));
  // The count follows the filter: codes 2 and 3 have the amount 7, so 2 with it on and all 4 with
  // it off.
  EXPECT_EQ(table->RecordCount(), 2);
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(table->FieldAsString("Code"), "1");  // switching moves to the first shown
}

TEST_F(DbTableTest, DatesAndTimesMatchTheirTexts) {
  table->Insert();
  table->SetFieldAsString("Name", "p");
  table->SetFieldAsDateTime("Day", {2026, 3, 5, 0, 0, 0});
  // Entered without a leading zero and read back with one. Stored values and conditions end up in
  // the same form, which is why both spellings find this record below.
  table->SetFieldAsString("At", "9:07:03");
  table->Post();
  EXPECT_EQ(table->FieldAsString("Day"), "05.03.2026");
  EXPECT_EQ(table->FieldAsString("At"), "09:07:03");
  EXPECT_EQ(table->FieldAsDateTime("Day"), (LocalDateTime{2026, 3, 5, 0, 0, 0}));
  // A time field carries no date, so year, month and day read as 0, just as a date field gives 0
  // for the time parts.
  EXPECT_EQ(table->FieldAsDateTime("At"), (LocalDateTime{0, 0, 0, 9, 7, 3}));
  EXPECT_EQ(Found({{"Day", "05.03.2026"}, {"At", "09:07:03"}}).size(), 1u);
  EXPECT_EQ(Found({{"Day", "5.3.2026"}, {"At", "9:07:03"}}).size(), 1u);
  EXPECT_TRUE(Found({{"Day", "05.03.2026"}, {"At", "09:07:04"}}).empty());
  // The condition is converted to the field's type while it is being set, so a wrong text raises
  // here and not in the later search. An unknown field raises a different error than an unreadable
  // value.
  EXPECT_THROW(table->SetExactMatch({{"Day", "2026/03/05"}}), EConvertError);
  EXPECT_THROW(table->SetExactMatch({{"At", "25:00:00"}}), EConvertError);
  EXPECT_THROW(table->SetExactMatch({{"Nope", "x"}}), EDatabaseError);
}

TEST_F(DbTableTest, FieldsReadAsTextNumberAndRefuseBadNumbers) {
  table->Insert();
  EXPECT_TRUE(table->FieldIsNull("Amount"));
  // A null amount reads as 0, so only FieldIsNull tells a missing number from a real zero.
  EXPECT_EQ(table->FieldAsInteger("Amount"), 0);
  table->SetFieldAsString("Amount", "-2147483648");
  EXPECT_EQ(table->FieldAsInteger("Amount"), INT32_MIN);
  // 2147483648 is one above the largest 32-bit integer, while the lowest value, -2147483648, was
  // accepted above. The other texts have a stray letter, a leading blank, a hex prefix, or a sign
  // that is alone or doubled; a single plus before digits is allowed.
  for (const char* bad : {"12a", "2147483648", " 5", "0x10", "-", "+", "+-5", "-+5", "++5"}) {
    EXPECT_THROW(table->SetFieldAsString("Amount", bad), EConvertError) << bad;
  }
  table->SetFieldAsString("Amount", "+7");
  EXPECT_EQ(table->FieldAsInteger("Amount"), 7);
  EXPECT_THROW(table->SetExactMatch({{"Amount", "+-7"}}), EConvertError);
  table->SetFieldAsString("Amount", "-2147483648");
  // A number written to a text field is kept as its decimal text and converted back when read as
  // an integer.
  table->SetFieldAsInteger("Name", 42);
  table->Post();
  EXPECT_EQ(table->FieldAsString("Name"), "42");
  EXPECT_EQ(table->FieldAsInteger("Name"), 42);
  EXPECT_EQ(table->FieldAsString("Amount"), "-2147483648");
}

TEST_F(DbTableTest, EditPostCancelAndInsertReturnToTheFormerRecord) {
  std::int64_t a = Add("a", "1");
  Add("b", "2");
  ASSERT_TRUE(table->GotoRecord(a));
  EXPECT_THROW(table->SetFieldAsString("Name", "x"), EDatabaseError);  // not editing
  table->Edit();
  table->SetFieldAsString("Name", "changed");
  table->Cancel();
  EXPECT_EQ(table->FieldAsString("Name"), "a");
  table->Insert();
  table->SetFieldAsString("Name", "dropped");
  table->Cancel();
  // Cancelling an insert puts the cursor back on the record it stood on before, here a, and not on
  // the last or first one.
  EXPECT_EQ(table->RecordId(), a);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a", "b"}));
  // Moving ends an edit: modified saved, unmodified new record dropped.
  table->GotoRecord(a);
  table->Edit();
  table->SetFieldAsString("Name", "a2");
  table->Next();
  table->Insert();
  table->First();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a2", "b"}));
  // Edit on a table that shows nothing starts a new record.
  table->SetExactMatch({{"Name", "none"}});
  table->SetFiltered(true);
  table->Edit();
  EXPECT_EQ(table->State(), TDataSetState::dsInsert);
  table->Cancel();
  table->SetFiltered(false);
  table->GotoRecord(a);
  table->Delete();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"b"}));
}

TEST_F(DbTableTest, UniqueFieldIsRefusedAndTheRecordStaysAsEntered) {
  Add("a", "100");
  Add("empty1", "");
  Add("empty2", "");  // empty codes may repeat
  table->Insert();
  table->SetFieldAsString("Name", "dup");
  table->SetFieldAsString("Code", "100");
  try {
    table->Post();
    FAIL() << "a second record with the same code was saved";
  } catch (const EDatabaseError& e) {
    // The message has to carry both the field and the refused value, here Code and 100.
    EXPECT_NE(e.Message().find("Code"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("100"), std::string::npos) << e.Message();
    EXPECT_TRUE(e.UniqueKeyViolation()) << "the kind is kept when the message is worded anew";
  }
  // The failed Post leaves the table in insert state with the entered values. Correcting the code
  // and posting again saves this same record, so the three earlier ones become four.
  EXPECT_EQ(table->State(), TDataSetState::dsInsert);
  EXPECT_EQ(table->FieldAsString("Name"), "dup");
  table->SetFieldAsString("Code", "101");
  table->Post();
  EXPECT_EQ(table->RecordCount(), 4);
}

TEST_F(DbTableTest, ReopeningKeepsEveryCommittedChange) {
  Add("kept", "1", 10);
  table->Edit();
  table->SetFieldAsInteger("Amount", 11);
  table->Post();
  table->Close();
  session.DeleteAlias("DATA");
  // A separate session and table object read the file, so the values checked are the stored ones
  // and not what the first table held in memory. The alias path already ends with a slash here,
  // unlike in SetUp, and must work just the same.
  TSession again("Pokus");
  again.AddStandardAlias("DATA", folder.Path() + "/", "PARADOX");
  TTable reopened(again, "DATA", "people.db", PeopleDef());
  reopened.Open();
  ASSERT_EQ(reopened.RecordCount(), 1);
  EXPECT_EQ(reopened.FieldAsString("Name"), "kept");
  EXPECT_EQ(reopened.FieldAsInteger("Amount"), 11);
}

TEST_F(DbTableTest, TablesOfOneFileShareATransaction) {
  TTable second(session, "DATA", "people.db", TTableDef{"other", {{"X", TFieldType::ftString}}, {}});
  second.Open();
  // The same address means one shared connection. The transaction below is begun on that file
  // object and covers both tables only because of this.
  EXPECT_EQ(&second.File(), &table->File());
  {
    // The posts inside this scope become part of the open transaction. Nothing commits it, so its
    // destructor undoes the records of both tables.
    TDbTransaction t(table->File());
    Add("gone", "1");
    second.Insert();
    second.SetFieldAsString("X", "gone too");
    second.Post();
  }  // rolled back
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(second.RecordCount(), 0);
}

// A session that reads alone shows the records and makes nothing: no missing file or table,
// no write-ahead log or shared memory beside the file, no change.
TEST_F(DbTableTest, ASessionThatReadsAloneShowsTheRecordsAndMakesNothing) {
  Add("Eva", "1", 5);
  table->Close();
  // The table object goes first so that nothing uses the file when the session releases it. SQLite
  // deletes the -wal file when the last connection closes cleanly, which the check below confirms
  // before the reader starts; a leftover log would spoil what is tested.
  table.reset();
  session.ReleaseUnused();  // the writing connection closed: its log and shared memory go
  const std::string file = folder.Path() + "/people.db";
  ASSERT_FALSE(std::filesystem::exists(file + "-wal"));

  TSession reader;
  reader.SetReadOnly(true);
  reader.AddStandardAlias("DATA", folder.Path(), "PARADOX");
  TTable people(reader, "DATA", "people.db", PeopleDef());
  people.Open();
  ASSERT_TRUE(people.First());
  EXPECT_EQ(people.FieldAsString("Name"), "Eva");
  // Edit and the setter only change the record in memory, so they succeed here too; the refusal
  // comes from Post. Cancel then drops the pending change before the table is closed.
  people.Edit();
  people.SetFieldAsString("Name", "Jana");
  EXPECT_THROW(people.Post(), EDatabaseError);
  people.Cancel();
  TTable other(reader, "DATA", "other.db", PeopleDef());
  EXPECT_THROW(other.Open(), EDatabaseError);
  const TTableDef missing{"missing", {{"Name", TFieldType::ftString}}, {}};
  TTable absent(reader, "DATA", "people.db", missing);
  EXPECT_THROW(absent.Open(), EDatabaseError);
  people.Close();
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/other.db"));
  EXPECT_EQ(DbFileHasTable(file, "missing"), false);
  EXPECT_EQ(DbFileHasTable(file, "people"), true);
}

TEST(DbFileTest, ForeignFileIsRefusedAndLeftUntouched) {
  TempFolder folder;
  const std::string path = folder.File("zakaznik.db");
  // The length 21 is given because the text holds zero bytes; without it the string would end
  // after its first byte.
  const std::string old = std::string("\x03\x00\x00\x08old paradox table", 21) + std::string(3000, 'P');
  { std::ofstream(path, std::ios::binary) << old; }
  TSession session;
  session.AddStandardAlias("DATA", folder.Path(), "PARADOX");
  TTable table(session, "DATA", "zakaznik.db", TTableDef{"zakaznik", {{"A", TFieldType::ftString}}, {}});
  try {
    table.Open();
    FAIL() << "a foreign file was opened";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
  }
  // The whole content is compared, so a refused open that had written even a header would show up.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// The kinds the layers above act on, from the engine's code that stays in this layer.
TEST(DbFileTest, AFailureTellsItsKind) {
  TempFolder folder;
  const std::string path = folder.File("kinds.db");
  TDbFile file(path);
  file.Exec("CREATE TABLE t (k TEXT UNIQUE, n INTEGER NOT NULL); INSERT INTO t VALUES ('a', 1)");
  // A second connection that does not go through TDbFile, needed to hold the write lock in the
  // last case.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  struct Case {
    const char* name;
    std::function<void()> fail;
    // At most one of the two is expected in a case. Both false means an ordinary failure: a NOT
    // NULL violation must not pass for a repeated unique value.
    bool unique, busy;
  } cases[] = {
      {"a repeated unique value", [&] { file.Exec("INSERT INTO t VALUES ('a', 2)"); }, true, false},
      {"a repeated unique value, bound", [&] { TDbQuery(file, "INSERT INTO t VALUES (?1, 3)").Bind(1, "a").Run(); },
       true, false},
      {"another constraint", [&] { file.Exec("INSERT INTO t VALUES ('b', NULL)"); }, false, false},
      {"a statement that does not prepare", [&] { TDbQuery(file, "SELECT nothing FROM t"); }, false, false},
      // Last: the other connection keeps the write lock past the file's wait.
      {"the write lock held by another connection",
       [&] {
         // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, so
         // file.Begin meets it and gives up after its wait. A failed assertion would leave only
         // this lambda, and the loop would then report that nothing failed.
         ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         file.Begin();
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fail();
      ADD_FAILURE() << "did not fail";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
      EXPECT_EQ(e.UniqueKeyViolation(), c.unique) << e.Message();
      EXPECT_EQ(e.Busy(), c.busy) << e.Message();
    }
  }
  // The last case leaves this transaction open, so it is ended before the connection closes.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST(DbFileTest, ExistingTableWithoutAFieldIsRefused) {
  TempFolder folder;
  {
    sqlite3* db = nullptr;
    sqlite3_open(folder.File("t.db").c_str(), &db);
    // Made with plain SQLite, so the table has A but lacks the B that the definition below asks
    // for. Open has to raise, even though the file and the table themselves are valid.
    sqlite3_exec(db, "CREATE TABLE t (A TEXT); INSERT INTO t VALUES ('x');", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  TSession session;
  session.AddStandardAlias("DATA", folder.Path(), "");
  TTable table(session, "DATA", "t.db", TTableDef{"t", {{"A", TFieldType::ftString}, {"B", TFieldType::ftInteger}}, {}});
  EXPECT_THROW(table.Open(), EDatabaseError);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// No commit copies the log back any more; the file's own thread must: after commits past the
// log's threshold the data reaches the database file itself, and the log does not grow
// without end.
TEST(DbFileTest, TheLogIsCopiedBackByTheFilesOwnThread) {
  testing::TempFolder folder;
  const std::string path = folder.File("log.db");
  TDbFile file(path);
  file.Exec("CREATE TABLE t (x BLOB)");
  const std::string row(4000, 'x');  // about a page a commit
  for (int i = 0; i < 3000; ++i) {
    // Each insert runs outside a transaction and is therefore a commit of its own. Together they
    // write 3000 x 4000 = 12,000,000 bytes of rows.
    TDbQuery q(file, "INSERT INTO t (x) VALUES (?1)");
    q.BindBlob(1, row).Run();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::uintmax_t size = 0;
  // New pages go to the log first, so the database file grows only when they are copied back. 1000
  // x 4096 = 4,096,000 bytes is about a third of the rows, so the copy need not be complete. The
  // deadline turns a copy that never comes into a failed check instead of an endless loop.
  while ((size = std::filesystem::file_size(path)) < 1000u * 4096u && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_GE(size, 1000u * 4096u) << "the database file holds no copied pages";
  // Each commit still finds what it wrote.
  TDbQuery count(file, "SELECT count(*) FROM t");
  // A query reads the log and the database file together, so the count is 3000 however far the
  // copying has come.
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.Integer(0), 3000);
}

}  // namespace
}  // namespace ostrel
