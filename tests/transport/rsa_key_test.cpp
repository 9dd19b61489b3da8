// Keys given with a slot: the component decoded into the slot is used again by later calls,
// gives what a component made for the call gives, and fails as one would (the wiping of a
// cleared slot is in wiping_test.cpp).
#include "transport/rsa_key.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "transport/sealed.h"
#include "transport/test_keys.h"
#include "transport/wrapped.h"

namespace ostrel {
namespace {

using testing::KeyPairA;
using testing::KeyPairB;

const std::string kSessionKey = "rsa key slot session k..";
const std::string kText = "5E1F0A7C3B9D2E4F6A8C0B1D3E5F7A9C2B4D6E8F";

TEST(RsaKeySlot, ComponentIsDecodedOnceAndGivesWhatAFreshOneGives) {
  const auto& a = KeyPairA();
  RsaKeySlot public_slot, private_slot, peer_slot;
  const std::string fresh = MakeSealedPacket(kText, 1, a.public_key, kSessionKey);
  EXPECT_EQ(MakeSealedPacket(kText, 1, RsaKey(a.public_key, peer_slot), kSessionKey), fresh);
  const TRSA* held = peer_slot.Held();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(MakeSealedPacket(kText, 1, RsaKey(a.public_key, peer_slot), kSessionKey), fresh);
  EXPECT_EQ(peer_slot.Held(), held) << "decoded again";

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(OpenSealedPacket(fresh, kSessionKey, RsaKey(a.public_key, public_slot),
                               RsaKey(a.private_key, private_slot)),
              kText);
  }
  // One key with a slot and the other without, either way round.
  EXPECT_EQ(OpenSealedPacket(fresh, kSessionKey, a.public_key, RsaKey(a.private_key, private_slot)),
            kText);
  EXPECT_EQ(OpenSealedPacket(fresh, kSessionKey, RsaKey(a.public_key, public_slot), a.private_key),
            kText);
  const std::string session(MakeSessionKey(24).view());
  const std::string wrapped = MakeWrappedPacket(session, RsaKey(a.public_key, peer_slot), 89);
  EXPECT_EQ(wrapped, MakeWrappedPacket(session, a.public_key, 89));
  EXPECT_EQ(OpenWrappedPacket(wrapped, RsaKey(a.public_key, public_slot),
                              RsaKey(a.private_key, private_slot)),
            session);
  // The other pair's private key cannot open it: the slot's component is not another's.
  RsaKeySlot other_slot;
  EXPECT_NE(OpenWrappedPacket(wrapped, RsaKey(KeyPairB().public_key, public_slot),
                              RsaKey(KeyPairB().private_key, other_slot)),
            session);
}

TEST(RsaKeySlot, BadKeysFailAsWithoutASlotAndLeaveItEmpty) {
  const auto& a = KeyPairA();
  const std::string packet = MakeSealedPacket(kText, 1, a.public_key, kSessionKey);
  struct Case {
    const char* what;
    std::string public_key, private_key;
  } cases[] = {
      {"no public key", "", a.private_key},
      {"public key without colon", "abc", a.private_key},
      {"public key not in the alphabet", "!!:" + a.public_key, a.private_key},
      {"no private key", a.public_key, ""},
      {"private key too short", a.public_key, a.private_key.substr(0, a.private_key.size() - 8)},
  };
  for (const auto& c : cases) {
    std::string without;
    try {
      OpenSealedPacket(packet, kSessionKey, c.public_key, c.private_key);
      ADD_FAILURE() << c.what << " opened";
    } catch (const Exception& e) {
      without = e.what();
    }
    RsaKeySlot public_slot, private_slot;
    std::string text = "stale";
    try {
      OpenSealedPacket(packet, kSessionKey, RsaKey(c.public_key, public_slot),
                       RsaKey(c.private_key, private_slot), text);
      ADD_FAILURE() << c.what << " opened with slots";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), without) << c.what;
    }
    EXPECT_EQ(text, "") << c.what;
    if (c.public_key != a.public_key) {
      EXPECT_EQ(public_slot.Held(), nullptr) << c.what;
    }
    EXPECT_EQ(private_slot.Held(), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
