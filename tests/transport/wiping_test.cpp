// What the transport frees holds no message text it sealed or opened, on the error paths too.
#include <gtest/gtest.h>

#include <string>

#include "crypto/string_format.h"
#include "freed_memory_watch.h"
#include "transport/rsa_key.h"
#include "transport/sealed.h"
#include "transport/sealed_oracle.h"
#include "transport/test_keys.h"
#include "transport/wrapped.h"

namespace ostrel {
namespace {

using testing::FreedMemoryWatch;
using testing::KeyPairA;

const std::string kSessionKey = "wiping test session key.";
// Long enough to live on the heap wherever it is copied.
const std::string kSecret = "5E1AC10382CA9CA06F32FC6BF148EBED4E81BD37";

// Tries the watch itself: the other tests prove something only if a plain free is seen and a wiped
// one is not.
TEST(FreedMemoryWatch, SeesAnUnwipedFreeAndNotAWipedOne) {
  std::string needle = "needle of the freed memory watch";
  {
    FreedMemoryWatch watch(needle);
    delete new std::string(needle);
    EXPECT_TRUE(watch.SawSecret());
  }
  {
    FreedMemoryWatch watch(needle);
    auto* copy = new std::string(needle);
    // The fill overwrites the characters but keeps the length, so the buffer is freed at its full
    // size with zeros in it.
    std::fill(copy->begin(), copy->end(), '\0');
    delete copy;
    EXPECT_FALSE(watch.SawSecret());
  }
}

TEST(Wiping, SealingAndOpeningLeaveNoTextBehind) {
  const auto& a = KeyPairA();
  std::string packet = MakeSealedPacket(kSecret, 1, a.public_key, kSessionKey);
  {
    // The watch starts after the setup and is asked right after the one call, so what it sees was
    // freed in between; kSecret itself stays alive.
    FreedMemoryWatch watch(kSecret);
    std::string again = MakeSealedPacket(kSecret, 1, a.public_key, kSessionKey);
    EXPECT_FALSE(watch.SawSecret()) << "sealing";
  }
  std::string text;
  {
    FreedMemoryWatch watch(kSecret);
    OpenSealedPacket(packet, kSessionKey, a.public_key, a.private_key, text);
    EXPECT_FALSE(watch.SawSecret()) << "opening";
  }
  // Without this, an opening that never produced the text would satisfy the watch as well.
  EXPECT_EQ(text, kSecret);
}

TEST(Wiping, WrappingAndUnwrappingLeaveNoSessionKeyBehind) {
  const auto& a = KeyPairA();
  const std::string session_key(MakeSessionKey(24).view());
  std::string packet = MakeWrappedPacket(session_key, a.public_key, 87);
  {
    FreedMemoryWatch watch(session_key);
    std::string again = MakeWrappedPacket(session_key, a.public_key, 87);
    EXPECT_FALSE(watch.SawSecret()) << "wrapping";
  }
  std::string text;
  {
    FreedMemoryWatch watch(session_key);
    OpenWrappedPacket(packet, a.public_key, a.private_key, text);
    EXPECT_FALSE(watch.SawSecret()) << "unwrapping";
  }
  EXPECT_EQ(text, session_key);
}

// An output that held the previous conversation's key or text is wiped before it is replaced.
TEST(Wiping, OpeningOverAnEarlierResultLeavesItNotBehind) {
  const auto& a = KeyPairA();
  const std::string earlier = std::string(MakeSessionKey(24).view()) + " of the earlier conversation";
  const std::string wrapped = MakeWrappedPacket(MakeSessionKey(24).view(), a.public_key, 87);
  const std::string sealed = MakeSealedPacket(kSecret, 1, a.public_key, kSessionKey);
  // substr(2) drops the two hex digits of the message ID and leaves the section, its length field
  // and payload; an ID of 4F and that section twice make the two parts.
  const std::string two_part = "4F" + sealed.substr(2) + sealed.substr(2);
  for (int which = 0; which < 4; ++which) {
    // Both strings are filled before the watch starts. Only case 2 has two outputs, so only there
    // does first hold the earlier text too.
    std::string text = earlier, first = which == 2 ? earlier : std::string();
    FreedMemoryWatch watch(earlier);
    switch (which) {
      case 0: OpenWrappedPacket(wrapped, a.public_key, a.private_key, text); break;
      case 1: OpenSealedPacket(sealed, kSessionKey, a.public_key, a.private_key, text); break;
      case 2: OpenTwoPartPacket(two_part, a.public_key, a.private_key, kSessionKey, first, text); break;
      case 3: OpenSealedSection(sealed.substr(2), kSessionKey, a.public_key, a.private_key, text); break;
    }
    // clear() sets the length to zero so that shrink_to_fit() can give the buffer back now; left
    // to the destructors, that free would come after the check.
    text.clear();
    text.shrink_to_fit();  // gives back whatever buffer the result came in
    first.clear();
    first.shrink_to_fit();
    EXPECT_FALSE(watch.SawSecret()) << which;
  }
}

TEST(Wiping, FailuresLeaveNoTextBehind) {
  const auto& a = KeyPairA();
  {
    // The recipient's key cannot be loaded once the body already holds the text.
    FreedMemoryWatch watch(kSecret);
    EXPECT_THROW(MakeSealedPacket(kSecret, 1, "not a key", kSessionKey), Exception);
    EXPECT_FALSE(watch.SawSecret()) << "sealing under a bad key";
  }
  // A body whose text decrypts but whose digest section is no RSA text.
  std::string body = "0028" + kSecret + "0004" + "3D3D";
  // The length fields are hex: 0028 is 40, the characters of kSecret, and 0004 covers 3D3D, which
  // is hex for two equals signs, a character outside the RSA text alphabet. The body is
  // enciphered, then put into Base 64, then hex, before MakePacket frames it.
  std::string bad_digest = MakePacket(
      1, testing::HexEncode(testing::Base64Encode(testing::OracleSealCipher(body, kSessionKey))));
  {
    FreedMemoryWatch watch(kSecret);
    std::string text = "stale";
    EXPECT_THROW(OpenSealedPacket(bad_digest, kSessionKey, a.public_key, a.private_key, text),
                 Exception);
    EXPECT_FALSE(watch.SawSecret()) << "opening a body whose digest cannot be read";
  }
  {
    FreedMemoryWatch watch(kSecret);
    std::string text = "stale";
    // The packet is sealed inside the watched statement, so the frees of that sealing count too.
    EXPECT_THROW(OpenSealedPacket(MakeSealedPacket(kSecret, 1, a.public_key, kSessionKey),
                                  kSessionKey, a.public_key, "", text),
                 Exception);
    EXPECT_FALSE(watch.SawSecret()) << "opening without a private key";
  }
}

TEST(Wiping, AClearedKeySlotLeavesNoPrivateKeyTextBehind) {
  const auto& a = KeyPairA();
  const std::string packet = MakeWrappedPacket(kSecret, a.public_key, 89);
  RsaKeySlot private_slot;
  // This opening fills the slot; without it Clear() would have no key to free and the check would
  // prove nothing.
  EXPECT_EQ(OpenWrappedPacket(packet, a.public_key, RsaKey(a.private_key, private_slot)), kSecret);
  {
    FreedMemoryWatch watch(a.private_key);
    private_slot.Clear();
    EXPECT_FALSE(watch.SawSecret());
  }
  EXPECT_EQ(private_slot.Held(), nullptr);
  {
    FreedMemoryWatch watch(a.private_key);
    // c_str() hands over bare characters, so a string made from them for this call is a temporary,
    // freed before the check on the next line.
    OpenWrappedPacket(packet, a.public_key, RsaKey(a.private_key.c_str()));
    EXPECT_FALSE(watch.SawSecret()) << "a key given as characters";
  }
}

}  // namespace
}  // namespace ostrel
