#pragma once
// A bank's memory (records/bank_memory_store.h) in the PostgreSQL database of its accounts
// (records/pg_accounts.h), on the accounts' own connection, so that what a balance change must
// leave behind commits in the transaction of that change or not at all. Each bank has its own
// tables, as each has its own file on SQLite:
//
//   ostrel_issuer_transfer, ostrel_acquirer_transfer   the packets (8) applied, by SHA-1 digest
//                                                       (the primary key: a repeat is refused)
//   ostrel_issuer_debit                                 the Issuer's debits, newest by Id
//   ostrel_acquirer_lookup                              the Acquirer's lookups, one per key
//                                                       digest, newest by Seq
//
// Packets and keys are known by their SHA-1 digests (bytea, 20 bytes). The session key itself,
// which a reversal or an earlier credit is opened under, is sealed (records/column_seal.h) with
// the row's key digest bound to it: the server keeps no session key in the clear, in its rows,
// its log or the row versions a delete leaves behind. Accounts and HASH codes are bytea, as the
// accounts' tables keep them.
//
// Rows are dropped by age (MemoryDays) in bounded batches of their own transactions; a batch
// passes over rows another transaction holds (SKIP LOCKED), which the next batch takes.
//
// Failures of the reads and of the upkeep throw ERecordsError; the writes of a change (Record*,
// MarkReversed) run in the caller's transaction and throw the database layer's EDatabaseError,
// so the caller's transaction is run again on a Retry.
//
// Threads: as the connection (one thread at a time).
#include <cstdint>
#include <string>

#include "platform/pg_session.h"
#include "records/bank_memory_store.h"
#include "records/column_seal.h"

namespace ostrel {

class TPgBankMemory : public TBankMemoryStore {
 public:
  enum class TBank { Issuer, Acquirer };

  // The Issuer's memory keeps the debits, the Acquirer's the lookups. Drops what is older than
  // MemoryDays (0 keeps everything). Db and Seal outlive the memory.
  TPgBankMemory(TPgConnection& db, const TColumnSeal& seal, TBank bank, int memoryDays);
  TPgBankMemory(const TPgBankMemory&) = delete;
  TPgBankMemory& operator=(const TPgBankMemory&) = delete;

  bool Applied(std::string_view sessionKey, const std::string& packet) override;
  bool AppliedUnderAnyKey(const std::string& packet) override;

  std::optional<TAppliedDebit> FindDebit(std::string_view sessionKey) override;
  std::optional<TAppliedDebit> DebitOfPacket(const std::string& packet) override;
  std::vector<TAppliedDebit> DebitsNotReversed(std::string_view exceptKey) override;

  void RecordLookup(std::string_view sessionKey, const std::string& account) override;
  std::optional<TMerchantLookup> FindLookup(std::string_view sessionKey) override;
  std::vector<TMerchantLookup> LookupsNotCredited(std::string_view exceptKey, int limit) override;
  std::optional<TMerchantLookup> LookupOfPacket(const std::string& packet) override;

  // In a transaction of its own.
  void ForgetPayment(std::int64_t paymentId) override;

  void DropOldWhenDue() override;
  void DropOld() override;
  std::size_t DropOldBatch(std::size_t most) override;

  // Inside the caller's transaction on the connection. PaymentId is the payment record the
  // change made, or 0. RecordPacket fails (UniqueKey) for a packet applied already.
  void RecordPacket(const TTransferMemo& memo, std::int64_t paymentId);
  void RecordDebit(const TTransferMemo& memo, const std::string& account, std::string_view hash,
                   std::int64_t debit, std::int64_t paymentId);
  // False when the debit is reversed already (or gone). A concurrent reversal of the same debit
  // waits for the other's end and then finds it reversed.
  bool MarkReversed(std::int64_t debitId, std::int64_t reversalPaymentId);

 private:
  void NeedDebits() const;
  void NeedLookups() const;
  TAppliedDebit ReadDebit(const TPgRows& rows, int row) const;
  TMerchantLookup ReadLookup(const TPgRows& rows, int row) const;

  TPgConnection& db_;
  const TColumnSeal& seal_;
  TBank bank_;
  int memory_days_;
  std::string transfers_;  // the bank's table of packets
  std::int64_t last_drop_ = 0;   // steady seconds of the last look
  bool drop_left_some_ = false;  // the last batch was full: more may be past the bound
};

}  // namespace ostrel
