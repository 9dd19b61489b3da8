/*
 * Keeps one conversation per address in a list, the last heard in front, and a map from address to
 * place in the list. Both limits, on number and on silence, trim from the back. Splicing keeps
 * list iterators valid, so reordering leaves the map alone, but an entry must leave both together.
 */
#include "roles/conversations.h"

namespace ostrel {

void ConversationTable::SetLimits(ConversationLimits limits) {
  limits_ = limits;
  // With a limit of zero, Heard would drop the very entry it is about to return.
  if (limits_.most == 0) limits_.most = 1;
  while (order_.size() > limits_.most) DropLeastRecent();
}

PeerConversation& ConversationTable::Heard(const std::string& address, Clock::time_point now) {
  auto found = by_address_.find(address);
  if (found != by_address_.end()) {
    order_.splice(order_.begin(), order_, found->second);
  } else {
    order_.emplace_front(address);
    by_address_.emplace(address, order_.begin());
    while (order_.size() > limits_.most) DropLeastRecent();
  }
  order_.front().heard = now;
  return order_.front();
}

// Finding does not count as hearing: neither the order nor the time changes.
PeerConversation* ConversationTable::Find(const std::string& address) {
  auto found = by_address_.find(address);
  return found == by_address_.end() ? nullptr : &*found->second;
}

const PeerConversation* ConversationTable::Find(const std::string& address) const {
  auto found = by_address_.find(address);
  return found == by_address_.end() ? nullptr : &*found->second;
}

void ConversationTable::Drop(const std::string& address) {
  auto found = by_address_.find(address);
  if (found == by_address_.end()) return;
  order_.erase(found->second);  // its Tracked items wipe themselves
  by_address_.erase(found);
}

void ConversationTable::Clear() {
  by_address_.clear();
  order_.clear();
}

void ConversationTable::DropLeastRecent() {
  // The map goes first, since the address it needs lives in the list entry destroyed next.
  by_address_.erase(order_.back().address);
  order_.pop_back();
}

// Stops at the first entry still in time, as those ahead of it were heard later. Heard at 100 s
// with 60 s idle allowed, one goes at 160 s.
void ConversationTable::Expire(Clock::time_point now) {
  while (!order_.empty() && order_.back().heard + limits_.idle <= now) DropLeastRecent();
}

std::optional<ConversationTable::Clock::time_point> ConversationTable::NextExpiry() const {
  if (order_.empty()) return std::nullopt;
  return order_.back().heard + limits_.idle;
}

}  // namespace ostrel
