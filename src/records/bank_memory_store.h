#pragma once
// What the Issuer and the Acquirer ask of a bank's memory (records/bank_memory.h tells what it
// keeps and why), apart from the engine that keeps it: the money packets (8) applied, the
// Issuer's applied debits with the session keys a reversal opens under, the Acquirer's merchant
// lookups, and the dropping of what is older than MemoryDays in small batches.
//
// TBankMemory (records/bank_memory.h) keeps it in the SQLite file of the bank's own accounts,
// TPgBankMemory (records/pg_bank_memory.h) in the PostgreSQL database of TPgAccounts. The
// writes that belong to a balance change (the packet, the debit, its reversal) are not here:
// the accounts make them in the transaction of that change.
//
// Texts are code page 1250 bytes. A table operation that fails throws ERecordsError.
//
// Threads: as the accounts the memory belongs to (one thread at a time).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.h"

namespace ostrel {

// An 8 as it came, with the session key it was opened under.
struct TTransferMemo {
  std::string_view SessionKey;
  const std::string& Packet;
};

// A debit the Issuer applied.
struct TAppliedDebit {
  std::int64_t Id = 0;
  Secret SessionKey;    // the purchase's key
  std::string Account;  // code page 1250, as the accounts take it
  Secret Hash;
  std::int64_t Debit = 0;
  std::int64_t PaymentId = 0;
  bool Reversed = false;
};

// A merchant the Acquirer found for the gateway (4), under the session key that asked: the
// account the credit under that key goes to, after a restart too.
struct TMerchantLookup {
  Secret SessionKey;
  std::string Account;  // code page 1250
};

class TBankMemoryStore {
 public:
  virtual ~TBankMemoryStore() = default;

  // Whether Packet was applied under SessionKey.
  virtual bool Applied(std::string_view sessionKey, const std::string& packet) = 0;
  // Whether Packet was applied under any key (a bank that lost the key in a restart).
  virtual bool AppliedUnderAnyKey(const std::string& packet) = 0;

  // The Issuer's debits. The newest debit applied under SessionKey.
  virtual std::optional<TAppliedDebit> FindDebit(std::string_view sessionKey) = 0;
  // The debit under whose key Packet was applied (the debit's 8 or its reversal), when the key
  // is one of a debit still remembered.
  virtual std::optional<TAppliedDebit> DebitOfPacket(const std::string& packet) = 0;
  // Every debit not reversed, newest first, but those under ExceptKey.
  virtual std::vector<TAppliedDebit> DebitsNotReversed(std::string_view exceptKey) = 0;

  // The Acquirer's lookups: the one under SessionKey, replacing an earlier one under the same key.
  virtual void RecordLookup(std::string_view sessionKey, const std::string& account) = 0;
  virtual std::optional<TMerchantLookup> FindLookup(std::string_view sessionKey) = 0;
  // The newest lookups (at most Limit) under whose key no transfer was applied yet, but the
  // one under ExceptKey: the keys a credit from before a restart may come under.
  virtual std::vector<TMerchantLookup> LookupsNotCredited(std::string_view exceptKey, int limit) = 0;
  // The lookup under whose key Packet was applied.
  virtual std::optional<TMerchantLookup> LookupOfPacket(const std::string& packet) = 0;

  // Takes back what the accounts remembered of a change whose payment record PaymentId was
  // never written: its packet, its debit, the reversal it marked.
  virtual void ForgetPayment(std::int64_t paymentId) = 0;

  // Drops rows past the age bound, a small batch a call (so no call holds the engine long),
  // when the last look was an hour ago or more or the last batch left some; errors are left
  // for the next time.
  virtual void DropOldWhenDue() = 0;
  // Drops them now, all of them.
  virtual void DropOld() = 0;
  // Drops at most Most of each table's rows past the age bound; how many went.
  virtual std::size_t DropOldBatch(std::size_t most) = 0;
  static constexpr std::size_t kDropBatch = 64;
};

}  // namespace ostrel
