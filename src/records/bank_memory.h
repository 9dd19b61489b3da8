#pragma once
// What a bank must still know after a restart, kept in the file of its own accounts so that
// it commits in the transaction of the balance change it belongs to: the money packets (8) it
// applied, so a repeat changes nothing, and (the Issuer) the debits it applied, so a reversal
// finds and undoes its debit exactly once.
//
// Rows are dropped by age ("MemoryDays"), never by count. The debits hold the session key a
// reversal is opened under, a secret at rest: the file is the owner's only, rows that go are
// overwritten (secure_delete) and the log is emptied after them. Packets and keys are
// otherwise known by their SHA-1 digests.
//
// What the roles ask of it is records/bank_memory_store.h, which TPgBankMemory
// (records/pg_bank_memory.h) answers alike on PostgreSQL.
//
// A table operation that fails throws ERecordsError.
//
// Threads: as the accounts (one thread at a time).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.h"
#include "platform/db_file.h"
#include "records/bank_memory_store.h"
#include "records/records_error.h"

namespace ostrel {

class TBankMemory : public TBankMemoryStore {
 public:
  // Creates the tables in File (the debits too when WithDebits) and drops what is older than
  // MemoryDays; 0 keeps everything (the command-line tools, which do not know the setting).
  TBankMemory(std::shared_ptr<TDbFile> file, bool withDebits, int memoryDays);
  TBankMemory(const TBankMemory&) = delete;
  TBankMemory& operator=(const TBankMemory&) = delete;

  // Whether Packet was applied under SessionKey.
  bool Applied(std::string_view sessionKey, const std::string& packet) override;
  // Whether Packet was applied under any key (a bank that lost the key in a restart).
  bool AppliedUnderAnyKey(const std::string& packet) override;

  // The newest debit applied under SessionKey.
  std::optional<TAppliedDebit> FindDebit(std::string_view sessionKey) override;
  // The debit under whose key Packet was applied (the debit's 8 or its reversal), when the key
  // is one of a debit still remembered.
  std::optional<TAppliedDebit> DebitOfPacket(const std::string& packet) override;
  // Every debit not reversed, newest first, but those under ExceptKey.
  std::vector<TAppliedDebit> DebitsNotReversed(std::string_view exceptKey) override;

  // The Acquirer's lookups (a file made without the debits keeps them): the one under
  // SessionKey, replacing an earlier one under the same key.
  void RecordLookup(std::string_view sessionKey, const std::string& account) override;
  std::optional<TMerchantLookup> FindLookup(std::string_view sessionKey) override;
  // The newest lookups (at most Limit) under whose key no transfer was applied yet, but the
  // one under ExceptKey: the keys a credit from before a restart may come under.
  std::vector<TMerchantLookup> LookupsNotCredited(std::string_view exceptKey, int limit) override;
  // The lookup under whose key Packet was applied.
  std::optional<TMerchantLookup> LookupOfPacket(const std::string& packet) override;

  // Inside the caller's transaction on the file; texts in code page 1250. PaymentId is the payment record the change
  // made, or 0.
  void RecordPacket(const TTransferMemo& memo, std::int64_t paymentId);
  void RecordDebit(const TTransferMemo& memo, const std::string& account, std::string_view hash,
                   std::int64_t debit, std::int64_t paymentId);
  // False when the debit is reversed already (or gone).
  bool MarkReversed(std::int64_t debitId, std::int64_t reversalPaymentId);
  // Takes back what Record* and MarkReversed wrote for a payment record that was never written.
  void ForgetPayment(std::int64_t paymentId) override;
  // A payment record written under another id than the one planned.
  void RenumberPayment(std::int64_t from, std::int64_t to);

  // Drops rows past the age bound, a small batch a call (so no call holds the engine long),
  // when the last look was an hour ago or more or the last batch left some; errors are left
  // for the next time.
  void DropOldWhenDue() override;
  // Drops them now, all of them.
  void DropOld() override;
  // Drops at most Most of each table's rows past the age bound; how many went.
  std::size_t DropOldBatch(std::size_t most) override;

  TDbFile& File() { return *file_; }

 private:
  std::shared_ptr<TDbFile> file_;
  bool with_debits_;
  int memory_days_;
  std::int64_t last_drop_ = 0;  // steady seconds of the last look
  bool drop_left_some_ = false;  // the last batch was full: more may be past the bound
};

}  // namespace ostrel
