#pragma once
// The customer, merchant and payment tables and the operations the Issuer and the Acquirer
// perform on them. Every text handed in or out is code page 1250 bytes (the tables keep UTF-8);
// a text that code page 1250 cannot hold is refused with EConvertError, never replaced.
//
// Lookups are exact: the same bytes, case included, and no character of a value has any special
// meaning. Where several records match, the first in the table's order (the order in which they
// were added) is the one found. `C_Konta` is unique within the customers and within the
// merchants; equal HASH codes are allowed.
//
// The debit and its payment record are one change: after a failure or a crash at any point
// either both are in the tables or neither is. Each credit is one transaction as well.
//
// A table operation that fails throws ERecordsError (records/records_error.h) with the database
// layer's message; the debit and the credit report theirs as a refusal instead.
//
// Threads: one thread at a time (the engine thread in the server); the window reaches the tables
// only through the engine.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db_datetime.h"
#include "platform/db_session.h"
#include "platform/db_table.h"
#include "records/account_store.h"
#include "records/bank_memory.h"
#include "records/records_error.h"

namespace ostrel {

inline constexpr char kSessionName[] = "Pokus";
inline constexpr char kAliasName[] = "TEMPDIPLOM";
inline constexpr char kAliasDriver[] = "PARADOX";
inline constexpr char kCustomerTableFile[] = "zakaznik.db";
inline constexpr char kMerchantTableFile[] = "obchod.DB";
inline constexpr char kPaymentTableFile[] = "platbyz.db";

// The fields of each table, in the order of their files; the customers' and the merchants'
// made from records/account_fields.h.
const TTableDef& CustomerTableDef();
const TTableDef& MerchantTableDef();
const TTableDef& PaymentTableDef();

// A field of a customer or merchant by its name (records/account_fields.h): a text in code
// page 1250, Konto as its field's text (empty when never set). Throws for a name the record
// has no field of.
std::string FieldText(const TCustomer& c, const std::string& field);
std::string FieldText(const TMerchant& m, const std::string& field);

class TAccounts : public TAccountStore {
 public:
  // Opens the three tables of the alias's folder (customers, merchants, payments, in that
  // order), creating the ones that do not exist yet, and completes a debit that a crash cut
  // short. The banks' memories (records/bank_memory.h) live in the customers' and the
  // merchants' files and keep MemoryDays (0: everything). Throws ERecordsError naming the
  // file when a file cannot be used. On a session that reads alone, only the three tables are
  // opened, for listing: nothing is made, recovered or remembered.
  TAccounts(TSession& session, const std::string& alias, int memoryDays = 0);
  TAccounts(const TAccounts&) = delete;
  TAccounts& operator=(const TAccounts&) = delete;
  ~TAccounts() override;

  // The tables themselves, for the grids and the record editors (Table1, Table2, Table3).
  TTable& Customers() { return customers_; }
  TTable& Merchants() { return merchants_; }
  TTable& Payments() { return payments_; }

  // Customers: the first in table order whose HASH, or C_Konta, equals the text.
  std::optional<TCustomer> FindCustomerByHash(const std::string& hash) override;
  std::optional<TCustomer> FindCustomerByAccount(const std::string& accountNumber) override;

  // The Issuer's debit: the first customer whose C_Konta equals AccountNumber; when its balance
  // is strictly greater than Debit, the balance decreases by Debit and a payment record is added
  // with CustomerHash, the date and time of When and Suma = Debit, in one transaction. With
  // Memo, the Issuer's memory of the debit and of its packet commit with the balance.
  TDebitResult Debit(const std::string& accountNumber, std::int64_t debit, std::string_view customerHash,
                     const LocalDateTime& when, const TTransferMemo* memo = nullptr) override;
  // Undoes Applied: its amount back on its account with a payment record of the negative
  // amount, the debit marked reversed and Memo's packet remembered, all with the balance. A
  // debit reversed already is refused (AlreadyReversed).
  TDebitResult Reverse(const TAppliedDebit& applied, const TTransferMemo& memo, const LocalDateTime& when) override;

  // Payments: those whose HASH equals the text, in table order.
  std::vector<TPayment> PaymentsByHash(const std::string& hash) override;
  // The first payment record with that HASH, date (date part of Date) and time (time part);
  // none when Date names no day (unset: no debit was made yet).
  std::optional<TPayment> FindPayment(const std::string& hash, const LocalDateTime& date, const LocalDateTime& time);
  // Fills in the merchant's account number of the payment record Id; false when there is none.
  bool SetPaymentMerchantAccount(std::int64_t paymentId, const std::string& merchantAccount) override;

  // Merchants: the first in table order whose HASH, or C_Konta, equals the text.
  std::optional<TMerchant> FindMerchantByHash(const std::string& hash) override;
  std::optional<TMerchant> FindMerchantByAccount(const std::string& accountNumber) override;

  // The Acquirer's credit: the first merchant whose C_Konta equals AccountNumber gets Amount
  // added to its balance (no limit but the 32-bit range), in one transaction; with Memo, the
  // Acquirer's memory of the packet commits with it.
  TCreditResult Credit(const std::string& accountNumber, std::int64_t amount, const TTransferMemo* memo = nullptr) override;

  // What the Issuer (customers' file) and the Acquirer (merchants' file) remember.
  TBankMemory& IssuerMemory() override { return *issuer_memory_; }
  TBankMemory& AcquirerMemory() override { return *acquirer_memory_; }

  // Every record of a table, in table order (for listings).
  std::vector<TCustomer> AllCustomers();
  std::vector<TMerchant> AllMerchants();
  std::vector<TPayment> AllPayments();
  // The last Count payment records, in table order (the newest last), without reading the others.
  std::vector<TPayment> LastPayments(std::size_t count);

 private:
  void RecoverDebits();
  TDebitResult Transfer(const std::string& accountNumber, std::int64_t debit, std::string_view customerHash,
                        const LocalDateTime& when, const TTransferMemo* memo, const TAppliedDebit* reverses);

  TTable customers_;
  TTable merchants_;
  TTable payments_;
  // The payment records written since this run began whose notes stay until they are lasting,
  // with the commit each waits for (TDbFile::CommitMark).
  std::unordered_map<std::int64_t, std::uint64_t> records_on_the_way_;
  TTable pending_;  // debits whose payment record may not be written yet (in the customers' file)
  std::unique_ptr<TBankMemory> issuer_memory_;
  std::unique_ptr<TBankMemory> acquirer_memory_;
};

}  // namespace ostrel
