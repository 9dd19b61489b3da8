/*
 * Keeps the newest key pair and, for a grace period after that pair was made, the one before it,
 * so Find serves both. Load restores them from stored pairs, and Rotate moves the current pair
 * into the previous place. Ids that drop out go back to the caller.
 */
#include "roles/gateway_peer_keys.h"

#include <algorithm>

namespace ostrel {

std::unique_ptr<GatewayPeerKeys::Pair> GatewayPeerKeys::FromFile(TPeerKeyPair pair) {
  auto p = std::make_unique<Pair>();
  p->id = pair.Id;
  p->public_key = std::move(pair.PublicKey);
  p->private_key = std::move(pair.PrivateKey);
  p->made_at_ms = pair.MadeAt;
  return p;
}

std::vector<std::int64_t> GatewayPeerKeys::Load(std::vector<TPeerKeyPair> pairs, std::int64_t now_ms) {
  current_.reset();
  previous_.reset();
  std::vector<std::int64_t> gone;
  // Highest id first, so current_ is set before the second pair's grace is measured from it.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.Id > b.Id; });
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0) {
      current_ = FromFile(std::move(pairs[i]));
    } else if (i == 1 && now_ms < current_->made_at_ms + terms_.grace.count()) {
      previous_ = FromFile(std::move(pairs[i]));
    } else {
      gone.push_back(pairs[i].Id);
    }
  }
  return gone;
}

const GatewayPeerKeys::Pair* GatewayPeerKeys::Find(std::int64_t id) const {
  if (current_ && current_->id == id) return current_.get();
  if (previous_ && previous_->id == id) return previous_.get();
  return nullptr;
}

std::int64_t GatewayPeerKeys::FirstKeptId() const {
  if (previous_) return previous_->id;
  return current_ ? current_->id : 0;
}

bool GatewayPeerKeys::RotationDue(std::int64_t now_ms) const {
  if (!current_) return true;
  return now_ms >= current_->made_at_ms + terms_.rotate_every.count() ||
         digests_of_current_ >= terms_.most_digests;
}

// Returns the id of the previous pair pushed out, even within its grace, or 0 if there was none.
std::int64_t GatewayPeerKeys::Rotate(TPeerKeyPair next) {
  const std::int64_t gone = previous_ ? previous_->id : 0;
  previous_ = std::move(current_);
  current_ = FromFile(std::move(next));
  digests_of_current_ = 0;
  return gone;
}

std::int64_t GatewayPeerKeys::DropPreviousWhenDue(std::int64_t now_ms) {
  // Grace runs from the current pair's making: made at 1000 with grace 500, the previous pair
  // stays at 1499 and goes at 1500.
  if (!previous_ || !current_ || now_ms < current_->made_at_ms + terms_.grace.count()) return 0;
  const std::int64_t gone = previous_->id;
  previous_.reset();
  return gone;
}

// Covers time limits only; the digest count can make RotationDue true sooner.
std::optional<std::int64_t> GatewayPeerKeys::NextDueMs() const {
  if (!current_) return std::nullopt;
  std::int64_t next = current_->made_at_ms + terms_.rotate_every.count();
  if (previous_) next = std::min(next, current_->made_at_ms + terms_.grace.count());
  return next;
}

}  // namespace ostrel
