#pragma once
// The Payment gateway's own file ("brana.db" beside the tables): what the gateway must still
// know after a restart. The purchase journal: every purchase with its stage, committed before
// the datagrams that depend on it are sent, so one that a crash cut short can be finished.
// And the digests of every customer's sealed section and every amount packet (3) of a
// purchase whose debit went. Sealing is deterministic, so a recorded purchase would otherwise
// open again, byte for byte, and move money a second time. A purchase's digests are written in
// the one durable commit that records its debit, after a look in the same transaction that no
// other purchase's debit took them first; nothing is kept of a purchase that ended before its
// debit (it moved no money), so key exchanges and amounts that never reach a bank leave no
// row. Digests go with the peer key pair they were opened under (SingleUseOf, DropSingleUseBefore).
// The file keeps the first 16 bytes of each SHA-1 digest as a BLOB; the rows of an earlier
// version (40 hex digits, with a time of use) are turned into that form when the file opens.
//
// A table operation that fails throws ERecordsError.
//
// Threads: the engine thread only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.h"
#include "platform/db_file.h"
#include "platform/db_session.h"
#include "records/records_error.h"

namespace ostrel {

inline constexpr char kGatewayFile[] = "brana.db";

// What a single-use digest was taken of.
enum class TSingleUse { CustomerSection = 1, AmountPacket = 2 };

// A single-use digest to record: what it was taken of, the digest as SingleUseDigest gives
// it, and the peer key pair the packet or section was opened under.
struct TSingleUseMark {
  TSingleUse Kind = TSingleUse::AmountPacket;
  std::string Digest;
  std::int64_t KeyId = 0;
};

// A purchase as the journal keeps it. Texts are the roles' bytes (code page 1250); times are
// milliseconds since 1970 by the wall clock. The keys and HASH codes are kept only while the
// purchase is not settled; they are Secrets, scrubbed whenever a purchase is destroyed or
// assigned over.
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

// A key pair of the gateway's for its wallets and shops, as the file keeps it.
struct TPeerKeyPair {
  std::int64_t Id = 0;
  std::string PublicKey;
  Secret PrivateKey;
  std::int64_t MadeAt = 0;  // ms since 1970
};

class TGatewayStore {
 public:
  // Opens (or creates, for the owner only) the gateway's file in the alias's folder; on a
  // session that reads alone, opens it for listing the purchases and makes nothing.
  TGatewayStore(TSession& session, const std::string& alias);
  TGatewayStore(const TGatewayStore&) = delete;
  TGatewayStore& operator=(const TGatewayStore&) = delete;

  // Digests as SingleUseDigest gives them.
  bool WasUsed(const std::string& digest);
  // A digest already there is no error. It survives a crash of the process at once, and a
  // power failure with the next durable commit. KeyId names the gateway's peer key the packet
  // or section was opened under: once that key is gone nothing sealed for it can be opened
  // again, and its digests may go with it. (The gateway records its digests with
  // SavePurchaseTaking; this one alone is for the tools and the tests.)
  void MarkUsed(TSingleUse kind, const std::string& digest, std::int64_t key_id = 0);
  // How many digests belong to peer key KeyId (an index reads it).
  std::size_t SingleUseOf(std::int64_t key_id);
  // Whether any digest of the peer keys before FirstKept is left.
  bool AnySingleUseBefore(std::int64_t first_kept);
  // Drops at most Most digests of the peer keys before FirstKept; how many went.
  std::size_t DropSingleUseBefore(std::int64_t first_kept, std::size_t most);

  // The gateway's peer key pairs (announced to wallets and shops and rotated), newest first.
  std::vector<TPeerKeyPair> PeerKeys();
  // Keeps a new pair; its id is returned, greater than every earlier one's.
  std::int64_t SavePeerKey(const std::string& public_key, const Secret& private_key, std::int64_t made_at_ms);
  void DropPeerKey(std::int64_t id);

  // Records Purchase: a new row when its Id is 0 (the new id is returned), else its row.
  // With Secrets false the keys and HASH codes are blanked (a settled purchase). Durable: the
  // commit waits for the disk (a stage that money moves on); otherwise it survives a crash of
  // the process, and a power failure once any later durable commit is made.
  std::int64_t SavePurchase(const TJournalPurchase& purchase, bool secrets = true,
                            bool durable = true);
  // Records Purchase as a durable SavePurchase does, and Digests with it, in one transaction
  // that first looks for each of them: when any is recorded already (another purchase took it
  // first), nothing is written and 0 is returned; else the purchase's id.
  std::int64_t SavePurchaseTaking(const TJournalPurchase& purchase, bool secrets,
                                  const std::vector<TSingleUseMark>& digests);
  // The journal, oldest first; only the purchases not settled when Open; at most Limit.
  std::vector<TJournalPurchase> Purchases(bool open_only, std::size_t limit = SIZE_MAX);
  // Drops the settled purchases last changed before UnixMs (the listing's history), at most
  // Most of them; how many went. Those not settled stay, whatever their age.
  std::size_t DropSettledBefore(std::int64_t unix_ms, std::size_t most = SIZE_MAX);
  // While running: settled purchases older than KeepDays leave a small batch a call (no call
  // holds the engine long), once an hour, and at once again while a batch was full. Errors
  // are left for the next time. KeepDays 0 keeps them all.
  void DropSettledWhenDue(int keep_days);
  static constexpr std::size_t kDropBatch = 256;

  TDbFile& File() { return *file_; }

  // How many commits were made, by whether they waited for the disk. Any thread may read them.
  long DurableCommits() const { return durable_commits_.load(std::memory_order_relaxed); }
  long QuickCommits() const { return quick_commits_.load(std::memory_order_relaxed); }

 private:
  void Run(TDbQuery& q, bool durable);
  // The row's INSERT or UPDATE, run inside whatever transaction is open; the row's id.
  std::int64_t WritePurchase(const TJournalPurchase& purchase, bool secrets);
  // Turns a single-use table of an earlier version into the present one.
  void UpgradeSingleUse();

  std::shared_ptr<TDbFile> file_;
  std::atomic<long> durable_commits_{0}, quick_commits_{0};
  std::chrono::steady_clock::time_point last_drop_{};
  bool drop_left_some_ = false;
};

// The digest by which a packet or section is known again: SHA-1, 40 upper-case hex digits.
std::string SingleUseDigest(std::string_view bytes);

// How many bytes of a digest the gateway's single-use table keeps (of SHA-1's 20): a
// collision among the two million rows the table holds at most is as likely as none at all
// (about 2^-87), and a packet made to share a recorded one's 128 bits is out of reach.
inline constexpr std::size_t kSingleUseBytes = 16;
// What the file keeps of Digest (as SingleUseDigest gives it, or as an earlier version kept
// it): its first kSingleUseBytes bytes. Anything that is not such a digest is kept as it is.
std::string SingleUseBytes(std::string_view digest);

}  // namespace ostrel
