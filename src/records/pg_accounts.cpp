/*
 * Looks up customers, merchants and payments in PostgreSQL, and moves money by changing balances
 * there. Debits and reversals share one path, Transfer, told apart by the sign of the amount and
 * by whether an applied debit is passed along; Credit follows the same pattern for merchants. A
 * change first tries one conditional UPDATE, and only when that touches no row does it read the
 * balance to find out which refusal applies. Lookups turn a database error into a thrown
 * ERecordsError, while Transfer and Credit catch it and report it in their result.
 */
#include "records/pg_accounts.h"

#include <limits>

#include "platform/db_error.h"
#include "records/account_texts.h"
#include "records/accounts.h"
#include "records/pg_schema.h"
#include "records/records_error.h"

namespace ostrel {

// Columns are read by position, so a query that feeds this must select them in the same order as
// PaymentsByHash does. A date or time that does not parse leaves its field as TPayment initialised
// it, and the row is still returned.
std::vector<TPayment> PgPaymentRows(const TPgRows& rows) {
  std::vector<TPayment> out;
  out.reserve(static_cast<std::size_t>(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) {
    TPayment p;
    p.Id = rows.Integer(i, 0);
    p.HASH = rows.Bytes(i, 1);
    // Each read leaves the other half of its value at 0: a date alone, a time of day alone.
    LocalDateTime date, time;
    if (TryStrToDate(rows.Bytes(i, 2), date)) p.Datum = date;
    if (TryStrToTime(rows.Bytes(i, 3), time)) p.Cas = time;
    p.Suma = static_cast<std::int32_t>(rows.Integer(i, 4));
    p.C_Konta = rows.Bytes(i, 5);
    out.push_back(std::move(p));
  }
  return out;
}
namespace {

// These names go into the lookups and into a refusal's File. The UPDATE and INSERT statements
// below spell the table names out themselves, so a renamed table has to be changed in both places.
constexpr const char* kCustomers = "zakaznik";
constexpr const char* kMerchants = "obchod";
constexpr const char* kPayments = "platbyz";

// Both limits count as fitting, as with BETWEEN in kInt32Range, so the C++ test and the SQL test
// agree on the edges.
bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// A bigint column held to the 32-bit range, tested so that nothing can overflow on the way.
constexpr const char* kInt32Range = " BETWEEN -2147483648 AND 2147483647";

template <class Record, std::size_t N>
std::string SelectAccount(const char* table, const TextField<Record> (&texts)[N], const char* key) {
  // FindAccount relies on this column order: rowid is 0, Konto is 1, and the texts follow from 2
  // in the order of the array.
  std::string sql = "SELECT rowid, \"Konto\"";
  for (const auto& t : texts) sql += ", " + QuoteIdentifier(t.name);
  // When several records share a key, the one with the lowest rowid is taken. The balance updates
  // choose their record by account number in the same way, so a lookup by account shows the record
  // a transfer would change.
  return sql + " FROM " + QuoteIdentifier(table) + " WHERE " + QuoteIdentifier(key) +
         " = $1 ORDER BY rowid LIMIT 1";
}

template <class Record, std::size_t N>
std::optional<Record> FindAccount(TPgConnection& db, const char* table,
                                  const TextField<Record> (&texts)[N], const char* key,
                                  const std::string& value) {
  TPgRows rows = db.Exec(SelectAccount(table, texts, key), {TPgValue::Bytes(value)});
  if (rows.Count() == 0) return std::nullopt;
  Record r;
  r.Id = rows.Integer(0, 0);
  // KontoText keeps the stored number in full even when Konto cannot hold it: a balance of
  // 3000000000 gives the text 3000000000 and a Konto of 0.
  r.KontoText = rows.IsNull(0, 1) ? "" : std::to_string(rows.Integer(0, 1));
  r.Konto = FitsInt32(rows.Integer(0, 1)) ? static_cast<std::int32_t>(rows.Integer(0, 1)) : 0;
  for (std::size_t i = 0; i < N; ++i) r.*texts[i].member = rows.Bytes(0, static_cast<int>(i) + 2);
  return r;
}

// The balance that a refused change found, to word the refusal: none when no record has the
// account number.
struct Found {
  std::int64_t konto = 0;  // NULL (never set) reads as 0, as the SQLite tables read it
  bool whole = true;       // within the 32-bit range
};

// Picks its record as the UPDATE statements do. Under READ COMMITTED this SELECT sees what was
// committed before it began, so it may find a newer balance than the UPDATE that has just failed;
// the callers handle that with RunAgain.
std::optional<Found> FindBalance(TPgConnection& db, const char* table, const std::string& account) {
  TPgRows rows = db.Exec("SELECT COALESCE(\"Konto\", 0) FROM " + QuoteIdentifier(table) +
                             " WHERE \"C_Konta\" = $1 ORDER BY rowid LIMIT 1",
                         {TPgValue::Bytes(account)});
  if (rows.Count() == 0) return std::nullopt;
  std::int64_t konto = rows.Integer(0, 0);
  return Found{konto, FitsInt32(konto)};
}

// A refused change whose UPDATE found nothing to change, but whose record now reads as though
// it would have: a concurrent change came between. Running it again gives the right answer.
[[noreturn]] void RunAgain(const TPgConnection& db) {
  throw EDatabaseError(db.Name() + ": the balance changed during the change", TDbErrorKind::Retry);
}

// The connection failed on the way: the change may have been committed, or not.
bool LostOnTheWay(const Exception& e) {
  // Either exception type can report a lost connection. Casting pointers gives null for an
  // exception of another type, which then counts as an ordinary table error.
  const auto* db = dynamic_cast<const EDatabaseError*>(&e);
  const auto* records = dynamic_cast<const ERecordsError*>(&e);
  return (db != nullptr && db->Unreachable()) || (records != nullptr && records->Unreachable());
}

}  // namespace

// The try covers the member initialisers too, so a failed connection is also rethrown as
// ERecordsError. The members are built in the order the class declares them, and the memories,
// declared last, are destroyed before the connection and the seal they were given.
TPgAccounts::TPgAccounts(const std::string& connectionString, const std::string& dataFolder, int memoryDays) try
    : seal_(TColumnSeal::OfFolder(dataFolder)), db_(connectionString) {
  // The schema comes before the memories, whose constructors are given this connection and need
  // its tables to be in place.
  OpenPgSchema(db_);
  issuer_memory_ = std::make_unique<TPgBankMemory>(db_, seal_, TPgBankMemory::TBank::Issuer, memoryDays);
  acquirer_memory_ = std::make_unique<TPgBankMemory>(db_, seal_, TPgBankMemory::TBank::Acquirer, memoryDays);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TPgAccounts::~TPgAccounts() = default;

std::optional<TCustomer> TPgAccounts::FindCustomerByHash(const std::string& hash) try {
  return FindAccount(db_, kCustomers, kCustomerTexts, "HASH", hash);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TCustomer> TPgAccounts::FindCustomerByAccount(const std::string& accountNumber) try {
  return FindAccount(db_, kCustomers, kCustomerTexts, "C_Konta", accountNumber);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TMerchant> TPgAccounts::FindMerchantByHash(const std::string& hash) try {
  return FindAccount(db_, kMerchants, kMerchantTexts, "HASH", hash);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TMerchant> TPgAccounts::FindMerchantByAccount(const std::string& accountNumber) try {
  return FindAccount(db_, kMerchants, kMerchantTexts, "C_Konta", accountNumber);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> TPgAccounts::PaymentsByHash(const std::string& hash) try {
  // to_char fixes the text forms that PgPaymentRows parses, whatever date style the server session
  // is set to.
  TPgRows rows = db_.Exec(
      "SELECT rowid, \"HASH\", to_char(\"Datum\", 'YYYY-MM-DD'), to_char(\"Cas\", 'HH24:MI:SS'), "
      "\"Suma\", "
      "\"C_Konta\" FROM platbyz WHERE \"HASH\" = $1 ORDER BY rowid",
      {TPgValue::Bytes(hash)});
  return PgPaymentRows(rows);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

bool TPgAccounts::SetPaymentMerchantAccount(std::int64_t paymentId,
                                            const std::string& merchantAccount) try {
  // PostgreSQL counts each matched row, even one whose value stays the same, so false means that
  // no payment has this id.
  return db_.Exec("UPDATE platbyz SET \"C_Konta\" = $2 WHERE rowid = $1",
                  {paymentId, TPgValue::Bytes(merchantAccount)})
             .Affected() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TDebitResult TPgAccounts::Debit(const std::string& accountNumber, std::int64_t debit,
                                std::string_view customerHash, const LocalDateTime& when,
                                const TTransferMemo* memo) {
  return Transfer(accountNumber, debit, customerHash, when, memo, nullptr);
}

TDebitResult TPgAccounts::Reverse(const TAppliedDebit& applied, const TTransferMemo& memo,
                                  const LocalDateTime& when) {
  // The sign is turned so that subtracting gives the money back: for an applied debit of 250,
  // Transfer gets -250 and the balance rises by 250.
  return Transfer(applied.Account, -applied.Debit, applied.Hash.view(), when, &memo, &applied);
}

TDebitResult TPgAccounts::Transfer(const std::string& accountNumber, std::int64_t debit,
                                   std::string_view customerHash, const LocalDateTime& when,
                                   const TTransferMemo* memo, const TAppliedDebit* reverses) {
  TDebitResult base;
  base.Reason.Transfer = reverses != nullptr ? TTransferKind::Reversal : TTransferKind::Debit;
  base.Reason.Account = accountNumber;
  // The refusal names the amount as it was first debited, so a reversal passed in as -250 is
  // reported as 250.
  base.Reason.Amount = reverses != nullptr ? -debit : debit;
  std::string datum = DateToIso(when), cas = TimeToIso(when);
  std::string hash(customerHash);
  TDebitResult result;
  try {
    result = RunTransaction(db_, TPgIsolation::ReadCommitted, kAttempts, [&] {
      // The body can run up to kAttempts times, so each run starts from a fresh copy of base and
      // carries over nothing from an attempt that was rolled back.
      TDebitResult r = base;
      auto refuse = [&](TDebitStatus status, TRefusalKind kind, const char* file = "") {
        db_.Rollback();  // nothing of it stays
        r.Status = status;
        r.Reason.Kind = kind;
        r.Reason.File = file;
        return r;
      };
      // Why the UPDATE changed nothing, in the order the SQLite tables test it.
      auto refused = [&]() {
        auto found = FindBalance(db_, kCustomers, accountNumber);
        if (!found) return refuse(TDebitStatus::NoCustomer, TRefusalKind::NoAccount);
        if (!found->whole)
          return refuse(TDebitStatus::TableError, TRefusalKind::BalanceNotANumber, kCustomers);
        // Set before the remaining tests, so that a LowBalance or OutOfRange refusal also tells
        // the balance found.
        r.Balance = static_cast<std::int32_t>(found->konto);
        // A reversal gives back what was taken, whatever the balance is now.
        if (reverses == nullptr && !(found->konto > debit))
          return refuse(TDebitStatus::LowBalance, TRefusalKind::LowBalance);
        // The debit is tested first, so the subtraction works on two 32-bit values and cannot
        // overflow 64 bits. Reversing 500000000 on a balance of 2000000000 would give 2500000000
        // and ends here. A plain debit of 3000000000 has already been refused as LowBalance, since
        // no 32-bit balance exceeds it.
        if (!FitsInt32(debit) || !FitsInt32(found->konto - debit)) {
          return refuse(TDebitStatus::OutOfRange, TRefusalKind::OutOfRange);
        }
        RunAgain(db_);
      };
      // The debit's range first, so that the statement cannot overflow.
      if (!FitsInt32(debit)) return refused();
      // The balance must be strictly greater than the debit: with 100 on the account, 99 passes
      // and 100 changes nothing. $3 is 1 for a reversal and switches that test off. CASE checks
      // the stored balance before the subtraction is evaluated, so a balance near the bigint
      // limits gives no row instead of an overflow error.
      TPgRows changed =
          db_.Exec(std::string("UPDATE zakaznik SET \"Konto\" = COALESCE(\"Konto\", 0) - $1 "
                               "WHERE rowid = (SELECT rowid FROM zakaznik WHERE \"C_Konta\" = $2 "
                               "ORDER BY rowid LIMIT 1) "
                               "AND ($3 = 1 OR COALESCE(\"Konto\", 0) > $1) "
                               "AND CASE WHEN COALESCE(\"Konto\", 0)") +
                       kInt32Range + " THEN COALESCE(\"Konto\", 0) - $1" + kInt32Range +
                       " ELSE false END RETURNING \"Konto\"",
                   {debit, TPgValue::Bytes(accountNumber), std::int64_t{reverses != nullptr}});
      if (changed.Count() == 0) return refused();
      // Suma takes the signed amount, so a reversal leaves a record with a negative sum. C_Konta
      // can be filled in later by SetPaymentMerchantAccount, using the PaymentId returned from
      // here.
      TPgRows payment = db_.Exec(
          "INSERT INTO platbyz (\"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\") "
          "VALUES ($1, $2, $3, $4, $5) RETURNING rowid",
          {TPgValue::Bytes(hash), TPgValue::Text(datum), TPgValue::Text(cas), debit,
           TPgValue::Bytes("")});
      // The memories refer to the payment by this id, so the INSERT has to come before them. If
      // the debit turns out to be reversed already, the rollback in refuse takes back both this
      // record and the balance change.
      std::int64_t paymentId = payment.Integer(0, 0);
      // A reversal waits here for one of the same debit under way elsewhere, then finds it done.
      if (reverses != nullptr && !issuer_memory_->MarkReversed(reverses->Id, paymentId))
        return refuse(TDebitStatus::AlreadyReversed, TRefusalKind::AlreadyReversed);
      // What the Issuer must know again after a restart commits with the balance, or nothing does.
      if (memo != nullptr) {
        if (reverses == nullptr)
          issuer_memory_->RecordDebit(*memo, accountNumber, customerHash, debit, paymentId);
        // Kept for debits and reversals alike, whereas RecordDebit above is for plain debits only.
        // A packet applied before makes this throw, which undoes the whole transfer.
        issuer_memory_->RecordPacket(*memo, paymentId);
      }
      r.Status = TDebitStatus::Applied;
      // The UPDATE let through only a result within 32 bits, so the cast loses nothing.
      r.Balance = static_cast<std::int32_t>(changed.Integer(0, 0));
      r.PaymentId = paymentId;
      r.Reason = TRefusal{};
      return r;
    });
  } catch (const Exception& e) {
    // Starts from base again because the attempt's own result is lost with the exception. File
    // names the customers' table whichever statement failed.
    TDebitResult r = base;
    r.Status = TDebitStatus::TableError;
    r.Reason.Kind = LostOnTheWay(e) ? TRefusalKind::Unreachable : TRefusalKind::TableError;
    r.Reason.File = kCustomers;
    return r;
  }
  // Runs after the transaction has ended, so clearing old entries is no part of the transfer, and
  // a refused one does not trigger it.
  if (result.Status == TDebitStatus::Applied) issuer_memory_->DropOldWhenDue();
  return result;
}

// Unlike Transfer, this has no lower limit to test against the balance, writes no payment record
// and uses the acquirer's memory.
TCreditResult TPgAccounts::Credit(const std::string& accountNumber, std::int64_t amount,
                                  const TTransferMemo* memo) {
  TCreditResult base;
  base.Reason = TRefusal{TRefusalKind::None, TTransferKind::Credit, accountNumber, amount, ""};
  TCreditResult result;
  try {
    result = RunTransaction(db_, TPgIsolation::ReadCommitted, kAttempts, [&] {
      TCreditResult r = base;
      auto refuse = [&](TCreditStatus status, TRefusalKind kind, const char* file = "") {
        db_.Rollback();
        r.Status = status;
        r.Reason.Kind = kind;
        r.Reason.File = file;
        return r;
      };
      // Tests in the same order as Transfer: a missing record, then a stored balance out of range,
      // then the result.
      auto refused = [&]() {
        auto found = FindBalance(db_, kMerchants, accountNumber);
        if (!found) return refuse(TCreditStatus::NoMerchant, TRefusalKind::NoAccount);
        if (!found->whole)
          return refuse(TCreditStatus::TableError, TRefusalKind::BalanceNotANumber, kMerchants);
        r.Balance = static_cast<std::int32_t>(found->konto);
        // With 2147483600 on the account, a credit of 100 would give 2147483700, above the limit
        // of 2147483647, and is refused.
        if (!FitsInt32(amount) || !FitsInt32(found->konto + amount)) {
          return refuse(TCreditStatus::OutOfRange, TRefusalKind::OutOfRange);
        }
        RunAgain(db_);
      };
      // An amount beyond 32 bits never reaches the UPDATE, so the addition there stays within
      // bigint; refused still reports a missing merchant ahead of the range.
      if (!FitsInt32(amount)) return refused();
      TPgRows changed =
          db_.Exec(std::string("UPDATE obchod SET \"Konto\" = COALESCE(\"Konto\", 0) + $1 "
                               "WHERE rowid = (SELECT rowid FROM obchod WHERE \"C_Konta\" = $2 "
                               "ORDER BY rowid LIMIT 1) "
                               "AND CASE WHEN COALESCE(\"Konto\", 0)") +
                       kInt32Range + " THEN COALESCE(\"Konto\", 0) + $1" + kInt32Range +
                       " ELSE false END RETURNING \"Konto\"",
                   {amount, TPgValue::Bytes(accountNumber)});
      if (changed.Count() == 0) return refused();
      // 0 stands where Transfer passes the payment's rowid, as a credit inserts no payment.
      if (memo != nullptr) acquirer_memory_->RecordPacket(*memo, 0);
      // Reason needs no reset here: base gave it the kind None, and it goes on naming the account
      // and the amount.
      r.Status = TCreditStatus::Applied;
      r.Balance = static_cast<std::int32_t>(changed.Integer(0, 0));
      return r;
    });
  } catch (const Exception& e) {
    TCreditResult r = base;
    r.Status = TCreditStatus::TableError;
    r.Reason.Kind = LostOnTheWay(e) ? TRefusalKind::Unreachable : TRefusalKind::TableError;
    r.Reason.File = kMerchants;
    return r;
  }
  if (result.Status == TCreditStatus::Applied) acquirer_memory_->DropOldWhenDue();
  return result;
}

}  // namespace ostrel
