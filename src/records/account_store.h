#pragma once
// The money operations of the accounts, as the Issuer and the Acquirer perform them, apart from
// the engine that keeps the tables: the customers and merchants found by HASH code and by account
// number, the debit, its reversal and the credit, and the payment records a debit leaves.
// TAccounts (records/accounts.h) keeps them in SQLite files, TPgAccounts (records/pg_accounts.h)
// on a PostgreSQL server; both answer alike.
//
// Every text handed in or out is code page 1250 bytes. Lookups are exact: the same bytes, case
// included, and no character of a value has any special meaning. Where several records match,
// the first in the table's order (the order in which they were added) is the one found.
//
// The debit and its payment record are one change: either both are in the tables or neither is.
// A store on a database server may not know whether a change it sent was made (the connection
// broke before the commit's answer): that refusal is Unreachable, and the bank answers nothing
// to it.
// Each credit is one change as well. What the bank remembers of a change (its packet, the debit a
// reversal finds) commits with it. A lookup that fails throws ERecordsError; the debit, the
// reversal and the credit report a failure as a refusal instead (TRefusal, TableError).
//
// Threads: one thread at a time per store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db_datetime.h"
#include "records/bank_memory_store.h"

namespace ostrel {

struct TCustomer {
  std::int64_t Id = 0;  // the record's place in the table
  std::string Jmeno, Prijmeni, Ulice, Obec, PSC, RC, Telefon, C_Konta;
  std::int32_t Konto = 0;  // 0 when the field was never set
  std::string KontoText;   // the field's text: "" when it was never set
  std::string Heslo;       // always empty: the password is never stored
  std::string HASH;
};

struct TMerchant {
  std::int64_t Id = 0;
  std::string Nazev, ICO, DIC, C_Konta;
  std::int32_t Konto = 0;  // 0 when the field was never set
  std::string KontoText;   // the field's text: "" when it was never set
  std::string Ulice, Obec, PSC, Telefon, Fax;
  std::string HASH;
};

struct TPayment {
  std::int64_t Id = 0;
  std::string HASH;
  LocalDateTime Datum;  // date part only
  LocalDateTime Cas;    // time part only
  std::int32_t Suma = 0;
  std::string C_Konta;  // the merchant's account number, empty until it is filled in
};

// Why a debit, reversal or credit was not applied: a kind and its values, for the roles to put
// in words. Nothing of the database engine's own reports travels with it.
enum class TRefusalKind {
  None,
  NoAccount,          // no customer (merchant) has the account number
  LowBalance,         // the balance is not strictly greater than the debit
  OutOfRange,         // the new balance would leave the 32-bit range
  BalanceNotANumber,  // the stored balance is no whole number of the 32-bit range
  AlreadyReversed,    // the debit is reversed already
  PendingEdit,        // the operator's record in editing could not be saved first
  TableError,         // a table operation failed; nothing changed
  Unreachable,        // the database server was not reached or the connection broke on the way,
                      // or the disk refused to sync a debit's balance: whether the change was
                      // made (or lasts) is not known (a repeat of its packet finds out from the
                      // bank's memory)
  RecordTakenBack,    // the payment record could not be written, so the balance was put back
  RecordLater,        // neither the payment record nor the balance put back could be written:
                      // the balance stays changed and the record is written at the next debit
                      // or start
};

// The change that was refused.
enum class TTransferKind { Debit, Reversal, Credit };

struct TRefusal {
  TRefusalKind Kind = TRefusalKind::None;
  TTransferKind Transfer = TTransferKind::Debit;
  std::string Account;      // code page 1250
  std::int64_t Amount = 0;  // the amount moved (positive for a debit, a reversal and a credit)
  std::string File;         // the table file, for the table errors
};

enum class TDebitStatus {
  Applied,     // balance decreased and the payment record added, together
  LowBalance,  // the balance is not strictly greater than the debit: nothing changed
  // Impossible, nothing changed:
  NoCustomer,       // no customer has that account number
  OutOfRange,       // the new balance would leave the 32-bit range
  AlreadyReversed,  // a reversal of a debit reversed already
  TableError,       // a table operation failed (Reason says which)
};

struct TDebitResult {
  TDebitStatus Status = TDebitStatus::TableError;
  std::int64_t PaymentId = 0;  // the new payment record when Applied, else 0
  std::int32_t Balance = 0;    // the balance after an Applied debit, else the balance found
  TRefusal Reason;             // Kind None when Applied
  bool Impossible() const {
    return Status != TDebitStatus::Applied && Status != TDebitStatus::LowBalance;
  }
};

enum class TCreditStatus {
  Applied,
  NoMerchant,  // no merchant has that account number: nothing changed
  OutOfRange,  // the new balance would leave the 32-bit range: nothing changed
  TableError,
};

struct TCreditResult {
  TCreditStatus Status = TCreditStatus::TableError;
  std::int32_t Balance = 0;  // the balance after an Applied credit, else the balance found
  TRefusal Reason;
};

class TAccountStore {
 public:
  virtual ~TAccountStore() = default;

  // Customers and merchants: the first in table order whose HASH, or C_Konta, equals the text.
  virtual std::optional<TCustomer> FindCustomerByHash(const std::string& hash) = 0;
  virtual std::optional<TCustomer> FindCustomerByAccount(const std::string& accountNumber) = 0;
  virtual std::optional<TMerchant> FindMerchantByHash(const std::string& hash) = 0;
  virtual std::optional<TMerchant> FindMerchantByAccount(const std::string& accountNumber) = 0;

  // The Issuer's debit: the first customer whose C_Konta equals AccountNumber; when its balance
  // is strictly greater than Debit, the balance decreases by Debit and a payment record is added
  // with CustomerHash, the date and time of When and Suma = Debit, in one transaction. With
  // Memo, the Issuer's memory of the packet commits with the balance.
  virtual TDebitResult Debit(const std::string& accountNumber, std::int64_t debit,
                             std::string_view customerHash, const LocalDateTime& when,
                             const TTransferMemo* memo = nullptr) = 0;
  // Undoes Applied: its amount back on its account with a payment record of the negative
  // amount, the debit marked reversed and Memo's packet remembered, all with the balance. A
  // debit reversed already is refused (AlreadyReversed).
  virtual TDebitResult Reverse(const TAppliedDebit& applied, const TTransferMemo& memo,
                               const LocalDateTime& when) = 0;
  // The Acquirer's credit: the first merchant whose C_Konta equals AccountNumber gets Amount
  // added to its balance (no limit but the 32-bit range), in one transaction; with Memo, the
  // Acquirer's memory of the packet commits with it.
  virtual TCreditResult Credit(const std::string& accountNumber, std::int64_t amount,
                               const TTransferMemo* memo = nullptr) = 0;

  // Payments: those whose HASH equals the text, in table order.
  virtual std::vector<TPayment> PaymentsByHash(const std::string& hash) = 0;
  // Fills in the merchant's account number of the payment record Id; false when there is none.
  virtual bool SetPaymentMerchantAccount(std::int64_t paymentId,
                                         const std::string& merchantAccount) = 0;

  // What the Issuer and the Acquirer remember (records/bank_memory_store.h): the packets each
  // applied, the Issuer's debits and the Acquirer's lookups. What a Debit, Reverse or Credit with
  // a Memo remembers is there once the change is.
  virtual TBankMemoryStore& IssuerMemory() = 0;
  virtual TBankMemoryStore& AcquirerMemory() = 0;
};

}  // namespace ostrel
