// The money operations of the accounts (records/account_store.h) as both engines answer them:
// every case runs on the SQLite tables and on a real PostgreSQL server. On PostgreSQL, many
// connections debiting one customer at once as well.
#include "records/account_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_server.h"
#include "platform/cp1250.h"
#include "platform/pg_session.h"
#include "crypto/hash_md4.h"
#include "crypto/string_format.h"
#include "records/gateway_store.h"
#include "records/hash_code.h"
#include "records/column_seal.h"
#include "records/pg_accounts.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

// One fixed moment is passed to the debits and reversals here, so the date and time a payment
// record keeps can be compared exactly. It plays no part in the ageing of the memories, which Age
// does on the stored rows.
const LocalDateTime kWhen{2026, 12, 22, 14, 5, 9};
// A payment record splits the moment in two: Datum comes back with a zero time and Cas with a zero
// date. Both constants must follow kWhen if it changes, or the debit cases fail on their
// comparison.
const LocalDateTime kDay{2026, 12, 22, 0, 0, 0}, kTime{0, 0, 0, 14, 5, 9};  // as a payment record keeps them
// Goes into the customers' HASH codes beside the names and the birth number. The tests that insert
// rows themselves call CustomerHashCode with it too.
constexpr char kPassword[] = "pw";

// A memo for the call it is made in.
const TTransferMemo* ptr(const TTransferMemo& memo) { return &memo; }

// How long the banks remember, in both engines' stores.
constexpr int kMemoryDays = 7;

// One engine's store, with what the cases need beside it: accounts added as the operator adds
// them, the number of payment records, and the memories' rows made older, as the days would.
class StoreBench {
 public:
  // The fixture deletes the bench through a pointer to this base, so the destructor has to be
  // virtual for the tables, the connections and the temporary folder to be released.
  virtual ~StoreBench() = default;
  virtual TAccountStore& Store() = 0;
  // Texts in UTF-8, as typed; the HASH code (code page 1250) is returned.
  virtual std::string AddCustomer(const std::string& jmeno, const std::string& prijmeni, const std::string& rc,
                                  const std::string& cKonta, int konto) = 0;
  // The DIC is no parameter: both benches make it from ico, so "12345678" gives "CZ12345678". It
  // is part of the merchant's HASH code, so the two benches must build it alike.
  virtual std::string AddMerchant(const std::string& nazev, const std::string& ico, const std::string& cKonta,
                                  int konto) = 0;
  // Counts the whole store's records, not one customer's. The cases therefore compare it with a
  // running total or with a count taken before, and so notice a record written under a wrong HASH
  // as well.
  virtual std::int64_t PaymentCount() = 0;
  // Every row both memories keep under SessionKey (packets, debits, lookups) made Days older.
  virtual void Age(const std::string& sessionKey, int days) = 0;
};

class SqliteBench : public StoreBench {
 public:
  // Opened with the same number of days as PgBench's store, so that a row Age moves eight days
  // back is past the limit in both engines and one moved six days is not.
  SqliteBench() { tables_.Open(kMemoryDays); }
  TAccountStore& Store() override { return tables_.Accounts(); }
  std::string AddCustomer(const std::string& jmeno, const std::string& prijmeni, const std::string& rc,
                          const std::string& cKonta, int konto) override {
    return tables_.AddCustomer(jmeno, prijmeni, rc, kPassword, cKonta, konto);
  }
  std::string AddMerchant(const std::string& nazev, const std::string& ico, const std::string& cKonta,
                          int konto) override {
    return tables_.AddMerchant(nazev, ico, "CZ" + ico, cKonta, konto);
  }
  std::int64_t PaymentCount() override { return static_cast<std::int64_t>(tables_.Accounts().AllPayments().size()); }
  void Age(const std::string& sessionKey, int days) override {
    // The tail that all four UPDATE statements share. For 8 days it reads " - 8 * 86400 WHERE
    // KeyDigest = '...';", which takes 691200 seconds off the column named just before it. The
    // closing semicolon is what lets two statements go in one RawExec.
    const std::string where = " - " + std::to_string(days) + " * 86400 WHERE KeyDigest = '" +
                              SingleUseDigest(sessionKey) + "';";
    // The customers' file holds the Issuer's packets and debits, the merchants' file the
    // Acquirer's packets and lookups. A table named ostrel_applied_transfer is in each file, so
    // both have to be updated for a key to age everywhere.
    tables_.RawExec(kCustomerTableFile, "UPDATE ostrel_applied_transfer SET AppliedAt = AppliedAt" + where +
                                            "UPDATE ostrel_issuer_debit SET AppliedAt = AppliedAt" + where);
    tables_.RawExec(kMerchantTableFile, "UPDATE ostrel_applied_transfer SET AppliedAt = AppliedAt" + where +
                                            "UPDATE ostrel_acquirer_lookup SET FoundAt = FoundAt" + where);
  }

 private:
  testing::RecordsFixture tables_;
};

class PgBench : public StoreBench {
 public:
  // The members are made in the order of their declaration: the folder and the fresh database
  // first, because the store needs both, then the store, which makes the tables, and last the
  // plain connection that inserts into them. Moving a declaration breaks this.
  explicit PgBench(testing::PgServer& server)
      : database_(server.NewDatabase()), store_(database_, folder_.Path(), kMemoryDays), raw_(database_) {}
  TAccountStore& Store() override { return store_; }
  std::string AddCustomer(const std::string& jmeno, const std::string& prijmeni, const std::string& rc,
                          const std::string& cKonta, int konto) override {
    // Computed with the program's own function from the code page 1250 bytes, the same bytes that
    // go into the row below. A code made from the UTF-8 text would differ for a name such as
    // Novák.
    std::string hash = CustomerHashCode(Utf8ToCp1250(jmeno), Utf8ToCp1250(prijmeni), rc, kPassword);
    // Heslo is stored empty, since the password lives on only inside the HASH code. The texts are
    // bound as bytes, so what the store reads back is code page 1250, as the lookup test expects
    // of "Nov\xE1k".
    raw_.Exec(
        "INSERT INTO zakaznik (\"Jmeno\", \"Prijmeni\", \"RC\", \"C_Konta\", \"Konto\", \"Heslo\", \"HASH\") "
        "VALUES ($1, $2, $3, $4, $5, '', $6)",
        {TPgValue::Bytes(Utf8ToCp1250(jmeno)), TPgValue::Bytes(Utf8ToCp1250(prijmeni)), TPgValue::Bytes(rc),
         TPgValue::Bytes(cKonta), std::int64_t{konto}, TPgValue::Bytes(hash)});
    return hash;
  }
  std::string AddMerchant(const std::string& nazev, const std::string& ico, const std::string& cKonta,
                          int konto) override {
    // The "CZ" + ico given here has to equal the DIC inserted below, or the row would carry a code
    // that does not belong to its own fields.
    std::string hash = MerchantHashCode(Utf8ToCp1250(nazev), ico, "CZ" + ico);
    raw_.Exec(
        "INSERT INTO obchod (\"Nazev\", \"ICO\", \"DIC\", \"C_Konta\", \"Konto\", \"HASH\") "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {TPgValue::Bytes(Utf8ToCp1250(nazev)), TPgValue::Bytes(ico), TPgValue::Bytes("CZ" + ico),
         TPgValue::Bytes(cKonta), std::int64_t{konto}, TPgValue::Bytes(hash)});
    return hash;
  }
  // Counted over the second connection, which sees only what the store has committed. A record
  // left in an open transaction would not be counted.
  std::int64_t PaymentCount() override { return raw_.Exec("SELECT count(*) FROM platbyz").Integer(0, 0); }
  void Age(const std::string& sessionKey, int days) override {
    // The rows are found by the digest of the session key, because the key itself is kept sealed
    // in this engine and cannot be compared in SQL. Here the digest is bound as raw bytes, where
    // the SQLite bench puts a digest into the statement's text.
    const std::string digest = THash_SHA1::Class()->DigestOfText(sessionKey);
    const std::int64_t by = std::int64_t{days} * 86400;
    for (const char* table : {"ostrel_issuer_transfer", "ostrel_acquirer_transfer", "ostrel_issuer_debit"}) {
      // A table's name cannot be a bound parameter, so it is joined into the text from the fixed
      // list above; the digest and the seconds are bound. Quoted column names keep their capitals
      // in PostgreSQL.
      raw_.Exec(std::string("UPDATE ") + table + " SET \"AppliedAt\" = \"AppliedAt\" - $2 WHERE \"KeyDigest\" = $1",
                {TPgValue::Bytes(digest), by});
    }
    // Lookups stand apart from the loop because their time column is FoundAt, not AppliedAt.
    raw_.Exec("UPDATE ostrel_acquirer_lookup SET \"FoundAt\" = \"FoundAt\" - $2 WHERE \"KeyDigest\" = $1",
              {TPgValue::Bytes(digest), by});
  }

 private:
  testing::TempFolder folder_;  // the data folder, with the key the memories' session keys are sealed with
  std::string database_;
  TPgAccounts store_;
  TPgConnection raw_;  // another program's connection, to add and count rows
};

struct Engine {
  const char* name;
  bool postgres;
};

// GoogleTest finds this by the argument's type and prints the engine's name in its messages
// instead of the bytes of the struct.
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class AccountStoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam().postgres) {
      // Provides the server used on the next line, or ends SetUp early. In that case bench_ stays
      // null, which does no harm: GoogleTest does not run a test's body after a skip or a fatal
      // failure in SetUp.
      OSTREL_PG_SERVER_OR_SKIP(server);
      bench_ = std::make_unique<PgBench>(*server);
    } else {
      bench_ = std::make_unique<SqliteBench>();
    }
  }
  StoreBench& Bench() { return *bench_; }
  TAccountStore& Store() { return bench_->Store(); }

 private:
  std::unique_ptr<StoreBench> bench_;
};

// Both bounds are held in 64 bits so that sums and differences with them cannot overflow: kMax32 -
// 2147483000, used in the credit cases, is 647.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

struct DebitCase {
  const char* name;
  const char* account;  // the customer's, with a balance of 1000
  const char* debited;  // the account the debit names
  std::int64_t debit;
  TDebitStatus status;
  TRefusalKind kind;
  std::int32_t resultBalance;  // the result's balance: after an applied debit, else the one found
  std::int32_t stored;         // the customer's balance afterwards
};

// The cases share one store but each has a customer of its own, so a case cannot spoil another's
// balance. A refusal is checked in three places: the result, the customer's stored balance and the
// payment records.
TEST_P(AccountStoreTest, DebitsApplyOnlyAboveTheirAmountAndRefusalsWriteNothing) {
  // The rule is balance > debit: 999 of 1000 leaves 1, while 1000 is refused. A negative debit
  // passes that test and meets the range instead: 1000 + 2147483648 is 2147484648, over
  // 2147483647. The amount must stay in 64 bits throughout: -5000000000 cut to 32 bits is
  // -705032704, and the new balance 705033704 would fit and be applied.
  const DebitCase cases[] = {
      {"applied", "2001", "2001", 250, TDebitStatus::Applied, TRefusalKind::None, 750, 750},
      {"leaves one crown", "2002", "2002", 999, TDebitStatus::Applied, TRefusalKind::None, 1, 1},
      {"the whole balance: it must stay above the debit", "2003", "2003", 1000, TDebitStatus::LowBalance,
       TRefusalKind::LowBalance, 1000, 1000},
      {"over the balance", "2004", "2004", 1001, TDebitStatus::LowBalance, TRefusalKind::LowBalance, 1000, 1000},
      {"beyond the 32-bit range", "2005", "2005", 5'000'000'000, TDebitStatus::LowBalance, TRefusalKind::LowBalance,
       1000, 1000},
      {"a new balance past the 32-bit range", "2006", "2006", kMin32, TDebitStatus::OutOfRange,
       TRefusalKind::OutOfRange, 1000, 1000},
      {"a negative debit beyond the range", "2007", "2007", -5'000'000'000, TDebitStatus::OutOfRange,
       TRefusalKind::OutOfRange, 1000, 1000},
      {"an unknown account", "2008", "9999", 10, TDebitStatus::NoCustomer, TRefusalKind::NoAccount, 0, 1000},
      {"an account that only looks alike", "2009", "2009 ", 10, TDebitStatus::NoCustomer, TRefusalKind::NoAccount, 0,
       1000},
      {"an account in a pattern", "2010", "20%", 10, TDebitStatus::NoCustomer, TRefusalKind::NoAccount, 0, 1000},
  };
  // Counts the applied cases so far, which is also how many payment records the shared store
  // should hold after each case.
  std::int64_t applied = 0;
  for (const DebitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The account number serves as the birth number too. That makes each case's HASH code
    // different, so PaymentsByHash returns this case's records and not those of an earlier one.
    std::string hash = Bench().AddCustomer("Jan", "Novák", c.account, c.account, 1000);
    TDebitResult r = Store().Debit(c.debited, c.debit, hash, kWhen);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Reason.Kind, c.kind);
    EXPECT_EQ(r.Balance, c.resultBalance);
    // Reads the real customer's account, not the debited one. In the last three cases the two
    // differ, and this shows that a near match took nothing from the customer that exists.
    EXPECT_EQ(Store().FindCustomerByAccount(c.account)->Konto, c.stored);
    auto payments = Store().PaymentsByHash(hash);
    if (c.status == TDebitStatus::Applied) {
      ++applied;
      EXPECT_EQ(r.Reason.Account, "");
      ASSERT_EQ(payments.size(), 1u);
      EXPECT_EQ(payments[0].Id, r.PaymentId);
      EXPECT_EQ(payments[0].HASH, hash);
      EXPECT_EQ(payments[0].Suma, c.debit);
      EXPECT_EQ(payments[0].Datum, kDay);
      EXPECT_EQ(payments[0].Cas, kTime);
      // The debit does not know the merchant's account and leaves the field empty;
      // SetPaymentMerchantAccount fills it afterwards, as the next test does.
      EXPECT_EQ(payments[0].C_Konta, "");
    } else {
      EXPECT_EQ(r.PaymentId, 0);
      EXPECT_EQ(r.Reason.Transfer, TTransferKind::Debit);
      // The refusal names the account exactly as it was asked for, the trailing space of "2009 "
      // included, and the amount below at its full 64-bit value.
      EXPECT_EQ(r.Reason.Account, c.debited);
      EXPECT_EQ(r.Reason.Amount, c.debit);
      EXPECT_TRUE(payments.empty());
    }
    EXPECT_EQ(Bench().PaymentCount(), applied);
  }
}

TEST_P(AccountStoreTest, APaymentRecordTakesTheMerchantsAccount) {
  std::string hash = Bench().AddCustomer("Jan", "Novák", "1", "1001", 1000);
  TDebitResult r = Store().Debit("1001", 100, hash, kWhen);
  ASSERT_EQ(r.Status, TDebitStatus::Applied);
  EXPECT_TRUE(Store().SetPaymentMerchantAccount(r.PaymentId, "Obchod\xE8"));
  // The fresh store holds a single payment record, so this identifier belongs to none. The call
  // reports false and the record set above keeps its text.
  EXPECT_FALSE(Store().SetPaymentMerchantAccount(r.PaymentId + 1000, "x"));
  auto payments = Store().PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].C_Konta, "Obchod\xE8");
}

TEST_P(AccountStoreTest, AReversalFindsItsDebitInTheMemoryAndGivesItBackOnce) {
  std::string hash = Bench().AddCustomer("Jan", "Novák", "1", "1001", 1000);
  const std::string key = "session-key-1", debitPacket = "debit 8", firstReversal = "reversal 8",
                    secondReversal = "reversal 8 again";
  // The temporary memo lives until the end of this statement, which covers the call. The pointer
  // from ptr must not be kept in a variable, since it would dangle from the next line on.
  TDebitResult debit = Store().Debit("1001", 300, hash, kWhen, ptr(TTransferMemo{key, debitPacket}));
  ASSERT_EQ(debit.Status, TDebitStatus::Applied);
  TBankMemoryStore& memory = Store().IssuerMemory();
  std::optional<TAppliedDebit> applied = memory.FindDebit(key);
  ASSERT_TRUE(applied) << "the Issuer remembers no debit under the key";
  EXPECT_EQ(applied->SessionKey, key);
  EXPECT_EQ(applied->Account, "1001");
  EXPECT_EQ(applied->Hash, hash);
  EXPECT_EQ(applied->Debit, 300);
  EXPECT_EQ(applied->PaymentId, debit.PaymentId);
  EXPECT_FALSE(applied->Reversed);
  EXPECT_FALSE(memory.FindDebit("another key"));
  // DebitsNotReversed takes the key to leave out, not the one to find. Another key therefore lists
  // this debit, and the debit's own key lists nothing.
  ASSERT_EQ(memory.DebitsNotReversed("another key").size(), 1u);
  EXPECT_TRUE(memory.DebitsNotReversed(key).empty());
  ASSERT_TRUE(memory.DebitOfPacket(debitPacket));
  EXPECT_EQ(memory.DebitOfPacket(debitPacket)->Id, applied->Id);

  // Gives back the 300 taken: the balance goes from 700 to 1000, and a second payment record of
  // -300 is written, so the customer's records add up to zero. The debit's own record stays as it
  // was.
  TDebitResult back = Store().Reverse(*applied, TTransferMemo{key, firstReversal}, kWhen);
  EXPECT_EQ(back.Status, TDebitStatus::Applied);
  EXPECT_EQ(back.Balance, 1000);
  EXPECT_EQ(Store().FindCustomerByAccount("1001")->Konto, 1000);
  auto payments = Store().PaymentsByHash(hash);
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[1].Id, back.PaymentId);
  EXPECT_EQ(payments[1].Suma, -300);
  // Read anew, because the copy in applied was taken before the reversal and still says it is not
  // reversed.
  EXPECT_TRUE(memory.FindDebit(key)->Reversed);
  EXPECT_TRUE(memory.DebitsNotReversed("another key").empty());
  EXPECT_TRUE(memory.Applied(key, firstReversal));
  // After the reversal two packets lead to one debit: its own and the reversal's. The bank can
  // start from either and reach the same record.
  ASSERT_TRUE(memory.DebitOfPacket(firstReversal)) << "a reversal's packet leads to its debit";
  EXPECT_EQ(memory.DebitOfPacket(firstReversal)->Id, applied->Id);

  // The copy read before, and the debit read anew: neither gives anything back a second time,
  // and the refused packet is not remembered.
  for (const TAppliedDebit& again : {*applied, *memory.FindDebit(key)}) {
    // In the first round the argument itself says Reversed is false, so the refusal has to come
    // from the stored row. The packet is a new one in both rounds, which rules out a refusal for a
    // repeated packet.
    TDebitResult twice = Store().Reverse(again, TTransferMemo{key, secondReversal}, kWhen);
    EXPECT_EQ(twice.Status, TDebitStatus::AlreadyReversed);
    EXPECT_EQ(twice.Reason.Kind, TRefusalKind::AlreadyReversed);
    EXPECT_EQ(twice.Reason.Transfer, TTransferKind::Reversal);
    EXPECT_EQ(twice.Reason.Amount, 300);
    EXPECT_EQ(twice.PaymentId, 0);
  }
  EXPECT_FALSE(memory.AppliedUnderAnyKey(secondReversal));
  EXPECT_EQ(Store().FindCustomerByAccount("1001")->Konto, 1000);
  EXPECT_EQ(Bench().PaymentCount(), 2);
}

// A packet applied once, by the bank it belongs to, changes nothing when it comes again, under
// its own key or another: neither balance, nor payment records, nor what the memories hold.
TEST_P(AccountStoreTest, ARepeatedPacketChangesNothing) {
  enum class Kind { Debit, Credit, Reversal };
  struct Case {
    const char* name;
    Kind kind;
    const char* againKey;  // the key the repeat comes under
    std::int32_t customer, merchant;  // the balances after the first
  } cases[] = {
      {"debit", Kind::Debit, "key", 900, 0},
      {"debit under another key", Kind::Debit, "other key", 900, 0},
      {"credit", Kind::Credit, "key", 1000, 100},
      {"credit under another key", Kind::Credit, "other key", 1000, 100},
      {"reversal", Kind::Reversal, "key", 1000, 0},
  };
  // Numbers the cases. Each gets its own accounts, keys and packet, because all of them run in the
  // one store that SetUp made.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account = "C" + std::to_string(++n), shop = "M" + std::to_string(n);
    // Case 1 gives "key 1" for both, a repeat under the same key; case 2 gives "key 2" and "other
    // key 2". The checks further down that compare the two strings depend on this matching.
    const std::string key = "key " + std::to_string(n), againKey = c.againKey + (" " + std::to_string(n));
    const std::string packet = std::string("8 of ") + c.name;
    std::string hash = Bench().AddCustomer("Jan", "Novák", account, account, 1000);
    Bench().AddMerchant("Obchod", "1234567" + std::to_string(n), shop, 0);
    // Earlier cases have left their payment records behind, so the expected number is counted from
    // here and not from zero.
    const std::int64_t paymentsBefore = Bench().PaymentCount();
    std::optional<TAppliedDebit> debit;
    if (c.kind == Kind::Reversal) {
      // A reversal needs a debit to give back. It is made under the same key with a packet of its
      // own, takes the balance from 1000 to 900, and accounts for one of the two payment records
      // expected below.
      ASSERT_EQ(Store().Debit(account, 100, hash, kWhen, ptr(TTransferMemo{key, "its debit " + packet})).Status,
                TDebitStatus::Applied);
      debit = Store().IssuerMemory().FindDebit(key);
      ASSERT_TRUE(debit);
    }
    // Applies the case's packet under the given key and tells whether it was applied. Account,
    // amount and packet are the same on each call, so the key is all that a repeat can differ in.
    auto apply = [&](const std::string& under) {
      const TTransferMemo memo{under, packet};
      switch (c.kind) {
        case Kind::Debit:
          return Store().Debit(account, 100, hash, kWhen, &memo).Status == TDebitStatus::Applied;
        case Kind::Credit:
          return Store().Credit(shop, 100, &memo).Status == TCreditStatus::Applied;
        case Kind::Reversal:
          return Store().Reverse(*debit, memo, kWhen).Status == TDebitStatus::Applied;
      }
      // Each case of the switch returns, so this is not reached with a valid Kind; it gives the
      // lambda a value on its last path.
      return false;
    };
    ASSERT_TRUE(apply(key));
    // Credits are remembered by the Acquirer, debits and reversals by the Issuer. The other bank's
    // memory is kept at hand to show that the packet did not reach it.
    TBankMemoryStore& own = c.kind == Kind::Credit ? Store().AcquirerMemory() : Store().IssuerMemory();
    TBankMemoryStore& other = c.kind == Kind::Credit ? Store().IssuerMemory() : Store().AcquirerMemory();
    EXPECT_TRUE(own.Applied(key, packet));
    EXPECT_FALSE(own.Applied("no such key", packet));
    EXPECT_TRUE(own.AppliedUnderAnyKey(packet));
    EXPECT_FALSE(own.AppliedUnderAnyKey(packet + " "));
    EXPECT_FALSE(other.AppliedUnderAnyKey(packet)) << "each bank knows its own packets only";
    const std::int64_t payments = Bench().PaymentCount();
    // A credit writes no payment record, a debit writes one, and a reversal case has two: the
    // debit made before it and the reversal.
    EXPECT_EQ(payments, paymentsBefore + (c.kind == Kind::Credit ? 0 : c.kind == Kind::Debit ? 1 : 2));
    const std::size_t notReversed = Store().IssuerMemory().DebitsNotReversed("").size();
    // The other key comes first, while the packet is known under the first key only. If this call
    // wrongly recorded the packet, the checks below would find it under againKey.
    EXPECT_FALSE(apply(againKey));
    EXPECT_FALSE(apply(key));
    EXPECT_EQ(Store().FindCustomerByAccount(account)->Konto, c.customer);
    EXPECT_EQ(Store().FindMerchantByAccount(shop)->Konto, c.merchant);
    EXPECT_EQ(Bench().PaymentCount(), payments);
    // When the keys are equal the packet is rightly remembered under againKey, from the first
    // time, so the check makes sense only for the cases with another key.
    if (againKey != key) EXPECT_FALSE(own.Applied(againKey, packet)) << "the refused repeat was remembered";
    EXPECT_EQ(Store().IssuerMemory().DebitsNotReversed("").size(), notReversed)
        << "a refused repeat left a debit to reverse, or took one";
    if (againKey != key) EXPECT_FALSE(Store().IssuerMemory().FindDebit(againKey));
  }
}

// The Acquirer's lookups: the account the credit under a lookup's key goes to, after a restart
// too, and the lookups whose credit is still awaited, newest first.
TEST_P(AccountStoreTest, ACreditUnderALookupsKeyGoesToThatLookupsAccount) {
  Bench().AddMerchant("První", "11111111", "M1", 0);
  Bench().AddMerchant("Druhý", "22222222", "M2", 0);
  TBankMemoryStore& memory = Store().AcquirerMemory();
  // The length has to be given: the key begins with a zero byte, and without the 6 the string
  // would end before its first character. The memories must treat a key as bytes, not as text that
  // stops at zero.
  const std::string first = std::string("\x00\x9a key", 6), second = "second key", third = "third key";
  memory.RecordLookup(first, "M1");
  memory.RecordLookup(second, "M1");
  memory.RecordLookup(third, "M1");
  // Found again under the first key: the account it names now, and the newest place.
  memory.RecordLookup(first, "M2");
  ASSERT_TRUE(memory.FindLookup(first));
  EXPECT_EQ(memory.FindLookup(first)->Account, "M2");
  EXPECT_EQ(memory.FindLookup(first)->SessionKey, first);
  EXPECT_FALSE(memory.FindLookup("no such key"));
  // Lists the session keys in the order the memory returns them, so the comparisons below check
  // the order as well as the content.
  auto keys = [&](std::string_view except, int limit) {
    std::vector<std::string> out;
    for (const TMerchantLookup& l : memory.LookupsNotCredited(except, limit)) out.emplace_back(l.SessionKey.view());
    return out;
  };
  // Four calls of RecordLookup leave three lookups: the second one for the first key replaced its
  // account and moved it to the front. The next two lines try the key to leave out and the limit.
  EXPECT_EQ(keys("", 64), (std::vector<std::string>{first, third, second}));
  EXPECT_EQ(keys(third, 64), (std::vector<std::string>{first, second}));
  EXPECT_EQ(keys("", 2), (std::vector<std::string>{first, third}));

  // The credit, under the key the lookup answered: it goes where the lookup said.
  std::optional<TMerchantLookup> lookup = memory.FindLookup(first);
  const std::string packet = "credit 8";
  // Credit is given the account by its caller and does not look it up from the key. The key in the
  // memo is what ties the packet to the lookup, which LookupOfPacket and LookupsNotCredited rely
  // on afterwards.
  TCreditResult credit = Store().Credit(lookup->Account, 75, ptr(TTransferMemo{lookup->SessionKey.view(), packet}));
  ASSERT_EQ(credit.Status, TCreditStatus::Applied);
  EXPECT_EQ(Store().FindMerchantByAccount("M2")->Konto, 75);
  EXPECT_EQ(Store().FindMerchantByAccount("M1")->Konto, 0);
  std::optional<TMerchantLookup> of = memory.LookupOfPacket(packet);
  ASSERT_TRUE(of);
  EXPECT_EQ(of->SessionKey, first);
  EXPECT_EQ(of->Account, "M2");
  EXPECT_FALSE(memory.LookupOfPacket("another 8"));
  EXPECT_EQ(keys("", 64), (std::vector<std::string>{third, second})) << "a credited lookup is awaited no more";
}

// What the memories hold past MemoryDays leaves a bounded batch at a time; what is younger
// stays, and so does the money.
TEST_P(AccountStoreTest, RowsOlderThanMemoryDaysGoInBatchesAndYoungerOnesStay) {
  // A single customer and a single merchant bear all the transfers, so their final balances show
  // whether dropping old rows touched any money.
  std::string hash = Bench().AddCustomer("Jan", "Novák", "1", "1001", 1000);
  Bench().AddMerchant("Obchod", "12345678", "M1", 0);
  // Five rows of each age per table. An odd number with batches of two makes the last batch a
  // partial one.
  constexpr int kOld = 5;
  auto keyOf = [](const char* age, int i) { return std::string(age) + " key " + std::to_string(i); };
  // Old (eight days) and young (six days) rows of every kind.
  for (const char* age : {"old", "young"}) {
    for (int i = 0; i < kOld; ++i) {
      const std::string key = keyOf(age, i);
      ASSERT_EQ(Store().Debit("1001", 10, hash, kWhen, ptr(TTransferMemo{key, key + " debit"})).Status,
                TDebitStatus::Applied);
      Store().AcquirerMemory().RecordLookup(key, "M1");
      ASSERT_EQ(Store().Credit("M1", 10, ptr(TTransferMemo{key, key + " credit"})).Status, TCreditStatus::Applied);
      // Aged after the debit, the lookup and the credit, since Age changes only rows that exist
      // already. Eight and six days lie a whole day to each side of the limit of seven, so the
      // time the test takes does not matter.
      Bench().Age(key, std::string(age) == "old" ? kMemoryDays + 1 : kMemoryDays - 1);
    }
  }
  // Each batch takes at most its bound of each table: packets and debits, packets and lookups.
  struct Bank {
    const char* name;
    TBankMemoryStore& memory;
  } banks[] = {{"Issuer", Store().IssuerMemory()}, {"Acquirer", Store().AcquirerMemory()}};
  for (const Bank& bank : banks) {
    SCOPED_TRACE(bank.name);
    // The bound holds for each table, and the result is the sum over the bank's two tables. With
    // five old rows in each, the batches remove 2 + 2, 2 + 2, 1 + 1 and then 0, and the zero tells
    // a caller that nothing old is left.
    EXPECT_EQ(bank.memory.DropOldBatch(2), 4u);
    EXPECT_EQ(bank.memory.DropOldBatch(2), 4u);
    EXPECT_EQ(bank.memory.DropOldBatch(2), 2u);
    EXPECT_EQ(bank.memory.DropOldBatch(2), 0u);
  }
  for (int i = 0; i < kOld; ++i) {
    SCOPED_TRACE(i);
    const std::string old = keyOf("old", i), young = keyOf("young", i);
    EXPECT_FALSE(Store().IssuerMemory().FindDebit(old));
    EXPECT_FALSE(Store().IssuerMemory().AppliedUnderAnyKey(old + " debit"));
    EXPECT_FALSE(Store().AcquirerMemory().FindLookup(old));
    EXPECT_FALSE(Store().AcquirerMemory().AppliedUnderAnyKey(old + " credit"));
    ASSERT_TRUE(Store().IssuerMemory().FindDebit(young));
    EXPECT_EQ(Store().IssuerMemory().FindDebit(young)->SessionKey, young);
    EXPECT_TRUE(Store().IssuerMemory().Applied(young, young + " debit"));
    EXPECT_TRUE(Store().AcquirerMemory().FindLookup(young));
    EXPECT_TRUE(Store().AcquirerMemory().Applied(young, young + " credit"));
  }
  EXPECT_EQ(Store().IssuerMemory().DebitsNotReversed("").size(), static_cast<std::size_t>(kOld));
  // The dropped rows are memories only. All ten debits still count: 1000 - 2 * 5 * 10 is 900, the
  // merchant has 100, and ten payment records remain, five of them from debits that are no longer
  // remembered.
  EXPECT_EQ(Store().FindCustomerByAccount("1001")->Konto, 1000 - 2 * kOld * 10);
  EXPECT_EQ(Store().FindMerchantByAccount("M1")->Konto, 2 * kOld * 10);
  EXPECT_EQ(Bench().PaymentCount(), 2 * kOld);
}

struct CreditCase {
  const char* name;
  const char* credited;
  std::int64_t amount;
  TCreditStatus status;
  TRefusalKind kind;
  std::int32_t resultBalance;
  std::int32_t stored;  // the merchant's balance afterwards
};

TEST_P(AccountStoreTest, CreditsStayInTheRange) {
  // These cases build on each other and must stay in this order: 2147482750 + 250 is 2147483000,
  // 647 more reaches 2147483647, and from there even 1 is refused. The later cases expect the
  // balance to stay at that top.
  const CreditCase cases[] = {
      {"applied", "M1", 250, TCreditStatus::Applied, TRefusalKind::None, 2147483000, 2147483000},
      {"up to the top of the range", "M1", kMax32 - 2147483000, TCreditStatus::Applied, TRefusalKind::None,
       static_cast<std::int32_t>(kMax32), static_cast<std::int32_t>(kMax32)},
      {"past the top of the range", "M1", 1, TCreditStatus::OutOfRange, TRefusalKind::OutOfRange,
       static_cast<std::int32_t>(kMax32), static_cast<std::int32_t>(kMax32)},
      {"beyond the 32-bit range", "M1", 5'000'000'000, TCreditStatus::OutOfRange, TRefusalKind::OutOfRange,
       static_cast<std::int32_t>(kMax32), static_cast<std::int32_t>(kMax32)},
      {"an unknown merchant", "M9", 10, TCreditStatus::NoMerchant, TRefusalKind::NoAccount, 0,
       static_cast<std::int32_t>(kMax32)},
  };
  Bench().AddMerchant("Obchod", "12345678", "M1", 2147482750);
  for (const CreditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCreditResult r = Store().Credit(c.credited, c.amount);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Reason.Kind, c.kind);
    EXPECT_EQ(r.Balance, c.resultBalance);
    EXPECT_EQ(Store().FindMerchantByAccount("M1")->Konto, c.stored);
    if (c.status != TCreditStatus::Applied) {
      EXPECT_EQ(r.Reason.Transfer, TTransferKind::Credit);
      EXPECT_EQ(r.Reason.Account, c.credited);
      EXPECT_EQ(r.Reason.Amount, c.amount);
    }
  }
  // A packet is credited once.
  const std::string key = "key", packet = "credit 8";
  // A second merchant is needed because M1 stands at the top of the range, where a repeat would be
  // refused for the range whether its packet was known or not.
  Bench().AddMerchant("Druhý", "87654321", "M2", 0);
  EXPECT_EQ(Store().Credit("M2", 40, ptr(TTransferMemo{key, packet})).Status, TCreditStatus::Applied);
  // A known packet is reported as TableError, not as a status of its own. The concurrent test
  // below counts on the same answer for its repeats.
  EXPECT_EQ(Store().Credit("M2", 40, ptr(TTransferMemo{key, packet})).Status, TCreditStatus::TableError);
  EXPECT_EQ(Store().FindMerchantByAccount("M2")->Konto, 40);
}

TEST_P(AccountStoreTest, LookupsByHashAndAccountAreExactAndFindTheFirst) {
  // The account number is not part of the HASH code, so these two customers share one code. The
  // third, in lower case, has a code of its own.
  std::string first = Bench().AddCustomer("Jan", "Novák", "7001011234", "1001", 500);
  std::string second = Bench().AddCustomer("Jan", "Novák", "7001011234", "1002", 600);
  Bench().AddCustomer("jan", "novák", "7001011234", "1003", 700);
  ASSERT_EQ(first, second);
  auto found = Store().FindCustomerByHash(first);
  ASSERT_TRUE(found);
  // Of two customers with the same code the one added first is found, so the second one's balance
  // of 600 must not appear here.
  EXPECT_EQ(found->C_Konta, "1001");
  EXPECT_EQ(found->Konto, 500);
  EXPECT_EQ(found->KontoText, "500");
  EXPECT_EQ(found->Prijmeni, "Nov\xE1k");  // code page 1250, as it went in
  EXPECT_EQ(found->HASH, first);
  EXPECT_EQ(Store().FindCustomerByAccount("1003")->Jmeno, "jan");
  // Trailing spaces, prefixes, SQL wildcards and quotes must all be taken as plain characters of
  // an account number. None of them equals a stored number, so each one finds nobody.
  for (const char* miss : {"1001 ", "100", "100%", "100_", "' OR 1=1 --", "1001' --", "", "*"}) {
    EXPECT_FALSE(Store().FindCustomerByAccount(miss)) << miss;
  }
  std::string lower = first;
  // The cast to unsigned char matters: tolower has no defined result for a negative char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Makes sure the code has a capital letter. Without one the lowered text would equal the code,
  // and the next check would not test upper against lower case.
  ASSERT_NE(lower, first);
  EXPECT_FALSE(Store().FindCustomerByHash(lower));

  std::string shop = Bench().AddMerchant("Čistírna", "12345678", "M1", 10);
  auto merchant = Store().FindMerchantByHash(shop);
  ASSERT_TRUE(merchant);
  EXPECT_EQ(merchant->Nazev, "Čistírna"_cp);
  EXPECT_EQ(merchant->C_Konta, "M1");
  EXPECT_EQ(Store().FindMerchantByAccount("M1")->HASH, shop);
  EXPECT_FALSE(Store().FindMerchantByAccount("m1"));
  EXPECT_FALSE(Store().FindMerchantByHash(first));
}

// The lambda makes each engine's name the end of the test's name, so it may hold only letters,
// digits and underscores. The flag picks the bench in SetUp.
INSTANTIATE_TEST_SUITE_P(Engines, AccountStoreTest,
                         ::testing::Values(Engine{"SQLite", false}, Engine{"PostgreSQL", true}),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

// Many connections debit one customer at once, more than the balance holds in all: no balance
// goes to zero or below, and the books balance: the applied debits add up to what the balance
// lost, each with its one payment record.
TEST(PgAccountsTest, ConcurrentDebitsOfOneCustomerNeverOverdrawAndTheBooksBalance) {
  OSTREL_PG_SERVER_OR_SKIP(server);
  const std::string database = server->NewDatabase();
  testing::TempFolder folder;
  constexpr int kThreads = 8, kDebits = 60, kBalance = 1000;
  // Each thread writes to its own Tally, so no lock is needed; the main thread reads them only
  // after join. A failure is kept as text and checked there.
  struct Tally {
    std::int64_t applied = 0, sum = 0, low = 0, other = 0;
    std::string failure;
  };
  std::vector<Tally> tallies(kThreads);
  // Every thread makes its store at once in the fresh database (so the tables are made under
  // the lock), then the customer is added, then they all debit.
  std::barrier sync(kThreads + 1);
  // Set by the main thread between the two waits at the barrier and read by the others after the
  // second, so the barrier makes the plain string free of a race.
  std::string hash;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Tally& tally = tallies[t];
      std::unique_ptr<TPgAccounts> store;
      try {
        store = std::make_unique<TPgAccounts>(database, folder.Path());
      } catch (const std::exception& e) {
        tally.failure = e.what();
      }
      // A thread whose store failed still has to arrive both times. The barrier counts all nine,
      // and leaving earlier would block the others and the main thread for good.
      sync.arrive_and_wait();
      sync.arrive_and_wait();
      if (!store) return;
      for (int i = 0; i < kDebits; ++i) {
        // The amounts run through 1 to 9. In 60 debits a thread asks for six whole rounds, 270,
        // and a bit more, so eight threads ask for over 2160 against a balance of 1000. That makes
        // sure some are refused.
        std::int64_t amount = 1 + (t * 7 + i) % 9;
        TDebitResult r = store->Debit("1001", amount, hash, kWhen);
        if (r.Status == TDebitStatus::Applied) {
          ++tally.applied;
          tally.sum += amount;
          if (r.Balance < 1) tally.failure = "a debit left " + std::to_string(r.Balance);
        } else if (r.Status == TDebitStatus::LowBalance) {
          ++tally.low;
          // A balance equal to the amount is a correct refusal, since the balance has to stay
          // above the debit. Only a larger one would mean that the debit should have been applied.
          if (r.Balance > amount) tally.failure = "refused with " + std::to_string(r.Balance) + " for " + std::to_string(amount);
        } else {
          ++tally.other;
        }
      }
    });
  }
  sync.arrive_and_wait();
  TPgConnection raw(database);
  hash = CustomerHashCode("Jan", "Nov\xE1k", "1", kPassword);
  // An exception must not leave the function here: the threads are waiting at the barrier, and
  // destroying them unjoined would end the program. The failure is noted and the second wait still
  // takes place.
  try {
    raw.Exec("INSERT INTO zakaznik (\"Jmeno\", \"C_Konta\", \"Konto\", \"HASH\") VALUES ('', $1, $2, $3)",
             {TPgValue::Bytes("1001"), std::int64_t{kBalance}, TPgValue::Bytes(hash)});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  sync.arrive_and_wait();
  for (std::thread& th : threads) th.join();

  Tally all;
  for (const Tally& t : tallies) {
    EXPECT_EQ(t.failure, "");
    all.applied += t.applied;
    all.sum += t.sum;
    all.low += t.low;
    all.other += t.other;
  }
  EXPECT_EQ(all.other, 0) << "debits refused for another reason than the balance";
  EXPECT_GT(all.low, 0) << "the debits asked for less than the balance: the bottom was never reached";
  std::int64_t balance = raw.Exec("SELECT \"Konto\" FROM zakaznik WHERE \"C_Konta\" = $1", {TPgValue::Bytes("1001")})
                             .Integer(0, 0);
  EXPECT_GE(balance, 1);
  EXPECT_EQ(kBalance - balance, all.sum);
  // The sum over no rows is NULL, which COALESCE turns into 0, and the cast gives the result a
  // fixed integer type for Integer to read.
  TPgRows books = raw.Exec("SELECT count(*), COALESCE(sum(\"Suma\"), 0)::bigint FROM platbyz WHERE \"HASH\" = $1",
                           {TPgValue::Bytes(hash)});
  EXPECT_EQ(books.Integer(0, 0), all.applied);
  EXPECT_EQ(books.Integer(0, 1), all.sum);
  // Without the condition on HASH the count has to be the same, so no record was written for
  // another code.
  EXPECT_EQ(raw.Exec("SELECT count(*) FROM platbyz").Integer(0, 0), all.applied);
}

// Every regular file under Folder (the server's cluster: its tables, its log, its stats), whole.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> out;
  // The server is running, so files can vanish during the walk. Errors go into ec instead of being
  // thrown, and a failed step ends the loop with what was read so far.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Compares bytes, zeros included, so it can look for any part of a key in binary files.
bool AnyHolds(const std::vector<std::string>& files, std::string_view bytes) {
  for (const std::string& f : files)
    if (f.find(bytes) != std::string::npos) return true;
  return false;
}

// The session keys that the debits and lookups keep: sealed in their rows, in the server's files
// and its log as well; opened again by a store of the same data folder (a restart), by no other
// folder's key, and not in another row than their own.
TEST(PgAccountsTest, TheServerHoldsNoSessionKeyInTheClear) {
  OSTREL_PG_SERVER_OR_SKIP(server);
  const std::string database = server->NewDatabase();
  testing::TempFolder folder, stranger;
  // The key has bytes that are no text at both ends, with a zero as the last, to show that it is
  // sealed and opened by its length. The first literal stands apart because "de" directly after
  // \xfe would be read as more hexadecimal digits.
  const std::string debitKey = std::string("\x01\xfe") + "debit-session-key-7Qz!" + std::string("\x80\x00", 2);
  const std::string otherKey = "another-debit-session-key", lookupKey = "the-lookup-session-key-9Xw";
  const std::string marker = "marker-account-5b1e";  // in the clear where the keys are not, to be found
  TPgConnection raw(database);
  {
    TPgAccounts store(database, folder.Path(), kMemoryDays);
    std::string hash = CustomerHashCode("Jan", "Nov\xE1k", "1", kPassword);
    raw.Exec("INSERT INTO zakaznik (\"C_Konta\", \"Konto\", \"HASH\") VALUES ($1, 1000, $2)",
             {TPgValue::Bytes(marker), TPgValue::Bytes(hash)});
    raw.Exec("INSERT INTO obchod (\"C_Konta\", \"Konto\") VALUES ('M1', 0)");
    // This debit is made first and so gets the lowest Id. The queries with ORDER BY "Id" LIMIT 1
    // below take its row to be the one holding debitKey.
    ASSERT_EQ(store.Debit(marker, 10, hash, kWhen, ptr(TTransferMemo{debitKey, "debit 8"})).Status,
              TDebitStatus::Applied);
    ASSERT_EQ(store.Debit(marker, 20, hash, kWhen, ptr(TTransferMemo{otherKey, "other debit 8"})).Status,
              TDebitStatus::Applied);
    store.AcquirerMemory().RecordLookup(lookupKey, "M1");
  }
  struct Column {
    const char* sql;
    const std::string& key;
  } columns[] = {
      {"SELECT \"SessionKey\" FROM ostrel_issuer_debit ORDER BY \"Id\" LIMIT 1", debitKey},
      {"SELECT \"SessionKey\" FROM ostrel_acquirer_lookup", lookupKey},
  };
  // The keys written out as hexadecimal text are searched for too, because a server may write a
  // binary value to its log in that form and the raw bytes would not be found there.
  const std::string hexKeys[] = {BinaryToFormat(debitKey.data(), static_cast<int>(debitKey.size()), 16),
                                 BinaryToFormat(lookupKey.data(), static_cast<int>(lookupKey.size()), 16)};
  for (const Column& c : columns) {
    SCOPED_TRACE(c.sql);
    std::string sealed = raw.Exec(c.sql).Bytes(0, 0);
    // Sealing adds a fixed number of bytes, so the stored length shows that the whole key went in,
    // its trailing zero included.
    EXPECT_EQ(sealed.size(), c.key.size() + TColumnSeal::kOverhead);
    // For debitKey the 16 characters from position 2 are "debit-session-ke", a stretch past the
    // two unprintable bytes. Looking for a part also catches a key that was split or cut.
    EXPECT_EQ(sealed.find(c.key.substr(2, 16)), std::string::npos) << "the key is in the clear";
    EXPECT_EQ(sealed.find(BinaryToFormat(c.key.data(), static_cast<int>(c.key.size()), 16)), std::string::npos);
  }
  // The server's own files, once what it holds in memory is written to them.
  raw.Exec("CHECKPOINT");
  const std::vector<std::string> files = FilesUnder(server->Folder());
  // The control for the two checks that follow: the marker was stored in the same row as the
  // debits' customer, unsealed. If it is not found, the absence of the keys would prove nothing.
  ASSERT_TRUE(AnyHolds(files, marker)) << "the rows are not where the files are looked at";
  for (const std::string& key : {debitKey, lookupKey}) EXPECT_FALSE(AnyHolds(files, key.substr(2, 16)));
  for (const std::string& hex : hexKeys) EXPECT_FALSE(AnyHolds(files, hex));

  struct stat st {};
  ASSERT_EQ(::stat(folder.File(kSealKeyFile).c_str(), &st), 0);
  // Only the owner may read and write the key file; the mask leaves out the file type bits that
  // st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    TPgAccounts again(database, folder.Path(), kMemoryDays);
    ASSERT_TRUE(again.IssuerMemory().FindDebit(debitKey));
    EXPECT_EQ(again.IssuerMemory().FindDebit(debitKey)->SessionKey, debitKey);
    EXPECT_EQ(again.IssuerMemory().DebitsNotReversed("").size(), 2u);
    EXPECT_EQ(again.AcquirerMemory().FindLookup(lookupKey)->SessionKey, lookupKey);
    // A sealed key put into another row does not open there.
    raw.Exec("UPDATE ostrel_issuer_debit SET \"SessionKey\" = (SELECT \"SessionKey\" FROM ostrel_issuer_debit "
             "ORDER BY \"Id\" LIMIT 1) WHERE \"Id\" = (SELECT max(\"Id\") FROM ostrel_issuer_debit)");
    // The first row still opens, so the failure on the next line is due to the move: those bytes
    // were sealed with the same folder's key and differ only in the row they now stand in.
    EXPECT_EQ(again.IssuerMemory().FindDebit(debitKey)->SessionKey, debitKey);
    EXPECT_THROW(again.IssuerMemory().FindDebit(otherKey), ERecordsError);
  }
  // The same database with a new data folder, which has a key file of its own. The row is still
  // found by the digest of the session key, and it is the opening that fails, with a message
  // naming the key file.
  TPgAccounts elsewhere(database, stranger.Path(), kMemoryDays);
  try {
    elsewhere.IssuerMemory().FindDebit(debitKey);
    ADD_FAILURE() << "another folder's key opened the session key";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find(kSealKeyFile), std::string::npos) << e.Message();
  }
  EXPECT_THROW(elsewhere.AcquirerMemory().FindLookup(lookupKey), ERecordsError);
}

// Many connections apply the same money packet at once, each its own store of one data folder,
// all made at once (so they make its key file at once): each packet is applied once, the books
// balance, and every store opens the keys any of them sealed. Reversals of one debit, each with
// a packet of its own, give it back once.
TEST(PgAccountsTest, ConnectionsApplyingOneEightAtOnceApplyItOnce) {
  OSTREL_PG_SERVER_OR_SKIP(server);
  const std::string database = server->NewDatabase();
  // The balance is far above what the rounds can take, 12 * 7 = 84, so no attempt is refused for
  // lack of money and each refusal must come from the memory.
  constexpr int kThreads = 6, kRounds = 12, kAmount = 7, kBalance = 100000;
  enum class Kind { Debit, Credit, Reversal };
  for (Kind kind : {Kind::Debit, Kind::Credit, Kind::Reversal}) {
    const char* name = kind == Kind::Debit ? "debit" : kind == Kind::Credit ? "credit" : "reversal";
    SCOPED_TRACE(name);
    // A new folder for each kind, so that the threads race to make its key file each time. Rows of
    // an earlier kind stay in the database, sealed with another key, but are not opened: the
    // session keys carry the kind's name.
    testing::TempFolder folder;
    const std::string account = std::string("C-") + name, shop = std::string("M-") + name;
    const std::string hash = CustomerHashCode(name, "", "", kPassword);
    std::vector<std::unique_ptr<TPgAccounts>> stores(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::vector<int>> applied(kThreads, std::vector<int>(kRounds, 0));
    auto keyOf = [&](int round) { return std::string(name) + " key " + std::to_string(round); };
    std::optional<TAppliedDebit> reversed;  // the round's debit, for the reversals
    // The threads and the main thread must arrive equally often: once when the stores are made and
    // twice in each of the 12 rounds, 25 times each. Changing one side alone makes the test hang.
    std::barrier sync(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          stores[t] = std::make_unique<TPgAccounts>(database, folder.Path(), kMemoryDays);
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
        sync.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          sync.arrive_and_wait();  // the round's debit is made
          // A thread without a store skips the work but not the waits, so the failure is reported
          // at the end and the test does not hang.
          if (stores[t]) {
            const std::string key = keyOf(round), packet = key + " 8";
            TPgAccounts& store = *stores[t];
            if (kind == Kind::Debit) {
              TDebitResult r = store.Debit(account, kAmount, hash, kWhen, ptr(TTransferMemo{key, packet}));
              applied[t][round] = r.Status == TDebitStatus::Applied;
              // The losers of the race have to see the packet as already applied, which Debit and
              // Credit report as TableError. Any other status, such as LowBalance, is a failure.
              if (!applied[t][round] && r.Status != TDebitStatus::TableError) failures[t] = "a repeat refused otherwise";
            } else if (kind == Kind::Credit) {
              TCreditResult r = store.Credit(shop, kAmount, ptr(TTransferMemo{key, packet}));
              applied[t][round] = r.Status == TCreditStatus::Applied;
              if (!applied[t][round] && r.Status != TCreditStatus::TableError) failures[t] = "a repeat refused otherwise";
            } else {
              // Each thread has its own packet here, so the packets do not collide and it is the
              // debit itself that must be found already reversed.
              const std::string own = packet + " from " + std::to_string(t);
              TDebitResult r = store.Reverse(*reversed, TTransferMemo{key, own}, kWhen);
              applied[t][round] = r.Status == TDebitStatus::Applied;
              if (!applied[t][round] && r.Status != TDebitStatus::AlreadyReversed)
                failures[t] = "a second reversal refused otherwise: " + std::to_string(static_cast<int>(r.Reason.Kind));
            }
          }
          sync.arrive_and_wait();
        }
      });
    }
    sync.arrive_and_wait();  // every store made, and with them the tables
    TPgConnection raw(database);
    raw.Exec("INSERT INTO zakaznik (\"C_Konta\", \"Konto\", \"HASH\") VALUES ($1, $2, $3)",
             {TPgValue::Bytes(account), std::int64_t{kBalance}, TPgValue::Bytes(hash)});
    raw.Exec("INSERT INTO obchod (\"C_Konta\", \"Konto\") VALUES ($1, 0)", {TPgValue::Bytes(shop)});
    for (int round = 0; round < kRounds; ++round) {
      // The main thread uses the first store while all the others wait at the barrier, so its
      // connection is not shared between two threads at once. The debit is also committed before
      // any reversal starts.
      if (kind == Kind::Reversal && stores[0]) {
        const std::string key = keyOf(round);
        EXPECT_EQ(stores[0]->Debit(account, kAmount, hash, kWhen, ptr(TTransferMemo{key, key + " debit"})).Status,
                  TDebitStatus::Applied);
        reversed = stores[0]->IssuerMemory().FindDebit(key);
      }
      sync.arrive_and_wait();
      sync.arrive_and_wait();
    }
    for (std::thread& th : threads) th.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    for (int round = 0; round < kRounds; ++round) {
      int times = 0;
      for (int t = 0; t < kThreads; ++t) times += applied[t][round];
      // Exactly one: 0 would mean that the threads refused each other, and more than 1 that a
      // packet, or the reversal, took effect twice.
      EXPECT_EQ(times, 1) << "round " << round;
    }
    std::int64_t customer = raw.Exec("SELECT \"Konto\" FROM zakaznik WHERE \"C_Konta\" = $1", {TPgValue::Bytes(account)})
                                .Integer(0, 0);
    std::int64_t merchant = raw.Exec("SELECT \"Konto\" FROM obchod WHERE \"C_Konta\" = $1", {TPgValue::Bytes(shop)})
                                .Integer(0, 0);
    TPgRows books = raw.Exec("SELECT count(*), COALESCE(sum(\"Suma\"), 0)::bigint FROM platbyz WHERE \"HASH\" = $1",
                             {TPgValue::Bytes(hash)});
    switch (kind) {
      case Kind::Debit:
        // 100000 - 84 leaves 99916, with twelve payment records of 7 each. For the reversals below
        // the balance is back at 100000 and 24 records add up to zero.
        EXPECT_EQ(customer, kBalance - kRounds * kAmount);
        EXPECT_EQ(books.Integer(0, 0), kRounds);
        break;
      case Kind::Credit:
        EXPECT_EQ(merchant, kRounds * kAmount);
        EXPECT_EQ(books.Integer(0, 0), 0);
        break;
      case Kind::Reversal:
        EXPECT_EQ(customer, kBalance);
        EXPECT_EQ(books.Integer(0, 0), 2 * kRounds);  // each debit and its one reversal
        EXPECT_EQ(books.Integer(0, 1), 0);
        break;
    }
    // Holds for both kinds that touch the customer: what the payment records add up to is what the
    // balance lost, 84 for the debits and 0 for the reversals.
    if (kind != Kind::Credit) EXPECT_EQ(books.Integer(0, 1), kBalance - customer);
    // What one store sealed, every other opens: they all took the one key file.
    if (kind != Kind::Credit) {
      // Any thread may have won a round, so most stores read keys here that another one sealed.
      // Credits are left out because they make no debit to find.
      for (int t = 0; t < kThreads; ++t) {
        if (!stores[t]) continue;
        for (int round = 0; round < kRounds; ++round) {
          std::optional<TAppliedDebit> d = stores[t]->IssuerMemory().FindDebit(keyOf(round));
          ASSERT_TRUE(d) << "store " << t << ", round " << round;
          EXPECT_EQ(d->SessionKey, keyOf(round));
          EXPECT_EQ(d->Reversed, kind == Kind::Reversal);
        }
      }
    }
  }
}

// A store whose connection the server ended takes a new one at its next change: the change is
// made, once.
TEST(PgAccountsTest, AConnectionTheServerEndedIsMadeAgainAtTheNextChange) {
  OSTREL_PG_SERVER_OR_SKIP(server);
  const std::string database = server->NewDatabase();
  testing::TempFolder folder;
  TPgAccounts store(database, folder.Path());
  TPgConnection raw(database);
  raw.Exec("INSERT INTO zakaznik (\"C_Konta\", \"Konto\", \"HASH\") VALUES ('1001', 100, 'hash')");
  // The wait (at most ten seconds) returns once the backend is gone.
  raw.Exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database() "
           "AND pid <> pg_backend_pid()");
  const std::string key = "session key", packet = "debit packet";
  TDebitResult debit = store.Debit("1001", 10, "hash", kWhen, ptr(TTransferMemo{key, packet}));
  EXPECT_EQ(debit.Status, TDebitStatus::Applied);
  // One new connection was enough, and the change went through in the same call, without the
  // caller trying again.
  EXPECT_EQ(store.Connection().Reconnects(), 1);
  EXPECT_TRUE(store.IssuerMemory().Applied(key, packet));
  // The cut connection must not lead to the debit being written twice: one payment record, and 100
  // - 10 leaves 90.
  EXPECT_EQ(raw.Exec("SELECT count(*) FROM platbyz").Integer(0, 0), 1);
  EXPECT_EQ(raw.Exec("SELECT \"Konto\" FROM zakaznik").Integer(0, 0), 90);
}

// While the server is down the changes are refused as not known (Unreachable: no answer may be
// given on them), naming the table, and the lookups throw the records layer's failure, marked
// unreachable, with the server's message; once it is back the store works again, and a repeat of
// a change made before the stop is known by its packet.
TEST(PgAccountsTest, AServerThatIsGoneRefusesAsUnreachableAndIsUsedAgainWhenBack) {
  OSTREL_PG_SERVER_OR_SKIP(server);
  const std::string database = server->NewDatabase();
  testing::TempFolder folder;
  TPgAccounts store(database, folder.Path());
  {
    // The block closes this connection before the server is stopped; the checks at the end open a
    // new one.
    TPgConnection raw(database);
    raw.Exec("INSERT INTO zakaznik (\"C_Konta\", \"Konto\", \"HASH\") VALUES ('1001', 100, 'hash')");
    raw.Exec("INSERT INTO obchod (\"C_Konta\", \"Konto\") VALUES ('M1', 0)");
  }
  const std::string key = "session key", before = "debit before the stop";
  ASSERT_EQ(store.Debit("1001", 10, "hash", kWhen, ptr(TTransferMemo{key, before})).Status, TDebitStatus::Applied);
  std::string why;
  ASSERT_TRUE(server->Stop(why)) << why;
  // Starts the server again on any way out of the test while its pointer is set, so a failed
  // assertion in between does not leave it stopped.
  struct StartAgain {
    testing::PgServer* server;
    ~StartAgain() {
      std::string why;
      if (server != nullptr) {
        EXPECT_TRUE(server->Start(why)) << why;
      }
    }
  } start_again{server};
  TDebitResult debit = store.Debit("1001", 10, "hash", kWhen);
  EXPECT_EQ(debit.Status, TDebitStatus::TableError);
  EXPECT_EQ(debit.Reason.Kind, TRefusalKind::Unreachable);
  EXPECT_EQ(debit.Reason.File, "zakaznik");
  TCreditResult credit = store.Credit("M1", 10);
  EXPECT_EQ(credit.Status, TCreditStatus::TableError);
  EXPECT_EQ(credit.Reason.Kind, TRefusalKind::Unreachable);
  EXPECT_EQ(credit.Reason.File, "obchod");
  try {
    // Without a server the lookup has to throw. An empty result would say that the account does
    // not exist, which nobody can know at this point.
    store.FindCustomerByAccount("1001");
    ADD_FAILURE() << "a lookup without a server found an answer";
  } catch (const ERecordsError& e) {
    EXPECT_TRUE(e.Unreachable()) << e.Message();
    EXPECT_NE(e.Message().find("PostgreSQL database"), std::string::npos) << e.Message();
  }
  // Cleared before the start below, which the test checks itself, so that the guard does not start
  // the server a second time.
  start_again.server = nullptr;
  ASSERT_TRUE(server->Start(why)) << why;
  // A new connection is tried at most once a pause; the first one after it is the server's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  TDebitResult again;
  do {
    // The same key and packet on each attempt, so that even an attempt whose outcome was unknown
    // could not be applied twice. The loop goes on only while the refusal is Unreachable and ends
    // at the deadline at the latest.
    again = store.Debit("1001", 10, "hash", kWhen, ptr(TTransferMemo{key, "debit after the start"}));
  } while (again.Reason.Kind == TRefusalKind::Unreachable && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(again.Status, TDebitStatus::Applied);
  EXPECT_TRUE(store.IssuerMemory().Applied(key, before));
  TPgConnection raw(database);
  // Two records and 100 - 10 - 10 = 80: the debit before the stop and the one after the start. The
  // one refused in between left nothing behind.
  EXPECT_EQ(raw.Exec("SELECT count(*) FROM platbyz").Integer(0, 0), 2);
  EXPECT_EQ(raw.Exec("SELECT \"Konto\" FROM zakaznik").Integer(0, 0), 80);
}

}  // namespace
}  // namespace ostrel
