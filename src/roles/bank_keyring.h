#pragma once
// The session keys a bank holds from its gateway besides the conversation's one: keys that
// came (87, 85) and wait for the gateway's proof (86), keys of purchases being settled, which
// never replace the key of the conversation under way, and the proofs already taken, so a
// recorded one is not taken twice. Each list is bounded; every key is a Secret, scrubbed when
// it goes.
//
// Threads: the engine thread only.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "core/secret.h"

namespace ostrel {

class BankKeyring {
 public:
  static constexpr std::size_t kPendingKeys = 8;
  static constexpr std::size_t kSettlementKeys = 32;

  BankKeyring() = default;
  BankKeyring(const BankKeyring&) = delete;
  BankKeyring& operator=(const BankKeyring&) = delete;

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
  std::deque<Secret> pending_;     // newest first
  std::deque<Secret> settlement_;  // newest first
  std::deque<std::pair<std::int64_t, std::string>> seen_;
};

}  // namespace ostrel
