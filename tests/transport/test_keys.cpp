/*
 * Makes the RSA key pairs of the tests and the text codings that both keys and packets use. A
 * fixed seed drives the prime search, and the numbers are written once as key texts for the
 * transport and once as plain hex for the oracle's GMP arithmetic. Each pair is made on first use
 * and kept for the whole run, so tests can hold references to it.
 */
#include "transport/test_keys.h"

#include <gmp.h>

#include <cstdint>

namespace ostrel::testing {
namespace {

// A key number's bytes: 32-bit words from the least significant, each word's bytes from its
// most significant; Bytes in all (a multiple of 4).
std::string KeyNumberBytes(const mpz_t x, std::size_t bytes) {
  // The exponent 65537 in 4 bytes is the word 00010001, giving bytes 00 01 00 01 and the key text
  // "++2++E". High zero words are written too, so a short private exponent still fills its 64
  // bytes.
  std::string out;
  mpz_t rest, word;
  mpz_init_set(rest, x);
  mpz_init(word);
  for (std::size_t i = 0; i < bytes / 4; ++i) {
    mpz_fdiv_r_2exp(word, rest, 32);
    auto w = static_cast<std::uint32_t>(mpz_get_ui(word));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((w >> shift) & 0xFF);
    mpz_fdiv_q_2exp(rest, rest, 32);
  }
  mpz_clears(rest, word, nullptr);
  return out;
}

std::string ToHex(const mpz_t x) {
  char* text = mpz_get_str(nullptr, 16, x);
  std::string out = text;
  void (*release)(void*, std::size_t);
  // GMP allocated the string, so it goes back through GMP's own release function, which wants the
  // size with the closing zero.
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(text, out.size() + 1);
  return out;
}

TestKeyPair MakeKeyPair(unsigned long seed) {
  gmp_randstate_t random;
  gmp_randinit_default(random);
  gmp_randseed_ui(random, seed);
  mpz_t p, q, n, e, d, phi, p1, q1;
  mpz_inits(p, q, n, e, d, phi, p1, q1, nullptr);
  mpz_set_ui(e, 65537);
  for (;;) {
    for (mpz_t* prime : {&p, &q}) {
      mpz_urandomb(*prime, random, 256);
      // With the top two bits set each prime is at least 3/4 of 2^256, so the product is over
      // 2^511 and has the full 512 bits.
      mpz_setbit(*prime, 255);
      mpz_setbit(*prime, 254);
      mpz_nextprime(*prime, *prime);
    }
    mpz_mul(n, p, q);
    mpz_sub_ui(p1, p, 1);
    mpz_sub_ui(q1, q, 1);
    mpz_mul(phi, p1, q1);
    // The inverse is missing when e shares a factor with phi; then two new primes are drawn, as
    // the generator has moved on.
    if (mpz_sizeinbase(n, 2) == 512 && mpz_invert(d, e, phi) != 0) break;
  }
  TestKeyPair pair;
  std::string modulus = RsaTextEncode(KeyNumberBytes(n, 64));
  pair.public_key = RsaTextEncode(KeyNumberBytes(e, 4)) + ":" + modulus;
  pair.private_key = modulus + ":" + RsaTextEncode(KeyNumberBytes(d, 64));
  pair.n_hex = ToHex(n);
  pair.e_hex = ToHex(e);
  pair.d_hex = ToHex(d);
  mpz_clears(p, q, n, e, d, phi, p1, q1, nullptr);
  gmp_randclear(random);
  return pair;
}

std::string Encode6(const std::string& bytes, const char* alphabet, bool pad) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  // One byte left over gives 2 characters and two give 3, with the unused low bits zero; just the
  // padded form fills up to 4.
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (left == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out += left == 2 ? "=" : "==";
  }
  return out;
}

}  // namespace

std::string RsaTextEncode(const std::string& bytes) {
  return Encode6(bytes, "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", false);
}

std::string Base64Encode(const std::string& bytes) {
  return Encode6(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string HexEncode(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

const TestKeyPair& KeyPairA() {
  static const TestKeyPair pair = MakeKeyPair(2001);
  return pair;
}

const TestKeyPair& KeyPairB() {
  static const TestKeyPair pair = MakeKeyPair(2003);
  return pair;
}

}  // namespace ostrel::testing
