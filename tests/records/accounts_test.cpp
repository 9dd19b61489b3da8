// The operations the Issuer and the Acquirer perform on the tables, on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/errors.h"
#include "records/gateway_store.h"
#include "records/hash_code.h"
#include "records/records_error.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

using testing::RecordsFixture;

const LocalDateTime kWhen{2026, 12, 22, 14, 5, 9};

class AccountsTest : public ::testing::Test, public RecordsFixture {};

TEST_F(AccountsTest, NewUserStartsWithEmptyTablesUnderTheirFileNames) {
  for (const char* file : {"zakaznik.db", "obchod.DB", "platbyz.db"}) {
    EXPECT_TRUE(std::filesystem::exists(Folder().File(file))) << file;
  }
  EXPECT_TRUE(Accounts().AllCustomers().empty());
  EXPECT_TRUE(Accounts().AllMerchants().empty());
  EXPECT_TRUE(Accounts().AllPayments().empty());
  EXPECT_EQ(RawQuery("zakaznik.db", "PRAGMA journal_mode"), "wal");
}

TEST_F(AccountsTest, LookupsAreExactAndFindTheFirst) {
  std::string first = AddCustomer("Jan", "Novák", "7001011234", "pw", "1001", 500);
  std::string second = AddCustomer("Jan", "Novák", "7001011234", "pw", "1002", 600);
  AddCustomer("jan", "novák", "7001011234", "pw", "1003", 700);
  EXPECT_EQ(first, second);  // equal fields, equal codes
  auto found = Accounts().FindCustomerByHash(first);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->C_Konta, "1001");
  EXPECT_EQ(found->Konto, 500);
  EXPECT_EQ(found->KontoText, "500");
  EXPECT_EQ(found->Prijmeni, "Nov\xE1k");  // code page 1250 for the roles
  EXPECT_EQ(Accounts().FindCustomerByAccount("1003")->Jmeno, "jan");

  for (const char* miss : {"1001 ", "100", "100%", "' OR 1=1 --",
                           "1001' --", "", "*"}) {
    EXPECT_FALSE(Accounts().FindCustomerByAccount(miss)) << miss;
  }
  std::string lower = first;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(Accounts().FindCustomerByHash(lower));
  EXPECT_EQ(Accounts().Customers().Filtered(), false);  // every lookup switches it off again
}

TEST_F(AccountsTest, TextsAreStoredAsUtf8AndHashedAsCodePage1250) {
  std::string code = AddCustomer("Jiří", "Dvořák", "1", "heslo", "77", 0);
  EXPECT_EQ(code, CustomerHashCode("Ji\xF8\xED", "Dvo\xF8\xE1k", "1", "heslo"));
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT hex(Prijmeni) FROM zakaznik"), "44766FC599C3A16B");  // UTF-8
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT Heslo FROM zakaznik"), "");
  EXPECT_EQ(Accounts().FindCustomerByHash(code)->Jmeno, "Ji\xF8\xED");
  // A value from the wire in code page 1250 finds the UTF-8 record.
  EXPECT_TRUE(Accounts().FindCustomerByAccount("77"));
}

TEST_F(AccountsTest, DebitAddsItsPaymentRecordAndTheMerchantAccountFillsIt) {
  std::string hash = AddCustomer("Jan", "Novák", "1", "pw", "1001", 1000);
  TDebitResult r = Accounts().Debit("1001", 250, hash, kWhen);
  ASSERT_EQ(r.Status, TDebitStatus::Applied) << static_cast<int>(r.Reason.Kind);
  EXPECT_EQ(r.Balance, 750);
  EXPECT_EQ(Accounts().Customers().FieldAsInteger("Konto"), 750);  // what the grid shows
  EXPECT_EQ(Accounts().FindCustomerByAccount("1001")->Konto, 750);
  auto payments = Accounts().PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].Id, r.PaymentId);
  EXPECT_EQ(payments[0].Suma, 250);
  EXPECT_EQ(payments[0].Datum, kWhen.DatePart());
  EXPECT_EQ(payments[0].Cas, kWhen.TimePart());
  EXPECT_EQ(payments[0].C_Konta, "");

  TDebitResult again = Accounts().Debit("1001", 100, hash, kWhen);  // the same second
  ASSERT_EQ(again.Status, TDebitStatus::Applied);
  EXPECT_TRUE(Accounts().SetPaymentMerchantAccount(again.PaymentId, "M-9"));
  EXPECT_FALSE(Accounts().SetPaymentMerchantAccount(again.PaymentId + 100, "M-9"));
  payments = Accounts().PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[0].C_Konta, "");  // exactly the record of that debit
  EXPECT_EQ(payments[1].C_Konta, "M-9");
  EXPECT_EQ(payments[1].Suma, 100);
  // The lookup by hash, date and time finds the first of that second.
  EXPECT_EQ(Accounts().FindPayment(hash, kWhen, kWhen)->Id, r.PaymentId);
  EXPECT_FALSE(Accounts().FindPayment(hash, kWhen, LocalDateTime{0, 0, 0, 14, 5, 10}));
  // Before any debit the date and time are unset: nothing matches, and that is no error.
  EXPECT_FALSE(Accounts().FindPayment(hash, LocalDateTime{}, LocalDateTime{}));
  EXPECT_TRUE(Accounts().PaymentsByHash("unknown").empty());
}

TEST_F(AccountsTest, RefusedAndImpossibleDebitsChangeNothing) {
  std::string hash = AddCustomer("A", "B", "C", "D", "1", 250);
  AddCustomer("E", "F", "G", "H", "2", 2147483000);
  AddCustomer("I", "J", "K", "L", "3", 5);
  RawExec("zakaznik.db", "UPDATE zakaznik SET Konto = 'five' WHERE C_Konta = '3'");
  struct Case {
    const char* account;
    std::int64_t debit;
    TDebitStatus status;
    TRefusalKind kind;
  } cases[] = {
      {"1", 250, TDebitStatus::LowBalance, TRefusalKind::LowBalance},
      {"1", 251, TDebitStatus::LowBalance, TRefusalKind::LowBalance},
      {"1", 9999999999, TDebitStatus::LowBalance, TRefusalKind::LowBalance},
      {"9", 1, TDebitStatus::NoCustomer, TRefusalKind::NoAccount},
      {"2", -1000, TDebitStatus::OutOfRange, TRefusalKind::OutOfRange},
      {"1", INT64_MIN, TDebitStatus::OutOfRange, TRefusalKind::OutOfRange},  // no overflow on the way
      {"1", -9999999999, TDebitStatus::OutOfRange, TRefusalKind::OutOfRange},
      {"3", 1, TDebitStatus::TableError, TRefusalKind::BalanceNotANumber},
  };
  for (const auto& c : cases) {
    TDebitResult r = Accounts().Debit(c.account, c.debit, hash, kWhen);
    EXPECT_EQ(r.Status, c.status) << c.account << " " << c.debit;
    EXPECT_EQ(r.PaymentId, 0);
    EXPECT_EQ(r.Impossible(), c.status != TDebitStatus::LowBalance);
    // The reason names the refusal and its values, nothing of the engine's.
    EXPECT_EQ(r.Reason.Kind, c.kind) << c.account << " " << c.debit;
    EXPECT_EQ(r.Reason.Transfer, TTransferKind::Debit);
    EXPECT_EQ(r.Reason.Account, c.account);
    EXPECT_EQ(r.Reason.Amount, c.debit);
  }
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Konto, 250);
  EXPECT_EQ(Accounts().FindCustomerByAccount("2")->Konto, 2147483000);
  EXPECT_TRUE(Accounts().AllPayments().empty());
  TDebitResult applied = Accounts().Debit("1", 249, hash, kWhen);
  EXPECT_EQ(applied.Balance, 1);
  EXPECT_EQ(applied.Reason.Kind, TRefusalKind::None);
}

TEST_F(AccountsTest, DebitThatFailsPartWayLeavesNeitherChange) {
  std::string hash = AddCustomer("A", "B", "C", "D", "1", 1000);
  // Another program makes every new payment record fail, as a full disk would.
  RawExec("platbyz.db", "CREATE TRIGGER refuse BEFORE INSERT ON platbyz BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  TDebitResult r = Accounts().Debit("1", 300, hash, kWhen);
  EXPECT_EQ(r.Status, TDebitStatus::TableError);
  EXPECT_EQ(r.Reason.Kind, TRefusalKind::RecordTakenBack);
  EXPECT_EQ(r.Reason.File, "platbyz.db");
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Konto, 1000);
  RawExec("platbyz.db", "DROP TRIGGER refuse;");
  Close();
  Open();
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Konto, 1000);
  EXPECT_TRUE(Accounts().AllPayments().empty());
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit"), "0");
}

TEST_F(AccountsTest, EditThatCannotBeSavedFailsTheDebitAndCreditAsTableErrors) {
  // The operator is entering a record the table will not take (an account number in use);
  // the debit or credit must still answer with its outcome rather than throw past it.
  std::string hash = AddCustomer("A", "B", "C", "D", "1", 1000);
  AddMerchant("S", "1", "2", "M1", 0);
  for (TTable* t : {&Accounts().Customers(), &Accounts().Merchants()}) {
    t->Insert();
    t->SetFieldAsString("C_Konta", t == &Accounts().Customers() ? "1" : "M1");
  }
  TDebitResult debit = Accounts().Debit("1", 100, hash, kWhen);
  EXPECT_EQ(debit.Status, TDebitStatus::TableError);
  EXPECT_EQ(debit.Reason.Kind, TRefusalKind::PendingEdit);
  EXPECT_EQ(debit.Reason.File, "zakaznik.db");
  TCreditResult credit = Accounts().Credit("M1", 100);
  EXPECT_EQ(credit.Status, TCreditStatus::TableError);
  EXPECT_EQ(credit.Reason.Kind, TRefusalKind::PendingEdit);
  EXPECT_EQ(credit.Reason.File, "obchod.DB");
  // The operator's record is still there to correct.
  EXPECT_EQ(Accounts().Customers().State(), TDataSetState::dsInsert);
  Accounts().Customers().Cancel();
  Accounts().Merchants().Cancel();
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Konto, 1000);
  EXPECT_EQ(Accounts().FindMerchantByAccount("M1")->Konto, 0);
  EXPECT_TRUE(Accounts().AllPayments().empty());
}

TEST_F(AccountsTest, DebitCutShortAfterTheBalanceIsCompletedAtTheNextStart) {
  std::string hash = AddCustomer("A", "B", "C", "D", "1", 1000);
  Close();
  // What a crash leaves between the two commits: the balance and its note, no record yet.
  RawExec("zakaznik.db",
          "BEGIN; UPDATE zakaznik SET Konto = 700; INSERT INTO ostrel_pending_debit VALUES (1, 1, '" + hash +
              "', '2026-12-22', '14:05:09', 300); COMMIT;");
  Open();
  auto payments = Accounts().AllPayments();
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].Suma, 300);
  EXPECT_EQ(payments[0].HASH, hash);
  EXPECT_EQ(payments[0].Datum, kWhen.DatePart());
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Konto, 700);
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit"), "0");
  Close();
  Open();  // completing twice adds nothing
  EXPECT_EQ(Accounts().AllPayments().size(), 1u);
}

TEST_F(AccountsTest, NoteLeftBehindByAPowerFailureAddsNoSecondRecord) {
  // The note of a finished debit is dropped without waiting for the disk, so a power failure
  // may bring it back; its record is there, and it must only be dropped.
  std::string hash = AddCustomer("A", "B", "C", "D", "1", 1000);
  TDebitResult r = Accounts().Debit("1", 300, hash, kWhen);
  ASSERT_EQ(r.Status, TDebitStatus::Applied) << static_cast<int>(r.Reason.Kind);
  const std::string note = "INSERT INTO ostrel_pending_debit VALUES (" + std::to_string(r.PaymentId) + ", 1, '" +
                           hash + "', '2026-12-22', '14:05:09', 300);";
  RawExec("zakaznik.db", note);
  ASSERT_EQ(Accounts().Debit("1", 100, hash, kWhen).Status, TDebitStatus::Applied);  // the next debit
  EXPECT_EQ(Accounts().AllPayments().size(), 2u);
  RawExec("zakaznik.db", note);
  Close();
  Open();  // the next start
  EXPECT_EQ(Accounts().AllPayments().size(), 2u);
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Konto, 600);
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT count(*) FROM ostrel_pending_debit"), "0");
  // Every later commit waits for the disk again.
  ASSERT_EQ(Accounts().Debit("1", 100, hash, kWhen).Status, TDebitStatus::Applied);
  TDbQuery sync(Accounts().Customers().File(), "PRAGMA synchronous");
  ASSERT_TRUE(sync.Step());
  EXPECT_EQ(sync.Integer(0), 2);  // FULL
}

TEST_F(AccountsTest, LookupLeavesTheTableAsSwitchingTheConditionOffDoes) {
  AddCustomer("A", "B", "C", "D", "1", 100);
  std::string second = AddCustomer("E", "F", "G", "H", "2", 200);
  TTable& t = Accounts().Customers();
  ASSERT_TRUE(t.GotoRecord(Accounts().FindCustomerByAccount("2")->Id));
  EXPECT_EQ(Accounts().FindCustomerByHash(second)->C_Konta, "2");
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.FieldAsString("C_Konta"), "1");  // on the first record shown
  EXPECT_TRUE(t.FindFirst());                  // the lookup's condition stays set
  EXPECT_EQ(t.FieldAsString("C_Konta"), "2");
  // Inside a transaction already open, lookups read within it.
  TDbTransaction change(t.File());
  TDbQuery(t.File(), "UPDATE zakaznik SET Konto = 250 WHERE C_Konta = '2'").Run();
  EXPECT_EQ(Accounts().FindCustomerByHash(second)->Konto, 250);
  EXPECT_TRUE(t.File().InTransaction());
}

TEST_F(AccountsTest, CreditAddsToTheFirstMerchantOfThatAccount) {
  std::string hash = AddMerchant("Obchod", "123", "CZ123", "M1", 5000);
  AddMerchant("Max", "1", "2", "M2", 2147483000);
  auto found = Accounts().FindMerchantByHash(hash);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->C_Konta, "M1");
  EXPECT_EQ(found->ICO, "123");

  TCreditResult r = Accounts().Credit("M1", 250);
  ASSERT_EQ(r.Status, TCreditStatus::Applied) << static_cast<int>(r.Reason.Kind);
  EXPECT_EQ(r.Balance, 5250);
  EXPECT_EQ(Accounts().Credit("nobody", 250).Status, TCreditStatus::NoMerchant);
  EXPECT_EQ(Accounts().Credit("M2", 1000).Status, TCreditStatus::OutOfRange);
  EXPECT_EQ(Accounts().Credit("M2", INT64_MAX).Status, TCreditStatus::OutOfRange);
  EXPECT_EQ(Accounts().Credit("M1", INT64_MIN).Status, TCreditStatus::OutOfRange);
  EXPECT_EQ(Accounts().FindMerchantByAccount("M2")->Konto, 2147483000);
  Close();
  Open();
  EXPECT_EQ(Accounts().FindMerchantByAccount("M1")->Konto, 5250);
}

TEST_F(AccountsTest, ForeignTableFileStopsTheStartAndIsKept) {
  Close();
  std::filesystem::remove(Folder().File("obchod.DB"));
  { std::ofstream(Folder().File("obchod.DB"), std::ios::binary) << "Paradox 7 table, not SQLite at all"; }
  try {
    Open();
    FAIL() << "opened";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find("obchod.DB"), std::string::npos) << e.Message();
    EXPECT_FALSE(e.UniqueKeyViolation());
  }
  EXPECT_EQ(std::filesystem::file_size(Folder().File("obchod.DB")), 34u);
}

TEST_F(AccountsTest, FileWithARepeatedAccountNumberStopsTheStart) {
  AddCustomer("A", "B", "C", "D", "", 1);
  AddCustomer("E", "F", "G", "H", "", 2);  // empty numbers may repeat
  Close();
  Open();
  Close();
  // A file from before the numbers were unique.
  RawExec("zakaznik.db",
          "DROP INDEX zakaznik_c_konta_unique; INSERT INTO zakaznik (C_Konta, Konto) VALUES ('7', 1), ('7', 2);");
  try {
    Open();
    FAIL() << "opened";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find("zakaznik.db"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("C_Konta"), std::string::npos) << e.Message();
    EXPECT_TRUE(e.UniqueKeyViolation());
  }
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT count(*) FROM zakaznik"), "4");  // nothing dropped
  RawExec("zakaznik.db", "UPDATE zakaznik SET C_Konta = '8' WHERE Konto = 2 AND C_Konta = '7';");
  Open();
  EXPECT_EQ(Accounts().FindCustomerByAccount("8")->Konto, 2);
}

// What the records layer does to its files fails as its own failure, with the database layer's
// message (the file named) word for word: the roles and the command line catch that alone.
TEST_F(AccountsTest, AFailingTableOperationIsTheRecordsOwnFailure) {
  const std::string hash = AddCustomer("Jana", "Nováková", "R", "pw", "1001", 1000);
  const std::int64_t payment = Accounts().Debit("1001", 100, hash, kWhen).PaymentId;
  ASSERT_NE(payment, 0);
  TSession session(kSessionName);
  session.AddStandardAlias(kAliasName, Folder().Path(), kAliasDriver);
  TGatewayStore store(session, kAliasName);
  auto refuse = [&](const char* file, const char* when, const char* table) {
    RawExec(file, std::string("CREATE TRIGGER refuse BEFORE ") + when + " ON " + table +
                      " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  };
  struct Case {
    const char* file;
    const char* when;
    const char* table;
    std::function<void()> operation;
  } cases[] = {
      {"zakaznik.db", "INSERT", "zakaznik", [&] { AddCustomer("Eva", "Malá", "S", "pw", "1002", 5); }},
      {"platbyz.db", "UPDATE", "platbyz", [&] { Accounts().SetPaymentMerchantAccount(payment, "9/0300"); }},
      {"obchod.DB", "INSERT", "ostrel_acquirer_lookup",
       [&] { Accounts().AcquirerMemory().RecordLookup(std::string(24, 'k'), "9/0300"); }},
      {"brana.db", "INSERT", "ostrel_single_use",
       [&] { store.MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("3")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    refuse(c.file, c.when, c.table);
    try {
      c.operation();
      ADD_FAILURE() << "the refused change was made";
    } catch (const ERecordsError& e) {
      EXPECT_NE(e.Message().find(Folder().File(c.file)), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("disk full"), std::string::npos) << e.Message();
      EXPECT_FALSE(e.UniqueKeyViolation());
    }
  }
}

TEST_F(AccountsTest, LookupsUseTheIndexes) {
  // The query plan rather than a timing: a lookup costs the same with a thousand records and
  // with a million (the benchmark measures it).
  sqlite3* db = nullptr;
  sqlite3_open(Folder().File("zakaznik.db").c_str(), &db);
  for (const char* column : {"HASH", "C_Konta"}) {
    std::string sql = std::string("EXPLAIN QUERY PLAN SELECT * FROM zakaznik WHERE \"") + column +
                      "\" = ?2 AND rowid > ?1 ORDER BY rowid LIMIT 1";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    std::string details;
    while (sqlite3_step(stmt) == SQLITE_ROW) details += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    sqlite3_finalize(stmt);
    EXPECT_EQ(details.find("SCAN"), std::string::npos) << column << ": " << details;
    EXPECT_NE(details.find("INDEX zakaznik_"), std::string::npos) << column << ": " << details;
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace ostrel
