// A role's conversations with its peers: one per address, bounded, the least recently heard
// from going first, idle ones expiring, and their keys wiped as they go.
#include <gtest/gtest.h>

#include "roles/conversations.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

const Clock::time_point t0{};

std::vector<std::string> Addresses(ConversationTable& table) {
  std::vector<std::string> out;
  table.FindIf([&](PeerConversation& c) {
    out.push_back(c.address);
    return false;
  });
  return out;
}

TEST(Conversations, EachAddressHasItsOwnValues) {
  ConversationTable table;
  table.Heard("127.0.0.11", t0).session_key = std::string(24, 'a');
  table.Heard("127.0.0.12", t0).session_key = std::string(24, 'b');
  EXPECT_EQ(table.Find("127.0.0.11")->session_key.Get(), std::string(24, 'a'));
  EXPECT_EQ(table.Find("127.0.0.12")->session_key.Get(), std::string(24, 'b'));
  EXPECT_EQ(table.Find("127.0.0.13"), nullptr);
  // Heard again: the same conversation, its values kept.
  EXPECT_EQ(table.Heard("127.0.0.11", t0 + seconds(1)).session_key.Get(), std::string(24, 'a'));
  EXPECT_EQ(table.Size(), 2u);
}

TEST(Conversations, TheLeastRecentlyHeardFromGoesFirst) {
  ConversationTable table({3, std::chrono::hours(1)});
  table.Heard("a", t0);
  table.Heard("b", t0 + seconds(1));
  table.Heard("c", t0 + seconds(2));
  table.Heard("a", t0 + seconds(3));  // a is the most recent now
  table.Heard("d", t0 + seconds(4));  // one too many: b goes
  EXPECT_EQ(Addresses(table), (std::vector<std::string>{"d", "a", "c"}));
  // A smaller limit drops the least recent at once.
  table.SetLimits({1, std::chrono::hours(1)});
  EXPECT_EQ(Addresses(table), (std::vector<std::string>{"d"}));
}

TEST(Conversations, IdleOnesExpire) {
  ConversationTable table({10, seconds(60)});
  EXPECT_FALSE(table.NextExpiry());
  table.Heard("a", t0);
  table.Heard("b", t0 + seconds(30));
  EXPECT_EQ(table.NextExpiry(), t0 + seconds(60));
  table.Expire(t0 + seconds(59));
  EXPECT_EQ(table.Size(), 2u);
  table.Heard("a", t0 + seconds(59));  // heard in time: lives on
  table.Expire(t0 + seconds(90));      // b has been idle 60 s
  EXPECT_EQ(Addresses(table), (std::vector<std::string>{"a"}));
  EXPECT_EQ(table.NextExpiry(), t0 + seconds(119));
  table.Expire(t0 + seconds(119));
  EXPECT_EQ(table.Size(), 0u);
}

TEST(Conversations, DropAndFindIf) {
  ConversationTable table;
  table.Heard("a", t0).hash = std::string("A");
  table.Heard("b", t0).hash = std::string("B");
  PeerConversation* found = table.FindIf([](PeerConversation& c) { return c.hash.Get() == "A"; });
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->address, "a");
  table.Drop("a");
  table.Drop("nobody");
  EXPECT_EQ(Addresses(table), (std::vector<std::string>{"b"}));
  // Dropped and made again: nothing of the old one is left.
  EXPECT_EQ(table.Heard("a", t0).hash.Get(), "");
}

}  // namespace
}  // namespace ostrel
