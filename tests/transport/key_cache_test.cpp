// The transport keeps keyed RSA components and ciphers between calls; these cases check
// that what it keeps never shows: every packet is the oracle's whatever came before it.
#include "transport/key_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "transport/sealed.h"
#include "transport/sealed_oracle.h"
#include "transport/test_keys.h"
#include "transport/wrapped.h"

namespace ostrel {
namespace {

using testing::KeyPairA;
using testing::KeyPairB;
using testing::OracleMd5;
using testing::OracleSealedPacket;
using testing::OracleWrappedPacket;
using testing::TestKeyPair;

const std::string kText = "3C8F1E6B0D2A94C7E5B8F0A1D3C6E9B2A4F7D0C3";

// More session keys than the cache holds, among them keys that differ only in their last
// character, in their length or by an embedded NUL.
std::vector<std::string> SessionKeys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < 2 * transport_detail::KeyCache::kMaxEntries + 3; ++i) {
    keys.push_back("conversation key number " + std::to_string(i));
  }
  keys.push_back("conversation key number 1X");
  keys.push_back("conversation key number ");
  keys.push_back(std::string("conversation\0key", 16));
  keys.push_back(std::string("conversation\0kez", 16));
  return keys;
}

TEST(KeyCache, EveryPacketIsTheOraclesWhateverCameBefore) {
  const std::vector<std::string> keys = SessionKeys();
  const TestKeyPair* pairs[] = {&KeyPairA(), &KeyPairB()};
  // Round 2 meets the entries of round 1 (or their evictions), round 3 starts after a wipe.
  for (int round = 1; round <= 3; ++round) {
    if (round == 3) WipeTransportKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const TestKeyPair& pair = *pairs[i % 2];
      const std::string text = kText + std::to_string(i);
      const std::string expected = OracleSealedPacket(text, OracleMd5(text), 1, pair, keys[i]);
      ASSERT_EQ(MakeSealedPacket(text, 1, pair.public_key, keys[i]), expected)
          << "round " << round << ", key " << i;
      ASSERT_EQ(OpenSealedPacket(expected, keys[i], pair.public_key, pair.private_key), text)
          << "round " << round << ", key " << i;
      ASSERT_EQ(MakeWrappedPacket(keys[i], pair.public_key, 89), OracleWrappedPacket(keys[i], 89, pair))
          << "round " << round << ", key " << i;
    }
  }
}

TEST(KeyCache, AKeyThatDiffersInOneCharacterIsAnotherKey) {
  const auto& a = KeyPairA();
  const std::string key = "conversation key abcdefg";
  std::string near = key;
  near.back() = 'h';
  const std::string packet = MakeSealedPacket(kText, 1, a.public_key, key);
  EXPECT_EQ(OpenSealedPacket(packet, key, a.public_key, a.private_key), kText);
  EXPECT_THROW(OpenSealedPacket(packet, near, a.public_key, a.private_key), Exception);
  EXPECT_NE(MakeSealedPacket(kText, 1, a.public_key, near), packet);
  // The component of the other pair does not open what was sealed for this one.
  const auto& b = KeyPairB();
  EXPECT_EQ(OpenSealedPacket(packet, key, b.public_key, b.private_key), DigestMismatchText());
}

TEST(KeyCache, FailuresLeaveNothingBehindThatChangesTheNextCall) {
  const auto& a = KeyPairA();
  const std::string key = "conversation key for a failure";
  const std::string good = OracleSealedPacket(kText, OracleMd5(kText), 1, a, key);
  // A payload that is hex but no Base 64 fails inside the cipher's pass.
  const std::string not_base64 = "01000421212121";
  // A key text that does not load is not kept: it fails each time, the good one still works.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(OpenSealedPacket(not_base64, key, a.public_key, a.private_key), Exception);
    EXPECT_THROW(MakeSealedPacket(kText, 1, "no colon", key), Exception);
    EXPECT_THROW(OpenSealedPacket(good, key, a.public_key, "no colon"), Exception);
    EXPECT_EQ(OpenSealedPacket(good, key, a.public_key, a.private_key), kText);
    EXPECT_EQ(MakeSealedPacket(kText, 1, a.public_key, key), good);
  }
}

}  // namespace
}  // namespace ostrel
