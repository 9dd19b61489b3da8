// What the RSA component and key generation free holds no private key or plain text.
#include <gtest/gtest.h>

#include <string>

#include "core/secret.h"
#include "freed_memory_watch.h"
#include "rsa/keygen.h"
#include "rsa/rsa.h"
#include "rsa_oracle.h"

namespace ostrel {
namespace {

using testing::FreedMemoryWatch;

TEST(Wiping, TheComponentLeavesNoPrivateKeyOrPlainTextBehind) {
  test::OracleKey key, other;
  test::MakeOracleKey(key, 21);
  test::MakeOracleKey(other, 22);
  // The modulus takes 86 characters and the colon one, so this is the private exponent alone; the
  // modulus is public and is not watched for.
  const std::string exponent_part = key.private_text.substr(87);
  const std::string exponent_bytes = test::OracleDecode(exponent_part);
  const std::string plain = "a session key of 24 ch. plus a longer tail to leave the small buffer";
  // '=' is outside the key texts' alphabet, so loading this must throw.
  const std::string broken_private_text = key.private_text + "=";
  for (const std::string* secret : {&exponent_part, &exponent_bytes, &plain}) {
    // The watch starts before the component exists and is asked after the inner block has
    // destroyed it, so frees made by the destructor count too; decrypted outlives that block.
    FreedMemoryWatch watch(*secret);
    std::string decrypted;
    {
      TRSA rsa;
      rsa.SetKeyBits(kb0512);
      rsa.SetPublicKey(key.public_text);
      rsa.SetPrivateKey(key.private_text);
      decrypted = rsa.PrivateDecrypt(rsa.PublicEncrypt(plain));
      rsa.SetPrivateKey(other.private_text);  // the first key's text is replaced
      EXPECT_THROW(rsa.SetPrivateKey(broken_private_text), EConvertError);
    }
    EXPECT_FALSE(watch.SawSecret()) << secret->size() << " characters";
    EXPECT_TRUE(decrypted == plain);
    Scrub(decrypted);  // the caller's own copy
  }
}

TEST(Wiping, KeyTextsMovedOverLeaveNoPrivateKeyBehind) {
  TRsaKeyTexts keys = GenerateRsaKeyPair();
  // Copied before the watch starts, since the assignment below replaces the first pair.
  const std::string private_text(keys.PrivateKey.view());
  {
    FreedMemoryWatch watch(private_text);
    keys = GenerateRsaKeyPair();
    EXPECT_FALSE(watch.SawSecret());
  }
  EXPECT_EQ(keys.PrivateKey.size(), 173u);
  // A different text shows that the second pair did take the first one's place.
  EXPECT_NE(keys.PrivateKey, private_text);
}

}  // namespace
}  // namespace ostrel
