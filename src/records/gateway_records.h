#pragma once
// What the Payment gateway keeps, apart from the engine that keeps it: the purchase journal,
// the single-use digests of the sealed sections and amount packets whose debit went, and the
// gateway's rotating peer key pairs. TGatewayStore (records/gateway_store.h) keeps them in the
// gateway's SQLite file beside the tables, TPgGatewayStore (records/pg_gateway_store.h) on a
// PostgreSQL server that several gateway instances may share; both answer alike.
//
// Digests are as SingleUseDigest gives them; texts are the roles' bytes (code page 1250); times
// are milliseconds since 1970 by the wall clock. A table operation that fails throws
// ERecordsError.
//
// Threads: one thread at a time per store (the engine thread).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/secret.h"
#include "records/table_totals.h"

namespace ostrel {

// What a single-use digest was taken of.
enum class TSingleUse { CustomerSection = 1, AmountPacket = 2 };

// A single-use digest to record: what it was taken of, the digest as SingleUseDigest gives
// it, and the peer key pair the packet or section was opened under.
struct TSingleUseMark {
  TSingleUse Kind = TSingleUse::AmountPacket;
  std::string Digest;
  std::int64_t KeyId = 0;
};

// A purchase as the journal keeps it. The keys and HASH codes are kept only while the purchase
// is not settled; they are Secrets, scrubbed whenever a purchase is destroyed or assigned over.
struct TJournalPurchase {
  std::int64_t Id = 0;
  int Stage = 0;
  std::int64_t Amount = 0;
  int Debit = 0;  // the debit's outcome
  int Steps = 0;  // the steps taken, one bit each
  std::string MerchantAccount;
  Secret CustomerHash, MerchantHash;
  Secret IssuerSessionKey, AcquirerSessionKey;
  std::string IssuerPublicKey, AcquirerPublicKey;
  std::int64_t OpenedAt = 0, DebitSentAt = 0, UpdatedAt = 0;
  std::string Outcome;
  // Scrubs and empties the session keys (the purchase goes on without them).
  void Wipe();
};

// A key pair of the gateway's for its wallets and shops.
struct TPeerKeyPair {
  std::int64_t Id = 0;
  std::string PublicKey;
  Secret PrivateKey;
  std::int64_t MadeAt = 0;  // ms since 1970
};

class TGatewayRecords {
 public:
  virtual ~TGatewayRecords() = default;

  // Whether the digest is recorded.
  virtual bool WasUsed(const std::string& digest) = 0;
  // Records a digest (one already there is no error), with the commit that need not wait for
  // the disk. KeyId names the gateway's peer key the packet or section was opened under: once
  // that key is gone nothing sealed for it can be opened again, and its digests may go with
  // it. (The gateway records its digests with SavePurchaseTaking; this one alone is for the
  // tools and the tests.)
  virtual void MarkUsed(TSingleUse kind, const std::string& digest, std::int64_t key_id = 0) = 0;
  // How many digests belong to peer key KeyId (an index reads it).
  virtual std::size_t SingleUseOf(std::int64_t key_id) = 0;
  // Whether any digest of the peer keys before FirstKept is left.
  virtual bool AnySingleUseBefore(std::int64_t first_kept) = 0;
  // Drops at most Most digests of the peer keys before FirstKept; how many went.
  virtual std::size_t DropSingleUseBefore(std::int64_t first_kept, std::size_t most) = 0;

  // The gateway's peer key pairs (announced to wallets and shops and rotated), newest first.
  virtual std::vector<TPeerKeyPair> PeerKeys() = 0;
  // Keeps a new pair, durably; its id is returned, greater than every earlier one's.
  virtual std::int64_t SavePeerKey(const std::string& public_key, const Secret& private_key,
                                   std::int64_t made_at_ms) = 0;
  virtual void DropPeerKey(std::int64_t id) = 0;

  // Records Purchase: a new row when its Id is 0 (the new id is returned), else its row.
  // With Secrets false the keys and HASH codes are blanked (a settled purchase). Durable: the
  // commit waits for the disk (a stage that money moves on); otherwise it survives a crash of
  // the process, and a power failure once any later durable commit is made.
  virtual std::int64_t SavePurchase(const TJournalPurchase& purchase, bool secrets = true,
                                    bool durable = true) = 0;
  // Records Purchase as a durable SavePurchase does, and Digests with it, in one transaction:
  // when any of them is recorded already (another purchase took it first), nothing is written
  // and 0 is returned; else the purchase's id.
  virtual std::int64_t SavePurchaseTaking(const TJournalPurchase& purchase, bool secrets,
                                          const std::vector<TSingleUseMark>& digests) = 0;
  // The journal, oldest first; only the purchases not settled when Open; at most Limit.
  virtual std::vector<TJournalPurchase> Purchases(bool open_only, std::size_t limit = SIZE_MAX) = 0;
  // The purchases not settled that the gateway instance Instance wrote, oldest first, at most
  // Limit: what that instance settles when it starts again.
  virtual std::vector<TJournalPurchase> OpenPurchasesOf(const std::string& instance,
                                                        std::size_t limit = SIZE_MAX) = 0;
  // Drops the settled purchases last changed before UnixMs (the listing's history), at most
  // Most of them; how many went. Those not settled stay, whatever their age.
  virtual std::size_t DropSettledBefore(std::int64_t unix_ms, std::size_t most = SIZE_MAX) = 0;
  // The journal's figures for the status, in the order of PurchaseTotalsDef's columns (Rows,
  // Open, Held), read from kept counts, not from the rows.
  virtual TTotals JournalTotals() = 0;

  // How many commits were made, by whether they waited for the disk. Any thread may read them.
  virtual long DurableCommits() const = 0;
  virtual long QuickCommits() const = 0;

  // While running: settled purchases older than KeepDays leave a small batch a call (no call
  // holds the engine long), once an hour, and at once again while a batch was full. Errors
  // are left for the next time. KeepDays 0 keeps them all.
  void DropSettledWhenDue(int keep_days);
  static constexpr std::size_t kDropBatch = 256;

 protected:
  // Whether the store may change nothing (a listing).
  virtual bool ReadsOnly() const { return false; }

 private:
  std::chrono::steady_clock::time_point last_drop_{};
  bool drop_left_some_ = false;
};

}  // namespace ostrel
