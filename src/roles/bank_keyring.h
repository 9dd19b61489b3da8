#pragma once
// The session keys a bank holds from its gateway: the live keys of the purchases under way,
// one conversation each (the gateway runs several side by side, and a sealed message names its
// conversation by the key it opens under), with what the bank found for each; keys that came
// (87, 85) and wait for the gateway's proof (86); keys of purchases being settled, which never
// replace a conversation's; and the proofs already taken, so a recorded one is not taken twice.
// Each list is bounded; every key is a Secret, scrubbed when it goes.
//
// Threads: the engine thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/secret.h"

namespace ostrel {

// One purchase's conversation with the gateway at a bank.
struct BankConversation {
  explicit BankConversation(Secret key) : key(std::move(key)) {}
  BankConversation(const BankConversation&) = delete;
  BankConversation& operator=(const BankConversation&) = delete;
  Secret key;           // its session key (87)
  Secret hash;          // the HASH code its lookup (5, 4) named
  std::string account;  // the account that lookup found
};

class BankKeyring {
 public:
  static constexpr std::size_t kLiveKeys = 256;
  static constexpr std::size_t kPendingKeys = 256;
  static constexpr std::size_t kSettlementKeys = 256;

  BankKeyring() = default;
  BankKeyring(const BankKeyring&) = delete;
  BankKeyring& operator=(const BankKeyring&) = delete;

  // A purchase's conversation opens with Key (again, when it is there: it becomes the newest).
  BankConversation& AddLive(Secret key);
  // The live conversations, newest first.
  const std::deque<std::unique_ptr<BankConversation>>& Live() const { return live_; }
  BankConversation* FindLive(std::string_view key);
  // Ends Conversation (one of Live's); its key and what it found are scrubbed.
  void DropLive(const BankConversation* conversation);
  void ClearLive() { live_.clear(); }

  void AddPending(Secret key);
  // The pending keys, newest first.
  const std::deque<Secret>& Pending() const { return pending_; }
  // Takes the pending key at Index (as Pending lists them) out of the list.
  Secret TakePending(std::size_t index);

  void AddSettlement(Secret key);
  // The keys of purchases being settled, newest first.
  const std::deque<Secret>& Settlement() const { return settlement_; }

  // Whether the proof named Id (made at UnixMs) was taken before; remembers it when not.
  // Proofs older than Window ms before Now are forgotten: they are refused as stale anyway.
  [[nodiscard]] bool SeenBefore(const std::string& id, std::int64_t unix_ms, std::int64_t now_ms,
                  std::int64_t window_ms);

  void Clear();

 private:
  std::deque<std::unique_ptr<BankConversation>> live_;  // newest first
  std::deque<Secret> pending_;     // newest first
  std::deque<Secret> settlement_;  // newest first
  std::deque<std::pair<std::int64_t, std::string>> seen_;
};

}  // namespace ostrel
