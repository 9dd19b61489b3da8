/*
 * Checks Blowfish at two levels against one vector file whose records hold key, plaintext and
 * ciphertext: first the bare key setup and block functions, then the cipher class. Each block is
 * encrypted in place and the result decrypted again, so the decryption check relies on the
 * encryption before it.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>

#include "crypto/blowfish_cipher.h"
#include "crypto/cipher_test_support.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::ToHex;

TEST(BlowfishBlock, PublishedKnownAnswers) {
  const auto vectors = testing::ReadVectors("blowfish.vec");
  ASSERT_EQ(vectors.size(), 58u);  // 34 ECB answers and 24 key lengths
  for (const auto& v : vectors) {
    ASSERT_EQ(v.fields.size(), 3u) << "line " << v.line;
    BlowfishKey state;
    BlowfishSetKey(state, v.fields[0].data(), static_cast<int>(v.fields[0].size()));
    Bytes block = v.fields[1];
    BlowfishEncryptBlock(state, block.data());
    EXPECT_EQ(ToHex(block), ToHex(v.fields[2])) << "encrypt, line " << v.line;
    BlowfishDecryptBlock(state, block.data());
    EXPECT_EQ(ToHex(block), ToHex(v.fields[1])) << "decrypt, line " << v.line;
  }
}

// The first and last entries are compared (subkeys 0 and 17, boxes 0/0 and 3/255), so a table that
// is shifted or cut short shows at one end.
TEST(BlowfishBlock, StartsFromTheDigitsOfPi) {
  EXPECT_EQ(kBlowfishInitialKey.p[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitialKey.p[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitialKey.s[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitialKey.s[3][255], 0x3AC372E6u);
}

TEST(BlowfishCipher, KeysLikeTheBlockFunctionAndKeepsItsByteOrder) {
  TCipher_Blowfish c;
  EXPECT_EQ(c.BlockLength(), 8);
  EXPECT_EQ(c.KeyLength(), 56);
  for (const auto& v : testing::ReadVectors("blowfish.vec")) {
    c.Init(v.fields[0].data(), static_cast<int>(v.fields[0].size()));
    Bytes block = v.fields[1];
    c.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(v.fields[2])) << "line " << v.line;
    c.DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(v.fields[1])) << "line " << v.line;
  }
  // Keys beyond 56 bytes are cut.
  const Bytes long_key = testing::Pattern(70, 1);
  // Both objects read the same 70-byte buffer, one told 70 and one 56. Equal ciphertexts of a zero
  // block mean the last 14 bytes had no influence.
  TCipher_Blowfish cut, exact;
  cut.Init(long_key.data(), 70);
  exact.Init(long_key.data(), 56);
  Bytes a(8, 0), b(8, 0);
  cut.EncryptBlock(a.data());
  exact.EncryptBlock(b.data());
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace ostrel
