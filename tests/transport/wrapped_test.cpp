/*
 * Checks wrapped packets from both ends: packets built for a public key must equal an oracle's
 * byte for byte, must open again with the matching private key, and must throw without leaving
 * text behind when they are malformed. Key pair A is the usual recipient, and B serves also as the
 * wrong one.
 */
#include "transport/wrapped.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "transport/capturing_sender.h"
#include "transport/packet.h"
#include "transport/sealed_oracle.h"
#include "transport/test_keys.h"

namespace ostrel {
namespace {

using testing::KeyPairA;
using testing::KeyPairB;
using testing::OracleWrappedPacket;

TEST(Wrapped, GoldenPacketsMatchTheOracle) {
  std::string key;
  for (int c = 0; c < 24; ++c) key += static_cast<char>(c);
  // The sizes are 24, 0, 62, 63 and 130 bytes, so the empty text and two neighbouring lengths are
  // covered. The first text holds codes 0 to 23, so a zero byte must not end it.
  for (const std::string& text :
       {key, std::string(), std::string(62, '\xFF'), std::string(63, 'x'), std::string(130, 'y')}) {
    EXPECT_EQ(MakeWrappedPacket(text, KeyPairA().public_key, 87),
              OracleWrappedPacket(text, 87, KeyPairA()))
        << text.size();
  }
}

TEST(Wrapped, SessionKeyOfControlCodesRoundTrips) {
  std::string key;
  for (int c = 0; c < 24; ++c) key += static_cast<char>(c + 8);  // codes 8 to 31
  // The key is now 0, 9, 10 and so on up to 31: the zero in front would cut it to nothing wherever
  // it was handled as a C string.
  key[0] = '\0';
  CapturingSender sender;
  SendWrappedPacket(key, KeyPairA().public_key, "127.0.0.1", 2000, 89, sender);
  ASSERT_EQ(sender.sent.size(), 1u);
  const std::string& packet = sender.sent[0].packet;
  EXPECT_EQ(packet.size(), 178u);
  // 59 is 89 in hex and 00AC is 172, the characters after this six-character header: 6 + 172 =
  // 178.
  EXPECT_EQ(packet.substr(0, 6), "5900AC");
  EXPECT_EQ(OpenWrappedPacket(packet, KeyPairA().public_key, KeyPairA().private_key), key);
  std::string fresh(MakeSessionKey(24).view());
  EXPECT_EQ(OpenWrappedPacket(MakeWrappedPacket(fresh, KeyPairB().public_key, 88),
                              KeyPairB().public_key, KeyPairB().private_key),
            fresh);
}

TEST(Wrapped, FailureLeavesTheTextEmpty) {
  const auto& a = KeyPairA();
  std::string good = MakeWrappedPacket("key", a.public_key, 87);
  struct Case {
    const char* what;
    std::string packet, public_key, private_key;
  } cases[] = {
      {"empty payload", "570000", a.public_key, a.private_key},
      {"too short for a block", good.substr(0, 100), a.public_key, a.private_key},
      {"no length field", "57", a.public_key, a.private_key},
      {"payload not hex", "570002GG", a.public_key, a.private_key},
      {"no private key", good, a.public_key, ""},
      {"bad public key", good, "x:y", a.private_key},
  };
  for (const auto& c : cases) {
    // The stale value proves that the failing call itself clears the output.
    std::string text = "stale";
    EXPECT_THROW(OpenWrappedPacket(c.packet, c.public_key, c.private_key, text), Exception)
        << c.what;
    EXPECT_EQ(text, "") << c.what;
  }
  EXPECT_THROW(MakeWrappedPacket("key", "", 87), Exception);
  // Another pair's key decrypts to some bytes without an error, never to the key.
  EXPECT_NE(OpenWrappedPacket(good, KeyPairB().public_key, KeyPairB().private_key), "key");
}

}  // namespace
}  // namespace ostrel
