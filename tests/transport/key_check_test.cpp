// The checks of key texts from the wire and of a role's own pair at start.
#include <gtest/gtest.h>

#include "rsa/rsa.h"
#include "test_keys.h"
#include "transport/key_check.h"

namespace ostrel::testing {
namespace {

TEST(KeyCheck, PairsThatWorkTogetherAndPairsThatDoNot) {
  const TestKeyPair& a = KeyPairA();
  const TestKeyPair& b = KeyPairB();
  std::string changed = a.private_key;
  // Swapping in A or B guarantees a different character that is still valid in a key text, so the
  // pair has to fail as mismatched, not as unloadable.
  changed[changed.size() - 5] = changed[changed.size() - 5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string public_key, private_key;
    const char* problem;  // a part of the answer; empty: the pair works
  } cases[] = {
      {"matching pair", a.public_key, a.private_key, ""},
      {"another pair's private key", a.public_key, b.private_key, "does not belong"},
      {"private exponent changed", a.public_key, changed, "does not belong"},
      {"no private key", a.public_key, "", "not set"},
      {"public key not loadable", "zz", a.private_key, "cannot be loaded"},
  };
  for (const Case& c : cases) {
    std::string problem = KeyPairProblem(c.public_key, c.private_key);
    // An empty string is found at position 0 of any text, so the search below would accept every
    // answer; a working pair needs this exact comparison.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }
}

TEST(KeyCheck, OnlyFullLengthKeysWithAnExponentAreUsable) {
  const std::string good = KeyPairA().public_key;
  const std::size_t colon = good.find(':');
  std::string modulus = TRSA::DecodeRsaText(good.substr(colon + 1));
  std::string short_top = modulus;
  // Only the byte at index 60 changes and the length stays the same, so a check of length alone
  // would let this modulus through.
  short_top[60] = 0;
  EXPECT_TRUE(IsUsablePublicKey(good));
  EXPECT_FALSE(IsUsablePublicKey(""));
  EXPECT_FALSE(IsUsablePublicKey(good.substr(0, colon)));
  // Two characters fewer leave the exponent and colon intact but the modulus incomplete.
  EXPECT_FALSE(IsUsablePublicKey(good.substr(0, good.size() - 2)));
  EXPECT_FALSE(IsUsablePublicKey(good.substr(0, colon + 1) + TRSA::EncodeRsaText(short_top)));
  // Here the modulus is untouched and the exponent is three zero bytes: present and decodable, but
  // zero in value.
  EXPECT_FALSE(IsUsablePublicKey(TRSA::EncodeRsaText(std::string(3, '\0')) + good.substr(colon)));
}

}  // namespace
}  // namespace ostrel::testing
