#pragma once
// A role's conversations with the wallets or the shops, one per peer address: the values the
// protocol keeps once for all (the peer's public key, the session key it gave, the HASH code
// it sent, where it is reached) kept per peer, so two peers never see each other's keys or
// answers. Bounded like a cache: at most Limits.most conversations (the one heard from least
// recently goes first) and none idle longer than Limits.idle. Every key is wiped when its
// conversation goes.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "roles/role_state.h"

namespace ostrel {

struct ConversationLimits {
  std::size_t most = 100000;                 // conversations kept per role and kind of peer
  std::chrono::milliseconds idle{std::chrono::minutes(10)};  // an idle one lives this long
};

struct PeerConversation {
  explicit PeerConversation(std::string address) : address(std::move(address)) {}
  PeerConversation(const PeerConversation&) = delete;
  PeerConversation& operator=(const PeerConversation&) = delete;

  const std::string address;       // the peer's host, dotted IPv4: answers go there
  Tracked<std::string> public_key;  // from its key packet (99, 96)
  Tracked<Secret> session_key;      // from its wrapped key (89, 88)
  Tracked<Secret> hash;             // the HASH code its last request carried
  std::int64_t purchase = 0;        // the gateway's purchase it takes part in; 0: none
  // Takes part in purchase Id with the keys it holds now.
  void TakePart(std::int64_t id) {
    purchase = id;
    keys_of_purchase[0] = public_key.Writes();
    keys_of_purchase[1] = session_key.Writes();
  }
  // Whether it has exchanged keys again since its purchase took them (its next purchase
  // begins): the end of the one before leaves those keys alone.
  bool KeysSincePurchase() const {
    return keys_of_purchase[0] != public_key.Writes() || keys_of_purchase[1] != session_key.Writes();
  }
  std::uint64_t keys_of_purchase[2] = {0, 0};  // the writes of public_key and session_key then
  // The gateway's peer key pair this peer was given (its 95): what it seals and wraps for the
  // gateway is opened with that pair only; 0: the gateway's own pair.
  std::int64_t key_id = 0;
  // At the gateway, a shop's last transfer request (79): the customer's HASH code from its
  // first section, the wallet whose session key opened that section, and the section's
  // single-use digest (kept also once a purchase took it, so the 3 after a spent section is
  // refused too). A shop's new 79 replaces only its own.
  Tracked<Secret> customer_hash;
  std::string customer_address;
  std::string request_section;
  // At the gateway: a handling of its message wrote the end line while it was in no
  // purchase under way, so the end-of-purchase clearing takes its keys too.
  bool ended = false;
  std::chrono::steady_clock::time_point heard{};  // when it was last heard from
};

class ConversationTable {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ConversationTable(ConversationLimits limits = {}) : limits_(limits) {}
  ConversationTable(const ConversationTable&) = delete;
  ConversationTable& operator=(const ConversationTable&) = delete;

  void SetLimits(ConversationLimits limits);
  const ConversationLimits& Limits() const { return limits_; }

  // The conversation with Address, made when there is none, heard from Now: it becomes the
  // most recent, and the least recent goes when there are more than the limit.
  PeerConversation& Heard(const std::string& address, Clock::time_point now);
  // The conversation with Address, if there is one; nothing changes.
  PeerConversation* Find(const std::string& address);
  const PeerConversation* Find(const std::string& address) const;
  // The first conversation, most recent first, for which Take(conversation) is true.
  template <class Take>
  PeerConversation* FindIf(Take&& take) {
    for (PeerConversation& c : order_) {
      if (take(c)) return &c;
    }
    return nullptr;
  }
  void Drop(const std::string& address);
  void Clear();

  // Drops those idle since before Now - idle. When the next one falls idle: none when empty.
  void Expire(Clock::time_point now);
  std::optional<Clock::time_point> NextExpiry() const;

  std::size_t Size() const { return order_.size(); }

 private:
  void DropLeastRecent();
  ConversationLimits limits_;
  std::list<PeerConversation> order_;  // most recently heard from first
  std::unordered_map<std::string, std::list<PeerConversation>::iterator> by_address_;
};

}  // namespace ostrel
