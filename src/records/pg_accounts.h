#pragma once
// The money operations of the accounts (records/account_store.h) on a PostgreSQL server: the
// customers (zakaznik), the merchants (obchod) and the payment records (platbyz), with the columns
// of the SQLite tables (records/accounts.h) and `rowid`, the record's place in the table's order.
// The tables are those of the versioned schema (records/pg_schema.h): made in an empty database,
// and a database of another version is refused.
//
// Texts are kept as bytea: the code page 1250 bytes exactly as they came, compared byte for byte,
// whatever the database's encoding and collation (a text column would pass every byte through the
// server's conversion, which refuses the five bytes code page 1250 leaves unassigned and NUL).
// Balances and amounts are bigint, held to the 32-bit range the records and the protocol use.
//
// A debit is one conditional UPDATE of the balance (the balance greater than the debit, the result
// in range) and the INSERT of its payment record, in one READ COMMITTED transaction. READ COMMITTED
// suffices: the UPDATE's condition is tested again on the row's newest version once a concurrent
// change of it has committed, so two debits of one customer take their turns on the row and the
// second sees what the first left; SERIALIZABLE would make one of them fail and start again
// instead. A transaction the server still rolls back (serialization failure, deadlock) is run
// again, up to kAttempts times, and then refused as a TableError.
//
// The banks' memories (records/pg_bank_memory.h) are on the same connection, and what a change
// leaves in them is written in the change's transaction: a debit with a Memo keeps its packet and
// the applied debit (its session key sealed with the data folder's key, records/column_seal.h),
// a reversal finds its debit through the memory and marks it reversed, once (a second reversal is
// refused as AlreadyReversed, also one under way on another connection at the same time), and a
// credit with a Memo keeps its packet. A packet applied already is refused by its digest's key as
// a TableError and changes nothing, whichever connection applied it first.
//
// A refusal's File is the table's name. A failure of the connection (Unreachable) is refused as a
// TableError too; a commit that was on its way when the connection broke may have taken effect.
//
// Threads: one thread at a time per store; each store has a connection of its own.
#include <memory>
#include <string>
#include <vector>

#include "platform/pg_session.h"
#include "records/account_store.h"
#include "records/column_seal.h"
#include "records/pg_bank_memory.h"

namespace ostrel {

// Payment records from rows of rowid, HASH, Datum and Cas as texts (YYYY-MM-DD, HH24:MI:SS),
// Suma and C_Konta, in that order.
std::vector<TPayment> PgPaymentRows(const TPgRows& rows);

class TPgAccounts : public TAccountStore {
 public:
  static constexpr int kAttempts = 5;

  // Reads the key of DataFolder's kSealKeyFile (made when missing), connects with
  // ConnectionString (platform/pg_session.h), makes the schema in an empty database
  // (OpenPgSchema) and drops what the memories hold older than MemoryDays (0 keeps everything).
  // Throws ERecordsError with the server's message (or the key file's) when it cannot.
  TPgAccounts(const std::string& connectionString, const std::string& dataFolder, int memoryDays = 0);
  TPgAccounts(const TPgAccounts&) = delete;
  TPgAccounts& operator=(const TPgAccounts&) = delete;
  ~TPgAccounts() override;

  std::optional<TCustomer> FindCustomerByHash(const std::string& hash) override;
  std::optional<TCustomer> FindCustomerByAccount(const std::string& accountNumber) override;
  std::optional<TMerchant> FindMerchantByHash(const std::string& hash) override;
  std::optional<TMerchant> FindMerchantByAccount(const std::string& accountNumber) override;

  TDebitResult Debit(const std::string& accountNumber, std::int64_t debit,
                     std::string_view customerHash, const LocalDateTime& when,
                     const TTransferMemo* memo = nullptr) override;
  TDebitResult Reverse(const TAppliedDebit& applied, const TTransferMemo& memo,
                       const LocalDateTime& when) override;
  TCreditResult Credit(const std::string& accountNumber, std::int64_t amount,
                       const TTransferMemo* memo = nullptr) override;

  std::vector<TPayment> PaymentsByHash(const std::string& hash) override;
  bool SetPaymentMerchantAccount(std::int64_t paymentId,
                                 const std::string& merchantAccount) override;

  TPgBankMemory& IssuerMemory() override { return *issuer_memory_; }
  TPgBankMemory& AcquirerMemory() override { return *acquirer_memory_; }

  TPgConnection& Connection() { return db_; }

 private:
  TDebitResult Transfer(const std::string& accountNumber, std::int64_t debit,
                        std::string_view customerHash, const LocalDateTime& when,
                        const TTransferMemo* memo, const TAppliedDebit* reverses);

  TColumnSeal seal_;
  TPgConnection db_;
  std::unique_ptr<TPgBankMemory> issuer_memory_;
  std::unique_ptr<TPgBankMemory> acquirer_memory_;
};

}  // namespace ostrel
