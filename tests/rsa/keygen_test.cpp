/*
 * Generates two RSA key pairs and checks each from outside: the layout of the texts, the
 * arithmetic of the numbers in them, and a round trip through TRSA. The texts are decoded by the
 * oracle's Base64 and rebuilt as GMP numbers, so the number checks do not rely on TRSA.
 */
#include "rsa/keygen.h"

#include <gtest/gtest.h>

#include <random>

#include "rsa/rsa.h"
#include "rsa_oracle.h"

namespace ostrel {
namespace {

using test::Mpz;

// The key numbers as the test reads them from the texts itself.
Mpz KeyNumber(const std::string& part) {
  std::string bytes = test::OracleDecode(part);
  Mpz x;
  // Words run from the least significant up, but bytes within a word from the most significant
  // down, so the word at byte i is shifted by 8 * i bits: bytes 0 1 0 1 give 65537.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    unsigned long word = 0;
    for (size_t j = i; j < i + 4 && j < bytes.size(); ++j) word = (word << 8) | static_cast<unsigned char>(bytes[j]);
    Mpz w(word);
    mpz_mul_2exp(w, w, 8 * i);
    mpz_add(x, x, w);
  }
  return x;
}

TEST(KeyGeneration, PairsHaveTheKeyTextForm) {
  TRsaKeyTexts first = GenerateRsaKeyPair();
  TRsaKeyTexts second = GenerateRsaKeyPair();
  EXPECT_NE(first.PublicKey, second.PublicKey);
  std::mt19937 rng(1);
  for (const TRsaKeyTexts* keys : {&first, &second}) {
    // At six bits a character, 4 bytes take 6 and 64 bytes take 86: 6 + 1 + 86 = 93, and 86 + 1 +
    // 86 = 173.
    ASSERT_EQ(keys->PublicKey.size(), 93u);
    ASSERT_EQ(keys->PrivateKey.size(), 173u);
    ASSERT_EQ(keys->PublicKey[6], ':');
    ASSERT_EQ(keys->PrivateKey[86], ':');
    const std::string private_text(keys->PrivateKey.view());
    const std::string modulus = keys->PublicKey.substr(7);
    EXPECT_EQ(private_text.substr(0, 86), modulus);
    EXPECT_EQ(test::OracleDecode(keys->PublicKey.substr(0, 6)), std::string("\0\1\0\1", 4));
    std::string n_bytes = test::OracleDecode(modulus);
    ASSERT_EQ(n_bytes.size(), 64u);
    // Byte 60 leads the last, most significant word.
    EXPECT_GE(static_cast<unsigned char>(n_bytes[60]), 0x80) << "exactly 512 bits";
    EXPECT_EQ(test::OracleDecode(private_text.substr(87)).size(), 64u);

    // x^(e d) = x (mod n) for random x, and n is no prime.
    Mpz n = KeyNumber(modulus), d = KeyNumber(private_text.substr(87)), e(65537), x, y;
    EXPECT_EQ(mpz_sizeinbase(n, 2), 512u);
    EXPECT_EQ(mpz_probab_prime_p(n, 25), 0);
    EXPECT_LT(mpz_cmp(d, n), 0);
    for (int i = 0; i < 8; ++i) {
      // x has at most 432 bits, so it stays below n and must come back unreduced.
      mpz_set_ui(x, rng());
      mpz_mul_2exp(x, x, 400);
      mpz_add_ui(x, x, rng());
      mpz_powm(y, x, e, n);
      mpz_powm(y, y, d, n);
      EXPECT_EQ(y, x);
    }

    TRSA rsa;
    rsa.SetKeyBits(kb0512);
    rsa.SetPublicKey(keys->PublicKey);
    rsa.SetPrivateKey(keys->PrivateKey.view());
    for (size_t len = 0; len < 140; len += 7) {
      std::string text(len, '\0');
      for (auto& ch : text) ch = static_cast<char>(rng());
      EXPECT_EQ(rsa.PrivateDecrypt(rsa.PublicEncrypt(text)), text);
    }
  }
}

}  // namespace
}  // namespace ostrel
