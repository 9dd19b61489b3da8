// The session keys that the banks keep to know a debit, a reversal or a repeat again are
// overwritten when the oldest are let go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "freed_memory_watch.h"
#include "roles/issuer.h"

namespace ostrel {
namespace {

using testing::FreedMemoryWatch;

std::string Key(int i) {
  std::string key = "purchase key " + std::to_string(i) + " ";
  key.resize(24, '.');
  return key;
}

TEST(Wiping, TheOldestSessionKeysAreOverwrittenWhenLetGo) {
  // Made before each watch and kept until after it: only what the banks let go is looked at.
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(Key(i));
  const std::string& first = keys[0];
  {
    IssuerLedger ledger;
    FreedMemoryWatch watch(first);
    for (int i = 0; i < 100; ++i) ledger.Add({keys[i], "111/0100", "HASH", 250, i, false});
    EXPECT_EQ(ledger.Find(first), nullptr);
    EXPECT_FALSE(watch.SawSecret()) << "debits";
  }
  {
    AppliedPackets packets;
    FreedMemoryWatch watch(first);
    for (int i = 0; i < 300; ++i) packets.Add(keys[i], "packet");
    EXPECT_FALSE(packets.Contains(first, "packet"));
    EXPECT_FALSE(watch.SawSecret()) << "packets";
  }
}

}  // namespace
}  // namespace ostrel
