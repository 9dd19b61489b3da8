#pragma once
// The gateway's key pairs for its wallets and shops, apart from its own key pair (the one its
// banks pin, which never rotates here). The newest pair is announced in every 95 to a wallet or
// shop and opens what they send from then on; it is replaced on a schedule, or early when the
// single-use digests taken under it reach their cap, and the pair it replaces still opens what
// its peers send for a grace period, then goes. Whatever was sealed or wrapped for a pair that
// went can never be opened again, so the digests that kept its packets from being used twice
// may go with it: the single-use memory holds at most the digests of two pairs.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/secret.h"
#include "records/gateway_store.h"
#include "transport/rsa_key.h"

namespace ostrel {

struct PeerKeyTerms {
  std::chrono::milliseconds rotate_every{std::chrono::hours(24)};  // a pair's time as the newest
  std::chrono::milliseconds grace{std::chrono::minutes(10)};       // the replaced pair's time after
  std::size_t most_digests = 1000000;  // single-use digests a pair may take before it is replaced
};

class GatewayPeerKeys {
 public:
  struct Pair {
    std::int64_t id = 0;
    std::string public_key;
    Secret private_key;
    std::int64_t made_at_ms = 0;
    // The components decoded from the texts on first use, for as long as the pair is held.
    mutable RsaKeySlot public_slot, private_slot;
    RsaKey Public() const { return RsaKey(public_key, public_slot); }
    RsaKey Private() const { return RsaKey(private_key.view(), private_slot); }
  };

  explicit GatewayPeerKeys(PeerKeyTerms terms = {}) : terms_(terms) {}
  GatewayPeerKeys(const GatewayPeerKeys&) = delete;
  GatewayPeerKeys& operator=(const GatewayPeerKeys&) = delete;

  const PeerKeyTerms& Terms() const { return terms_; }
  void SetTerms(PeerKeyTerms terms) { terms_ = terms; }

  // Takes the pairs as the file keeps them (newest first) at NowMs: the newest is the one
  // announced; the one before it is kept while its grace lasts (counted from when the newest
  // was made). The ids of the pairs that are past it are returned, for the file to drop.
  std::vector<std::int64_t> Load(std::vector<TPeerKeyPair> pairs, std::int64_t now_ms);

  const Pair* Current() const { return current_.get(); }
  const Pair* Previous() const { return previous_.get(); }
  // The pair of Id while it is held; null once it went.
  const Pair* Find(std::int64_t id) const;
  // The first id whose digests are kept: the previous pair's, or the current one's.
  std::int64_t FirstKeptId() const;

  // Whether a new pair is due at NowMs: none yet, the current one's time is over, or the
  // digests taken under it reached the cap.
  bool RotationDue(std::int64_t now_ms) const;
  // A single-use digest was taken under pair KeyId; the current pair's are counted (from
  // Count, as the file holds them, when it is loaded).
  void NoteDigest(std::int64_t key_id) {
    if (current_ && key_id == current_->id) ++digests_of_current_;
  }
  void SetDigestsOfCurrent(std::size_t count) { digests_of_current_ = count; }
  std::size_t DigestsOfCurrent() const { return digests_of_current_; }
  // Next becomes the current pair at NowMs; the current one becomes the previous (the one
  // before it goes: its id is returned, or 0).
  std::int64_t Rotate(TPeerKeyPair next);
  // Lets the previous pair go when its grace is over at NowMs; its id, or 0.
  std::int64_t DropPreviousWhenDue(std::int64_t now_ms);

  // When something is next due (a rotation, the end of a grace), in ms since 1970; none
  // without a current pair.
  std::optional<std::int64_t> NextDueMs() const;

 private:
  static std::unique_ptr<Pair> FromFile(TPeerKeyPair pair);
  PeerKeyTerms terms_;
  std::unique_ptr<Pair> current_, previous_;
  std::size_t digests_of_current_ = 0;
};

}  // namespace ostrel
