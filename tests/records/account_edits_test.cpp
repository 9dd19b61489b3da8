// The editing of the customers and the merchants (records/account_edits.h) as both engines do
// it: every case on the SQLite tables and on a real PostgreSQL server; on PostgreSQL, two servers'
// editors saving the same record, or adding the same account number, at the same moment.
#include "records/account_edits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pg_server.h"
#include "platform/cp1250.h"
#include "platform/pg_session.h"
#include "records/hash_code.h"
#include "records/pg_accounts.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

const LocalDateTime kWhen{2026, 12, 22, 14, 5, 9};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One engine's store with two editors of its customers: the one under test and another one
// (another window, or on PostgreSQL another server's), and one of its merchants.
class EditBench {
 public:
  virtual ~EditBench() = default;
  virtual TAccountStore& Store() = 0;
  TAccountEdits& Customers() { return *customers_; }
  TAccountEdits& Other() { return *other_; }
  TAccountEdits& Merchants() { return *merchants_; }

 protected:
  void Make(TAccountStore& store, TAccountStore& other) {
    customers_ = MakeAccountEdits(store, true);
    merchants_ = MakeAccountEdits(store, false);
    other_ = MakeAccountEdits(other, true);
  }

 private:
  std::unique_ptr<TAccountEdits> customers_, other_, merchants_;
};

class SqliteEdits : public EditBench {
 public:
  SqliteEdits() { Make(tables_.Accounts(), tables_.Accounts()); }
  TAccountStore& Store() override { return tables_.Accounts(); }

 private:
  testing::RecordsFixture tables_;
};

class PgEdits : public EditBench {
 public:
  explicit PgEdits(testing::PgServer& server)
      : database_(server.NewDatabase()), store_(database_, folder_.Path()), other_(database_, folder_.Path()) {
    Make(store_, other_);
  }
  TAccountStore& Store() override { return store_; }
  const std::string& Database() const { return database_; }

 private:
  testing::TempFolder folder_;
  std::string database_;
  TPgAccounts store_;
  TPgAccounts other_;  // another server's connection to the same database
};

struct Engine {
  const char* name;
  bool postgres;
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

TRecordEdit Edit(std::int64_t id, Fields changed, const std::string& password = "", Fields shown = {},
                 const std::string& shownKonto = "") {
  TRecordEdit edit;
  edit.RecordId = id;
  edit.Changed = std::move(changed);
  edit.Password = Secret(password);
  edit.Shown = std::move(shown);
  edit.ShownKonto = shownKonto;
  return edit;
}

std::string CustomerCode(const std::string& jmeno, const std::string& prijmeni, const std::string& rc,
                         const std::string& heslo) {
  return CustomerHashCode(Utf8ToCp1250(jmeno), Utf8ToCp1250(prijmeni), Utf8ToCp1250(rc), Utf8ToCp1250(heslo));
}

class AccountEditsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam().postgres) {
      OSTREL_PG_SERVER_OR_SKIP(server);
      bench_ = std::make_unique<PgEdits>(*server);
    } else {
      bench_ = std::make_unique<SqliteEdits>();
    }
  }
  EditBench& Bench() { return *bench_; }
  TAccountEdits& Customers() { return bench_->Customers(); }
  std::string Value(const TAccountRecord& r, const std::string& field) { return Customers().Value(r, field); }

 private:
  std::unique_ptr<EditBench> bench_;
};

enum class Result { kSaved, kChanged, kGone, kTaken, kNegative };

struct EditCase {
  const char* name;
  bool add;  // a new record; else a change of Jan's record as the editor showed it
  Fields changed;
  std::string password;
  Fields shown;  // what the editor showed of the changed fields besides the balance (500)
  // What happens after the editor showed the record and before it saves.
  std::function<void(EditBench&, std::int64_t jan)> meanwhile;
  Result result;
  Fields stored;  // the record afterwards (the one saved, or Jan's), UTF-8
  // The HASH code afterwards, from first name, surname, birth number and password.
  std::vector<std::string> code;
};

TEST_P(AccountEditsTest, SavesWriteTheChangedFieldsAndRefuseWhatChangedMeanwhile) {
  const std::vector<std::string> jansCode = {"Jan", "Novák", "1", "pw"};
  auto debit = [](EditBench& b, std::int64_t) {
    ASSERT_EQ(b.Store().Debit("1001", 120, "X", kWhen).Status, TDebitStatus::Applied);
  };
  const EditCase cases[] = {
      {"a new record with Czech texts", true,
       {{"Jmeno", "Šárka"}, {"Prijmeni", "Žluťoučká"}, {"Obec", "Čáslav – Dolní Ždánice"}, {"RC", "7751011234"},
        {"C_Konta", "2002"}, {"Konto", "700"}},
       "heslo ěšč", {}, nullptr, Result::kSaved,
       {{"Jmeno", "Šárka"}, {"Prijmeni", "Žluťoučká"}, {"Obec", "Čáslav – Dolní Ždánice"}, {"C_Konta", "2002"},
        {"Konto", "700"}, {"Heslo", ""}, {"Ulice", ""}},
       {"Šárka", "Žluťoučká", "7751011234", "heslo ěšč"}},
      {"a text, the code kept", false, {{"Telefon", "602 123 456"}}, "", {{"Telefon", ""}}, nullptr, Result::kSaved,
       {{"Telefon", "602 123 456"}, {"Konto", "500"}}, jansCode},
      {"a typed password makes the code again", false, {{"Prijmeni", "Nováková"}}, "nové", {{"Prijmeni", "Novák"}},
       nullptr, Result::kSaved, {{"Prijmeni", "Nováková"}, {"Heslo", ""}}, {"Jan", "Nováková", "1", "nové"}},
      {"the balance as shown", false, {{"Konto", "900"}}, "", {}, nullptr, Result::kSaved, {{"Konto", "900"}},
       jansCode},
      {"a field the debit left alone, saved beside it", false, {{"Obec", "Brno"}}, "", {{"Obec", ""}}, debit,
       Result::kSaved, {{"Obec", "Brno"}, {"Konto", "380"}}, jansCode},
      {"the balance a debit changed meanwhile", false, {{"Konto", "900"}, {"Obec", "Brno"}}, "", {{"Obec", ""}},
       debit, Result::kChanged, {{"Konto", "380"}, {"Obec", ""}}, jansCode},
      {"another field another editor changed, kept", false, {{"Telefon", "777"}}, "", {{"Telefon", ""}},
       [](EditBench& b, std::int64_t jan) { b.Other().Change(Edit(jan, {{"Obec", "Plzeň"}}), THashRule::kKeep); },
       Result::kSaved, {{"Telefon", "777"}, {"Obec", "Plzeň"}}, jansCode},
      {"the same field another editor changed", false, {{"Obec", "Brno"}}, "", {{"Obec", ""}},
       [](EditBench& b, std::int64_t jan) { b.Other().Change(Edit(jan, {{"Obec", "Plzeň"}}), THashRule::kKeep); },
       Result::kChanged, {{"Obec", "Plzeň"}}, jansCode},
      {"the record removed meanwhile", false, {{"Obec", "Brno"}}, "", {{"Obec", ""}},
       [](EditBench& b, std::int64_t jan) { ASSERT_TRUE(b.Other().Delete(jan)); }, Result::kGone, {}, {}},
      {"another customer's account number", false, {{"C_Konta", "1002"}, {"Obec", "Brno"}}, "", {}, nullptr,
       Result::kTaken, {{"C_Konta", "1001"}, {"Obec", ""}}, jansCode},
      {"a new record with a taken account number", true, {{"Jmeno", "Eva"}, {"C_Konta", "1001"}}, "x", {}, nullptr,
       Result::kTaken, {{"C_Konta", "1001"}, {"Jmeno", "Jan"}}, jansCode},
      {"a balance below zero", false, {{"Konto", "-5"}}, "", {}, nullptr, Result::kNegative, {{"Konto", "500"}},
       jansCode},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh store for each case
    if (HasFatalFailure() || IsSkipped()) return;
    const TAccountRecord jan = Customers().Add(
        Edit(0, {{"Jmeno", "Jan"}, {"Prijmeni", "Novák"}, {"RC", "1"}, {"C_Konta", "1001"}, {"Konto", "500"}}, "pw"),
        THashRule::kOk);
    Customers().Add(Edit(0, {{"Jmeno", "Eva"}, {"C_Konta", "1002"}}, "x"), THashRule::kOk);
    if (c.meanwhile) c.meanwhile(Bench(), jan.Id);
    if (HasFatalFailure()) return;
    const TRecordEdit edit = Edit(c.add ? 0 : jan.Id, c.changed, c.password, c.shown, "500");
    std::optional<TAccountRecord> saved;
    Result result = Result::kSaved;
    try {
      saved = c.add ? Customers().Add(edit, THashRule::kOk) : Customers().Change(edit, THashRule::kOk);
    } catch (const EEditConflict& e) {
      result = e.Reason() == EEditConflict::kGone ? Result::kGone : Result::kChanged;
      if (e.Reason() == EEditConflict::kChanged) {
        const std::string field = e.Field();
        EXPECT_EQ(e.Stored(), Value(*Customers().Read(jan.Id), field)) << "the value it was refused for";
      }
    } catch (const EAccountTaken& e) {
      result = Result::kTaken;
      EXPECT_TRUE(e.IsCustomer());
    } catch (const ENegativeBalance&) {
      result = Result::kNegative;
    }
    EXPECT_EQ(result, c.result);
    if (c.result == Result::kGone) {
      EXPECT_FALSE(Customers().Read(jan.Id));
      continue;
    }
    const std::optional<TAccountRecord> after = saved && c.add ? Customers().Read(saved->Id) : Customers().Read(jan.Id);
    ASSERT_TRUE(after);
    if (saved) {
      EXPECT_EQ(saved->Values, after->Values) << "the record returned is the one stored";
    }
    for (const auto& [field, text] : c.stored) EXPECT_EQ(Value(*after, field), text) << field;
    ASSERT_EQ(c.code.size(), 4u);
    EXPECT_EQ(Value(*after, "HASH"), CustomerCode(c.code[0], c.code[1], c.code[2], c.code[3]));
    // The roles read the same bytes, in code page 1250.
    auto found = Bench().Store().FindCustomerByAccount(Utf8ToCp1250(Value(*after, "C_Konta")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Id, after->Id);
    for (const auto& [field, text] : c.stored) EXPECT_EQ(FieldText(*found, field), Utf8ToCp1250(text)) << field;
    // Never more than one record of an account number.
    for (const char* account : {"1001", "1002"}) {
      int n = 0;
      for (const TAccountRecord& r : Customers().Rows()) n += Value(r, "C_Konta") == account;
      EXPECT_EQ(n, 1) << account;
    }
  }
}

TEST_P(AccountEditsTest, RowsComeInTableOrderAndRemovalsAndAccountChecksSeeTheStore) {
  std::vector<std::int64_t> ids;
  for (const char* account : {"30", "10", "20"}) {
    ids.push_back(Customers().Add(Edit(0, {{"C_Konta", account}}), THashRule::kKeep).Id);
  }
  std::vector<std::string> order;
  for (const TAccountRecord& r : Customers().Rows()) order.push_back(Value(r, "C_Konta"));
  EXPECT_EQ(order, (std::vector<std::string>{"30", "10", "20"}));
  const TAccountRecord first = *Customers().Read(ids[0]);
  EXPECT_EQ(Value(first, "HASH"), "") << "saved as it stands: no code";
  EXPECT_EQ(Value(first, "Konto"), "") << "never set";
  EXPECT_TRUE(Customers().AccountTaken("10"));
  EXPECT_FALSE(Customers().AccountTaken("10", ids[1])) << "its own number";
  EXPECT_FALSE(Customers().AccountTaken(""));
  EXPECT_FALSE(Customers().AccountTaken("1"));
  EXPECT_EQ(Customers().FindByAccount("20")->Id, ids[2]);
  EXPECT_TRUE(Customers().Delete(ids[1]));
  EXPECT_FALSE(Customers().Delete(ids[1]));
  EXPECT_FALSE(Customers().Read(ids[1]));
  EXPECT_FALSE(Customers().AccountTaken("10"));
  EXPECT_EQ(Customers().Rows().size(), 2u);
  // Records being entered without a number yet may be several.
  Customers().Add(Edit(0, {{"Jmeno", "A"}}), THashRule::kKeep);
  Customers().Add(Edit(0, {{"Jmeno", "B"}}), THashRule::kKeep);
  EXPECT_EQ(Customers().Rows().size(), 4u);
}

TEST_P(AccountEditsTest, MerchantsCodeIsMadeOnEverySaveButAsItStands) {
  TAccountEdits& merchants = Bench().Merchants();
  const TAccountRecord shop = merchants.Add(
      Edit(0, {{"Nazev", "Obchod U Křižíka"}, {"ICO", "12345678"}, {"DIC", "CZ12345678"}, {"C_Konta", "M1"}}),
      THashRule::kOk);
  const std::string first = MerchantHashCode(Utf8ToCp1250("Obchod U Křižíka"), "12345678", "CZ12345678");
  EXPECT_EQ(merchants.Value(shop, "HASH"), first);
  EXPECT_EQ(Bench().Store().FindMerchantByHash(first)->Nazev, Utf8ToCp1250("Obchod U Křižíka"));
  merchants.Change(Edit(shop.Id, {{"ICO", "87654321"}}), THashRule::kKeep);
  EXPECT_EQ(merchants.Value(*merchants.Read(shop.Id), "HASH"), first) << "moving off keeps it";
  const TAccountRecord changed = merchants.Change(Edit(shop.Id, {{"Fax", "1"}}), THashRule::kOk);
  EXPECT_EQ(merchants.Value(changed, "HASH"),
            MerchantHashCode(Utf8ToCp1250("Obchod U Křižíka"), "87654321", "CZ12345678"));
  EXPECT_THROW(merchants.Change(Edit(shop.Id, {{"HASH", "typed"}}), THashRule::kOk), Exception);
  EXPECT_THROW(merchants.Add(Edit(0, {{"Nazev", "\xE6\x97\xA5"}}), THashRule::kOk), EConvertError);
  EXPECT_EQ(merchants.Rows().size(), 1u);
}

// What the witness throws (the audit trail's line that cannot be written) undoes the change.
TEST_P(AccountEditsTest, AWitnessThatThrowsRollsTheChangeBack) {
  const TAccountRecord jan = Customers().Add(Edit(0, {{"Jmeno", "Jan"}, {"C_Konta", "1001"}}), THashRule::kOk);
  std::vector<std::string> seen;
  auto refuse = [&](const TAccountRecord* before, const TAccountRecord* after) {
    seen.push_back((before ? Value(*before, "Obec") : "-") + ">" + (after ? Value(*after, "Obec") : "-"));
    throw Exception("the line could not be written");
  };
  EXPECT_THROW(Customers().Change(Edit(jan.Id, {{"Obec", "Brno"}}), THashRule::kOk, refuse), Exception);
  EXPECT_THROW(Customers().Add(Edit(0, {{"C_Konta", "1002"}, {"Obec", "Zlín"}}), THashRule::kOk, refuse), Exception);
  EXPECT_THROW(Customers().Delete(jan.Id, refuse), Exception);
  EXPECT_EQ(seen, (std::vector<std::string>{">Brno", "->Zlín", ">-"}));
  EXPECT_EQ(Value(*Customers().Read(jan.Id), "Obec"), "");
  EXPECT_EQ(Customers().Rows().size(), 1u);
  // And the store goes on.
  Customers().Change(Edit(jan.Id, {{"Obec", "Brno"}}), THashRule::kOk);
  EXPECT_EQ(Value(*Customers().Read(jan.Id), "Obec"), "Brno");
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountEditsTest,
                         ::testing::Values(Engine{"SQLite", false}, Engine{"PostgreSQL", true}),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

// --- two servers at once, on PostgreSQL -------------------------------------------------------

// Waits, with a generous bound, until Count (a count of Database's sessions) is above zero.
bool WaitForSessions(const std::string& database, const std::string& where) {
  TPgConnection watch(database);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (watch.Exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND " + where)
            .Integer(0, 0) > 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A statement of Database waits for a lock.
bool SomeoneWaitsForALock(const std::string& database) {
  return WaitForSessions(database, "wait_event_type = 'Lock'");
}

// A transaction of Database has done its work and waits (a witness holding it open).
bool SomeoneHoldsATransaction(const std::string& database) {
  return WaitForSessions(database, "state = 'idle in transaction'");
}

class PgAccountEditsRace : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_PG_SERVER_OR_SKIP(server);
    bench_ = std::make_unique<PgEdits>(*server);
    jan_ = bench_->Customers()
               .Add(Edit(0, {{"Jmeno", "Jan"}, {"C_Konta", "1001"}, {"Konto", "500"}}, "pw"), THashRule::kOk)
               .Id;
  }

  std::unique_ptr<PgEdits> bench_;
  std::int64_t jan_ = 0;
};

// Both editors showed the balance 500 and save another: the first one's transaction holds the
// row while the second one's waits for it; then the second finds 600, not 500, and is refused.
TEST_F(PgAccountEditsRace, TwoEditorsSavingOneRecordAtOnceOneWinsTheOtherConflicts) {
  struct Save {
    Fields changed;
    Fields shown;
  };
  const Save saves[] = {
      {{{"Konto", "600"}}, {}},
      {{{"Obec", "Brno"}}, {{"Obec", ""}}},
  };
  const Save others[] = {
      {{{"Konto", "700"}}, {}},
      {{{"Obec", "Praha"}}, {{"Obec", ""}}},
  };
  for (std::size_t i = 0; i < std::size(saves); ++i) {
    SCOPED_TRACE(saves[i].changed.front().first);
    std::promise<void> released;
    std::shared_future<void> go = released.get_future().share();
    // The first save: its witness waits, inside the transaction, for the second to be waiting.
    auto first = std::async(std::launch::async, [&] {
      return bench_->Customers().Change(Edit(jan_, saves[i].changed, "", saves[i].shown, "500"), THashRule::kOk,
                                        [&](const TAccountRecord*, const TAccountRecord*) { go.wait(); });
    });
    // The second starts once the first holds the row: its read waits for the row's lock.
    EXPECT_TRUE(SomeoneHoldsATransaction(bench_->Database())) << "the first save never held its transaction";
    std::optional<Result> second;
    auto other = std::async(std::launch::async, [&] {
      try {
        bench_->Other().Change(Edit(jan_, others[i].changed, "", others[i].shown, "500"), THashRule::kOk);
        second = Result::kSaved;
      } catch (const EEditConflict& e) {
        second = e.Reason() == EEditConflict::kChanged ? Result::kChanged : Result::kGone;
      }
    });
    const bool waited = SomeoneWaitsForALock(bench_->Database());
    released.set_value();
    const TAccountRecord won = first.get();
    other.get();
    EXPECT_TRUE(waited) << "the second save never waited for the first";
    EXPECT_EQ(second, Result::kChanged);
    const std::string field = saves[i].changed.front().first;
    EXPECT_EQ(bench_->Customers().Value(*bench_->Customers().Read(jan_), field), saves[i].changed.front().second);
    EXPECT_EQ(bench_->Customers().Value(won, field), saves[i].changed.front().second);
  }
}

// Two servers add the same account number at once: the second insert waits for the first one's
// transaction and is refused once it commits; one record stays.
TEST_F(PgAccountEditsRace, TwoAddingTheSameAccountNumberAtOnceOneIsRefused) {
  std::promise<void> released;
  std::shared_future<void> go = released.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return bench_->Customers().Add(Edit(0, {{"Jmeno", "Eva"}, {"C_Konta", "2002"}}, "a"), THashRule::kOk,
                                   [&](const TAccountRecord*, const TAccountRecord*) { go.wait(); });
  });
  // The second starts only once the first's row is written (the witness runs after the INSERT).
  EXPECT_TRUE(SomeoneHoldsATransaction(bench_->Database())) << "the first add never held its transaction";
  std::optional<std::string> refused;
  auto second = std::async(std::launch::async, [&] {
    try {
      bench_->Other().Add(Edit(0, {{"Jmeno", "Ema"}, {"C_Konta", "2002"}}, "b"), THashRule::kOk);
    } catch (const EAccountTaken& e) {
      refused = e.Account();
    }
  });
  EXPECT_TRUE(SomeoneWaitsForALock(bench_->Database())) << "the second add never waited for the first";
  released.set_value();
  const TAccountRecord kept = first.get();
  second.get();
  EXPECT_EQ(refused, "2002");
  int n = 0;
  for (const TAccountRecord& r : bench_->Customers().Rows()) n += bench_->Customers().Value(r, "C_Konta") == "2002";
  EXPECT_EQ(n, 1);
  EXPECT_EQ(bench_->Customers().Value(*bench_->Customers().FindByAccount("2002"), "Jmeno"), "Eva");
  EXPECT_EQ(bench_->Customers().FindByAccount("2002")->Id, kept.Id);
}

}  // namespace
}  // namespace ostrel
