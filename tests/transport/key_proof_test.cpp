// The gateway's proof of a session key: made with one key pair, it holds for that pair's
// public key, that session key, that recipient and that use, and for nothing changed.
#include <gtest/gtest.h>

#include <functional>

#include "rsa/rsa.h"
#include "test_keys.h"
#include "transport/key_proof.h"

namespace ostrel::testing {
namespace {

// The wrong-key case below uses 24 of another letter, so the length is equal and only the content
// can make that check fail.
const std::string kKey(24, 'k');
// Too large for 32 bits and not a whole second, so a time cut to an int or rounded to seconds
// would fail the comparison with unix_ms.
constexpr std::int64_t kWhen = 1798000000123;

TEST(KeyProof, HoldsForItsKeyAndSignerOnly) {
  const TestKeyPair& gateway = KeyPairA();
  const TestKeyPair& other = KeyPairB();
  const std::string proof =
      MakeKeyProofText(kKey, 'I', kWhen, KeyUse::kSettlement, gateway.public_key, gateway.private_key);
  std::optional<KeyProof> ok = CheckKeyProofText(proof, kKey, gateway.public_key);
  // ASSERT, not EXPECT: the next lines read through the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->recipient, 'I');
  EXPECT_EQ(ok->unix_ms, kWhen);
  EXPECT_EQ(ok->use, KeyUse::kSettlement);

  // Changes a copy, so proof stays whole for the other rows; the index is not checked and must lie
  // inside the text.
  auto with = [&](std::size_t at, char ch) {
    std::string t = proof;
    t[at] = ch;
    return t;
  };
  // The signature is the last field and its alphabet has no blank, so the last blank ends the use
  // field and the use letter stands at signature_at - 2.
  const std::size_t signature_at = proof.rfind(' ') + 1;
  // A changed character must really differ: the time and signature rows look at the old one first,
  // so 'A' in the signature becomes 'B' and anything else becomes 'A'.
  struct Case {
    const char* what;
    std::string text, key, signer;
  } cases[] = {
      {"another session key", proof, std::string(24, 'j'), gateway.public_key},
      {"another signer's key", proof, kKey, other.public_key},
      {"signed by another pair", MakeKeyProofText(kKey, 'I', kWhen, KeyUse::kSettlement, other.public_key,
                                                  other.private_key),
       kKey, gateway.public_key},
      {"recipient changed", with(0, 'A'), kKey, gateway.public_key},
      {"time changed", with(2, proof[2] == '1' ? '2' : '1'), kKey, gateway.public_key},
      {"use changed", with(signature_at - 2, 'C'), kKey, gateway.public_key},
      {"signature changed", with(signature_at + 3, proof[signature_at + 3] == 'A' ? 'B' : 'A'), kKey,
       gateway.public_key},
      {"signature cut", proof.substr(0, proof.size() - 2), kKey, gateway.public_key},
      {"no signature", proof.substr(0, signature_at), kKey, gateway.public_key},
      {"not a proof", "hello", kKey, gateway.public_key},
      {"empty", "", kKey, gateway.public_key},
      {"no time", "I  C " + proof.substr(signature_at), kKey, gateway.public_key},
      {"unknown use", with(signature_at - 2, 'X'), kKey, gateway.public_key},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckKeyProofText(c.text, c.key, c.signer)) << c.what;
  }
}

// The signature itself: one block, checked whole; a number of the modulus or above, or any
// other digest, is refused.
TEST(KeyProof, SignatureIsOneBlockAndOnlyItsDigestVerifies) {
  const TestKeyPair& pair = KeyPairA();
  TRSA signer;
  signer.SetKeyBits(kb0512);
  signer.SetPublicKey(pair.public_key);
  signer.SetPrivateKey(pair.private_key);
  const std::string digest(20, '\x5a');
  const std::string signature = signer.SignDigest(digest);
  // 512 bits are 64 bytes: the decoded signature must fill the whole block.
  EXPECT_EQ(TRSA::DecodeRsaText(signature).size(), 64u);
  EXPECT_EQ(signer.SignDigest(digest), signature) << "deterministic";
  TRSA checker;
  checker.SetKeyBits(kb0512);
  checker.SetPublicKey(pair.public_key);
  EXPECT_TRUE(checker.VerifyDigest(digest, signature));
  EXPECT_FALSE(checker.VerifyDigest(std::string(20, '\x5b'), signature));
  // 64 bytes of FF are 2^512 - 1, which no 512-bit modulus exceeds; the number on the next line is
  // small enough but one byte short of a block.
  EXPECT_FALSE(checker.VerifyDigest(digest, TRSA::EncodeRsaText(std::string(64, '\xff'))));
  EXPECT_FALSE(checker.VerifyDigest(digest, TRSA::EncodeRsaText(std::string(63, '\x01'))));
  EXPECT_FALSE(checker.VerifyDigest("", signature));
  EXPECT_THROW(checker.SignDigest(digest), ENoKeyLoaded) << "no private key";
}

}  // namespace
}  // namespace ostrel::testing
