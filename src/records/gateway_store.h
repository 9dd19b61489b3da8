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
#include "records/gateway_records.h"
#include "records/records_error.h"

namespace ostrel {

inline constexpr char kGatewayFile[] = "brana.db";

class TGatewayStore : public TGatewayRecords {
 public:
  // Opens (or creates, for the owner only) the gateway's file in the alias's folder; on a
  // session that reads alone, opens it for listing the purchases and makes nothing.
  TGatewayStore(TSession& session, const std::string& alias);
  TGatewayStore(const TGatewayStore&) = delete;
  TGatewayStore& operator=(const TGatewayStore&) = delete;

  bool WasUsed(const std::string& digest) override;
  // A digest recorded survives a crash of the process at once, and a power failure with the
  // next durable commit.
  void MarkUsed(TSingleUse kind, const std::string& digest, std::int64_t key_id = 0) override;
  std::size_t SingleUseOf(std::int64_t key_id) override;
  bool AnySingleUseBefore(std::int64_t first_kept) override;
  std::size_t DropSingleUseBefore(std::int64_t first_kept, std::size_t most) override;

  // The private keys are kept as they are: the file is its owner's alone, like the tables.
  std::vector<TPeerKeyPair> PeerKeys() override;
  std::int64_t SavePeerKey(const std::string& public_key, const Secret& private_key,
                           std::int64_t made_at_ms) override;
  void DropPeerKey(std::int64_t id) override;

  std::int64_t SavePurchase(const TJournalPurchase& purchase, bool secrets = true,
                            bool durable = true) override;
  // The look for the digests and the writes are one transaction of the file, which one
  // server alone has open (the data folder's lock).
  std::int64_t SavePurchaseTaking(const TJournalPurchase& purchase, bool secrets,
                                  const std::vector<TSingleUseMark>& digests) override;
  std::vector<TJournalPurchase> Purchases(bool open_only, std::size_t limit = SIZE_MAX) override;
  // The file is one server's own: every purchase in it is its instance's, whatever the name.
  std::vector<TJournalPurchase> OpenPurchasesOf(const std::string& instance,
                                                std::size_t limit = SIZE_MAX) override;
  std::size_t DropSettledBefore(std::int64_t unix_ms, std::size_t most = SIZE_MAX) override;
  // The summary the file's triggers keep (records/table_totals.h), or the rows counted when a
  // listing finds it missing.
  TTotals JournalTotals() override;

  TDbFile& File() { return *file_; }

  long DurableCommits() const override { return durable_commits_.load(std::memory_order_relaxed); }
  long QuickCommits() const override { return quick_commits_.load(std::memory_order_relaxed); }

 protected:
  bool ReadsOnly() const override { return file_->ReadOnly(); }

 private:
  void Run(TDbQuery& q, bool durable);
  // The row's INSERT or UPDATE, run inside whatever transaction is open; the row's id.
  std::int64_t WritePurchase(const TJournalPurchase& purchase, bool secrets);
  // Turns a single-use table of an earlier version into the present one.
  void UpgradeSingleUse();

  std::shared_ptr<TDbFile> file_;
  std::atomic<long> durable_commits_{0}, quick_commits_{0};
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
