// The session keys that the banks keep to know a debit, a reversal or a repeat again are
// overwritten when the oldest are let go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "freed_memory_watch.h"
#include "roles/issuer.h"
#include "roles/role_state.h"
#include "rsa/keygen.h"
#include "transport/wrapped.h"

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

// A key text of the role state carries the RSA component decoded from it: a new text is
// decoded afresh (never opened with the old numbers), and neither an overwritten nor a
// destroyed text leaves its private key text in freed memory.
TEST(Wiping, KeyTextsOfTheRoleStateTakeTheirDecodedComponentWithThem) {
  const TRsaKeyTexts first = GenerateRsaKeyPair(), second = GenerateRsaKeyPair();
  const std::string session = "decoded key session k...";
  auto state = std::make_unique<RoleState>();
  state->IssuerPublicKey = first.PublicKey;
  state->IssuerPrivateKey = first.PrivateKey;
  for (int i = 0; i < 2; ++i) {
    const std::string packet = MakeWrappedPacket(session, state->IssuerPublicKey, 89);
    EXPECT_EQ(OpenWrappedPacket(packet, state->IssuerPublicKey, state->IssuerPrivateKey), session);
  }
  {
    FreedMemoryWatch watch(first.PrivateKey);
    state->IssuerPublicKey = second.PublicKey;
    state->IssuerPrivateKey = second.PrivateKey;
    EXPECT_FALSE(watch.SawSecret()) << "overwritten";
  }
  const std::string packet = MakeWrappedPacket(session, second.PublicKey, 89);
  EXPECT_EQ(OpenWrappedPacket(packet, state->IssuerPublicKey, state->IssuerPrivateKey), session);
  {
    FreedMemoryWatch watch(second.PrivateKey);
    state.reset();
    EXPECT_FALSE(watch.SawSecret()) << "destroyed";
  }
}

}  // namespace
}  // namespace ostrel
