#include "crypto/blowfish.h"

#include <gtest/gtest.h>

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

TEST(BlowfishBlock, StartsFromTheDigitsOfPi) {
  EXPECT_EQ(kBlowfishInitialKey.p[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitialKey.p[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitialKey.s[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitialKey.s[3][255], 0x3AC372E6u);
}

}  // namespace
}  // namespace ostrel
