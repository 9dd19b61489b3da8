/*
 * Keeps a bank's session keys in bounded lists with the newest in front, so a full list loses its
 * oldest key. Conversations sit behind unique_ptr, so a pointer to one stays good while others
 * come and go, until it is itself dropped, cleared or pushed out.
 */
#include "roles/bank_keyring.h"

#include <algorithm>

namespace ostrel {
namespace {

void Push(std::deque<Secret>& keys, Secret key, std::size_t bound) {
  keys.push_front(std::move(key));
  while (keys.size() > bound) keys.pop_back();
}

}  // namespace

BankConversation& BankKeyring::AddLive(Secret key) {
  auto same = std::find_if(live_.begin(), live_.end(), [&](const auto& c) { return c->key == key; });
  if (same != live_.end()) {
    // The conversation moves whole, so the hash and account already found under this key are kept.
    std::unique_ptr<BankConversation> kept = std::move(*same);
    live_.erase(same);
    live_.push_front(std::move(kept));
    return *live_.front();
  }
  live_.push_front(std::make_unique<BankConversation>(std::move(key)));
  while (live_.size() > kLiveKeys) live_.pop_back();
  return *live_.front();
}

BankConversation* BankKeyring::FindLive(std::string_view key) {
  for (auto& c : live_) {
    if (c->key == key) return c.get();
  }
  return nullptr;
}

void BankKeyring::DropLive(const BankConversation* conversation) {
  std::erase_if(live_, [&](const auto& c) { return c.get() == conversation; });
}

void BankKeyring::AddPending(Secret key) { Push(pending_, std::move(key), kPendingKeys); }

Secret BankKeyring::TakePending(std::size_t index) {
  // A bad index throws from at() before anything is removed.
  Secret key = std::move(pending_.at(index));
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  return key;
}

void BankKeyring::AddSettlement(Secret key) {
  auto same = std::find(settlement_.begin(), settlement_.end(), key);
  // Without this a repeated key would take two places and push out another purchase's key.
  if (same != settlement_.end()) settlement_.erase(same);
  Push(settlement_, std::move(key), kSettlementKeys);
}

bool BankKeyring::SeenBefore(const std::string& id, std::int64_t unix_ms, std::int64_t now_ms,
                             std::int64_t window_ms) {
  // With now 10000 and a window of 3000, a proof made at 7000 stays and one at 6999 goes.
  std::erase_if(seen_, [&](const auto& entry) { return entry.first < now_ms - window_ms; });
  for (const auto& entry : seen_) {
    if (entry.second == id) return true;
  }
  seen_.emplace_back(unix_ms, id);
  return false;
}

void BankKeyring::Clear() {
  live_.clear();
  pending_.clear();
  settlement_.clear();
  seen_.clear();
}

}  // namespace ostrel
