#pragma once
// What the Payment gateway keeps (records/gateway_records.h) on a PostgreSQL server, which
// several gateway instances may share: the tables of the gateway's SQLite file (ostrel_purchase,
// ostrel_single_use, ostrel_peer_key) of the versioned schema (records/pg_schema.h), with bytea for
// every text (the bytes exactly as they came, as records/pg_accounts.h keeps them) and bigint for
// numbers.
//
// Each journal row carries the instance that wrote it (a text given at construction); a row is
// changed only by its own instance, and OpenPurchasesOf lists one instance's open purchases, so
// an instance that starts again settles its own and not those another instance is working on.
// The other reads, the digests, the peer key pairs and the pruning are the database's, shared.
//
// A purchase's digests are taken with an INSERT ... ON CONFLICT DO NOTHING each, on the
// digest's primary key, in the one transaction that writes its journal row: when any of them
// inserts nothing, the transaction is rolled back and nothing is written. Two instances that
// take the same digest at once meet on that key's index entry: the second waits for the
// first's commit and then inserts nothing (or, when the first rolled back, takes it). The
// digests go in in their bytes' order, so takes that share several lock them in one order.
//
// The connection's commits do not wait for the disk (synchronous_commit off for the session:
// one round trip for a quick change, lost only with the server's power until any later durable
// commit); a durable one is a transaction that sets the server's own setting back for itself.
//
// The journal's secrets (the HASH codes and session keys of a purchase not settled) are sealed
// too, each bound to its column (SealJournalSecret), so that an instance taking over another's
// purchases opens them; a settled purchase's are empty. The private keys of the peer key pairs
// are sealed (records/column_seal.h), bound to their public keys, under the seal given at
// construction, which every instance sharing the database
// must have (the same pg-seal.key); the database keeps the seal key's fingerprint, and a store
// with another key is refused when it is made, before it reads or writes a key.
//
// The journal's status figures are kept per instance in ostrel_purchase_totals by triggers on
// the journal (inserts, deletes, and the updates that settle a purchase or change whether it is
// held), so JournalTotals reads a row per instance, not the journal; each instance's writes
// touch its own row of them. Pruning deletes in transactions of at most kDropChunk rows,
// passing over rows another connection holds.
//
// An instance runs once: HoldInstance takes a session-level advisory lock on the instance's name
// on the store's connection, which a second store with the same name on the same database is
// refused, until the first one's connection ends (its process too, however it ends). A
// connection made again after a break takes the lock again before anything else (and fails
// while another holder has it). TakeOver makes another instance's open purchases this one's,
// under that instance's lock, so one that still runs keeps its own.
//
// Threads: one thread at a time per store; each store has a connection of its own.
#include <atomic>
#include <string>
#include <string_view>

#include "platform/pg_session.h"
#include "records/column_seal.h"
#include "records/gateway_records.h"

namespace ostrel {

// A journal row's secret (CustomerHash, MerchantHash, IssuerSessionKey, AcquirerSessionKey) as
// the store keeps it: sealed, bound to the column's name; an empty one stays empty.
std::string SealJournalSecret(const TColumnSeal& seal, std::string_view column,
                              std::string_view secret);

class TPgGatewayStore : public TGatewayRecords {
 public:
  static constexpr int kAttempts = 5;
  static constexpr std::size_t kDropChunk = 1000;

  // Connects with ConnectionString (platform/pg_session.h), makes the schema in an empty
  // database (OpenPgSchema), makes the journal's figure triggers again when they went, and
  // checks Seal (records/column_seal.h) against the one the database's keys are sealed with.
  // Instance names this gateway instance (not empty). Throws ERecordsError.
  TPgGatewayStore(const std::string& connectionString, const std::string& instance,
                  const TColumnSeal& seal);

  const std::string& Instance() const { return instance_; }

  // Takes the instance's lock on the database and holds it while the store lives. Throws
  // ERecordsError naming the instance when another store holds it.
  void HoldInstance();
  // Makes the open purchases of instance Other this instance's (so OpenPurchasesOf(Instance())
  // lists them); how many. Throws ERecordsError when Other is this instance or runs now (holds
  // its lock).
  std::size_t TakeOver(const std::string& other);

  bool WasUsed(const std::string& digest) override;
  void MarkUsed(TSingleUse kind, const std::string& digest, std::int64_t key_id = 0) override;
  std::size_t SingleUseOf(std::int64_t key_id) override;
  bool AnySingleUseBefore(std::int64_t first_kept) override;
  std::size_t DropSingleUseBefore(std::int64_t first_kept, std::size_t most) override;

  std::vector<TPeerKeyPair> PeerKeys() override;
  std::int64_t SavePeerKey(const std::string& public_key, const Secret& private_key,
                           std::int64_t made_at_ms) override;
  void DropPeerKey(std::int64_t id) override;

  // A purchase of another instance (or none) under Id is not changed: ERecordsError.
  std::int64_t SavePurchase(const TJournalPurchase& purchase, bool secrets = true,
                            bool durable = true) override;
  std::int64_t SavePurchaseTaking(const TJournalPurchase& purchase, bool secrets,
                                  const std::vector<TSingleUseMark>& digests) override;
  // Every instance's purchases.
  std::vector<TJournalPurchase> Purchases(bool open_only, std::size_t limit = SIZE_MAX) override;
  std::vector<TJournalPurchase> OpenPurchasesOf(const std::string& instance,
                                                std::size_t limit = SIZE_MAX) override;
  std::size_t DropSettledBefore(std::int64_t unix_ms, std::size_t most = SIZE_MAX) override;
  TTotals JournalTotals() override;

  long DurableCommits() const override { return durable_commits_.load(std::memory_order_relaxed); }
  long QuickCommits() const override { return quick_commits_.load(std::memory_order_relaxed); }

  TPgConnection& Connection() { return db_; }

 private:
  void MakeSchema();
  // Takes Name's instance lock on the connection, waiting a few seconds for a holder that is
  // going: whether it was taken.
  bool TryInstanceLock(const std::string& name);
  std::int64_t WritePurchase(const TJournalPurchase& purchase, bool secrets);
  std::vector<TJournalPurchase> ReadPurchases(TPgRows rows);
  // Sql (a DELETE of at most $2 rows before $1) run as quick changes until Most rows went or a
  // run deleted fewer than it might: the rows deleted.
  std::size_t DropInChunks(const char* sql, std::int64_t before, std::size_t most);
  void Counted(bool durable) {
    (durable ? durable_commits_ : quick_commits_).fetch_add(1, std::memory_order_relaxed);
  }

  TPgConnection db_;
  std::string instance_;
  TColumnSeal seal_;
  bool holds_instance_ = false;
  std::atomic<long> durable_commits_{0}, quick_commits_{0};
};

}  // namespace ostrel
