#pragma once
// The test's own view of the RSA texts and numbers, built without TRSA: Base64 from OpenSSL
// with the alphabet swapped, key numbers and block numbers assembled byte by byte, and a
// 512-bit key pair made by GMP.
#include <gmp.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "gmp_oracle.h"

namespace ostrel::test {

inline const std::string kRsaAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline const std::string kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string OracleEncode(const std::string& bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  std::string text;
  for (int i = 0; i < n && out[i] != '='; ++i) {
    text += kRsaAlphabet[kBase64Alphabet.find(static_cast<char>(out[i]))];
  }
  return text;
}

inline std::string OracleDecode(const std::string& text) {
  std::string bytes;
  unsigned bits = 0, count = 0;
  for (char ch : text) {
    bits = (bits << 6) | static_cast<unsigned>(kRsaAlphabet.find(ch));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count);
      bits &= (1u << count) - 1;
    }
  }
  return bytes;
}

// words 32-bit words from the least significant up, each written most significant byte first.
inline std::string KeyNumberBytes(const Mpz& x, unsigned words) {
  std::vector<TDigit> digits = ToDigits(x, words);
  std::string bytes;
  for (TDigit w : digits) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(w >> shift);
  }
  return bytes;
}

// A block's bytes as a number, the first byte least significant.
inline void BlockNumber(Mpz& out, const std::string& bytes) {
  mpz_import(out, bytes.size(), -1, 1, 0, 0, bytes.data());
}

inline std::string BlockBytes(const Mpz& x, size_t count) {
  std::string bytes(count, '\0');
  size_t written = 0;
  std::vector<unsigned char> buf(count + 8, 0);
  mpz_export(buf.data(), &written, -1, 1, 0, 0, x);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(buf[i]);
  return bytes;
}

struct OracleKey {
  Mpz n, e, d;
  std::string public_text, private_text;
};

// A 512-bit key from two 256-bit primes with the top bits set, from a fixed seed.
inline void MakeOracleKey(OracleKey& key, unsigned long seed) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, seed);
  Mpz p, q, phi, p1, q1, top;
  mpz_set_ui(key.e, 65537);
  mpz_ui_pow_ui(top, 2, 255);
  for (;;) {
    mpz_urandomb(p, state, 254);
    mpz_add(p, p, top);
    mpz_setbit(p, 254);
    mpz_nextprime(p, p);
    mpz_urandomb(q, state, 254);
    mpz_add(q, q, top);
    mpz_setbit(q, 254);
    mpz_nextprime(q, q);
    mpz_mul(key.n, p, q);
    mpz_sub_ui(p1, p, 1);
    mpz_sub_ui(q1, q, 1);
    mpz_mul(phi, p1, q1);
    if (mpz_sizeinbase(key.n, 2) == 512 && mpz_invert(key.d, key.e, phi) != 0) break;
  }
  gmp_randclear(state);
  key.public_text = OracleEncode(KeyNumberBytes(key.e, 1)) + ":" + OracleEncode(KeyNumberBytes(key.n, 16));
  key.private_text = OracleEncode(KeyNumberBytes(key.n, 16)) + ":" + OracleEncode(KeyNumberBytes(key.d, 16));
}

}  // namespace ostrel::test
