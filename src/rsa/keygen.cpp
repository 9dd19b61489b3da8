#include "rsa/keygen.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/random_bytes.h"
#include "rsa/big_number.h"
#include "rsa/rsa.h"

namespace ostrel {

namespace {

constexpr unsigned kPrimeDigits = 8;    // 256 bits
constexpr unsigned kModulusDigits = 16;  // 512 bits
constexpr TDigit kPublicExponent = 65537;
// A composite passes one round with a chance of at most 1/4; 41 rounds stay below 2^-80.
constexpr int kMillerRabinRounds = 41;

TDigit SmallMod(const TDigit* a, unsigned digits, TDigit m) {
  std::uint64_t r = 0;
  for (unsigned i = digits; i-- > 0;) r = ((r << 32) | a[i]) % m;
  return static_cast<TDigit>(r);
}

std::uint64_t SmallPowMod(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
  std::uint64_t r = 1;
  b %= m;
  while (e > 0) {
    if (e & 1) r = r * b % m;
    b = b * b % m;
    e >>= 1;
  }
  return r;
}

bool HasSmallFactor(const TDigit* n) {
  static const TDigit kPrimes[] = {
      3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
      71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
      163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257,
      263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367,
      373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439, 443, 449, 457, 461, 463, 467,
      479, 487, 491, 499, 503, 509, 521, 523, 541, 547, 557, 563, 569, 571, 577, 587, 593, 599,
      601, 607, 613, 617, 619, 631, 641, 643, 647, 653, 659, 661, 673, 677, 683, 691, 701, 709,
      719, 727, 733, 739, 743, 751, 757, 761, 769, 773, 787, 797, 809, 811, 821, 823, 827, 829,
      839, 853, 857, 859, 863, 877, 881, 883, 887, 907, 911, 919, 929, 937, 941, 947, 953, 967,
      971, 977, 983, 991, 997};
  for (TDigit p : kPrimes) {
    if (SmallMod(n, kPrimeDigits, p) == 0) return true;
  }
  return false;
}

// Miller-Rabin with random bases in [2, n - 2], for an odd n > 4 of kPrimeDigits digits.
bool ProbablyPrime(const TDigit* n) {
  struct {
    TDigit one[kPrimeDigits];
    TDigit n_minus_1[kPrimeDigits];
    TDigit n_minus_3[kPrimeDigits];
    TDigit odd[kPrimeDigits];
    TDigit base[kPrimeDigits];
    TDigit x[kPrimeDigits];
  } w;
  NumZero(w.one, kPrimeDigits);
  w.one[0] = 1;
  NumSub(w.n_minus_1, n, w.one, kPrimeDigits);
  NumCopy(w.n_minus_3, w.n_minus_1, kPrimeDigits);
  w.n_minus_3[0] -= 2;  // n is odd and large: no borrow

  // n - 1 = odd * 2^s
  unsigned s = 0;
  NumCopy(w.odd, w.n_minus_1, kPrimeDigits);
  while ((w.odd[0] & 1) == 0) {
    NumShiftRight(w.odd, w.odd, 1, kPrimeDigits);
    ++s;
  }

  bool prime = true;
  for (int round = 0; round < kMillerRabinRounds && prime; ++round) {
    RandomBytes(w.base, sizeof(w.base));
    NumMod(w.base, w.base, kPrimeDigits, w.n_minus_3, kPrimeDigits);
    NumAdd(w.base, w.base, w.one, kPrimeDigits);
    NumAdd(w.base, w.base, w.one, kPrimeDigits);
    NumModExp(w.x, w.base, w.odd, kPrimeDigits, n, kPrimeDigits);
    if (NumCompare(w.x, w.one, kPrimeDigits) == 0 || NumCompare(w.x, w.n_minus_1, kPrimeDigits) == 0) {
      continue;
    }
    bool witness = true;
    for (unsigned i = 1; i < s && witness; ++i) {
      NumModMul(w.x, w.x, w.x, n, kPrimeDigits);
      if (NumCompare(w.x, w.n_minus_1, kPrimeDigits) == 0) witness = false;
    }
    if (witness) prime = false;
  }
  Scrub(&w, sizeof(w));
  return prime;
}

// A 256-bit prime p with its top two bits set (so two of them make exactly 512 bits) and
// p - 1 prime to the public exponent.
void RandomPrime(TDigit* p) {
  for (;;) {
    RandomBytes(p, kPrimeDigits * sizeof(TDigit));
    p[kPrimeDigits - 1] |= 0xC0000000u;
    p[0] |= 1;
    if (SmallMod(p, kPrimeDigits, kPublicExponent) == 1) continue;
    if (HasSmallFactor(p)) continue;
    if (ProbablyPrime(p)) return;
  }
}

void AppendKeyNumber(Secret& bytes, const TDigit* number, unsigned digits) {
  for (unsigned i = 0; i < digits; ++i) {
    bytes.push_back(static_cast<char>(number[i] >> 24));
    bytes.push_back(static_cast<char>(number[i] >> 16));
    bytes.push_back(static_cast<char>(number[i] >> 8));
    bytes.push_back(static_cast<char>(number[i]));
  }
}

// The RSA text of a key number; the private exponent's goes straight into a Secret.
std::string KeyPart(const TDigit* number, unsigned digits) {
  Secret bytes;
  AppendKeyNumber(bytes, number, digits);
  return TRSA::EncodeRsaText(bytes.view());
}

bool RoundTrips(const TRsaKeyTexts& keys) {
  TRSA rsa;
  rsa.SetKeyBits(kb0512);
  rsa.SetPublicKey(keys.PublicKey);
  rsa.SetPrivateKey(keys.PrivateKey.view());
  std::string probe(62, '\0');
  RandomBytes(probe.data(), probe.size());
  for (const std::string& text : {std::string(), probe, probe + probe}) {
    if (rsa.PrivateDecrypt(rsa.PublicEncrypt(text)) != text) return false;
  }
  return true;
}

bool TryGenerate(TRsaKeyTexts& keys) {
  struct {
    TDigit p[kPrimeDigits];
    TDigit q[kPrimeDigits];
    TDigit n[kModulusDigits];
    TDigit phi[kModulusDigits];
    TDigit kphi[kModulusDigits + 1];
    TDigit e[kModulusDigits + 1];
    TDigit d[kModulusDigits + 1];
    TDigit rest[kModulusDigits + 1];
  } w;
  RandomPrime(w.p);
  do {
    RandomPrime(w.q);
  } while (NumCompare(w.p, w.q, kPrimeDigits) == 0);
  NumMul(w.n, w.p, w.q, kPrimeDigits);

  // phi = (p - 1)(q - 1); p and q are odd, so minus one only clears the low bit.
  w.p[0] ^= 1;
  w.q[0] ^= 1;
  NumMul(w.phi, w.p, w.q, kPrimeDigits);

  // d = (k phi + 1) / e, with k chosen so that k phi = -1 (mod e): then e d = 1 (mod phi).
  const std::uint64_t r = SmallMod(w.phi, kModulusDigits, kPublicExponent);
  const std::uint64_t r_inverse = SmallPowMod(r, kPublicExponent - 2, kPublicExponent);
  const TDigit k = static_cast<TDigit>((kPublicExponent - r_inverse) % kPublicExponent);
  NumZero(w.kphi, kModulusDigits + 1);
  w.kphi[kModulusDigits] = NumAddDigitMul(w.kphi, w.kphi, k, w.phi, kModulusDigits);
  NumZero(w.e, kModulusDigits + 1);
  w.e[0] = 1;
  NumAdd(w.kphi, w.kphi, w.e, kModulusDigits + 1);
  w.e[0] = kPublicExponent;
  NumDivMod(w.d, w.rest, w.kphi, kModulusDigits + 1, w.e, 1);
  const bool exact = w.rest[0] == 0 && w.d[kModulusDigits] == 0 && k != 0;

  keys.PrivateKey.clear();
  const std::string modulus = KeyPart(w.n, kModulusDigits);
  keys.PublicKey = KeyPart(w.e, 1) + ":" + modulus;
  // Built in place, so no temporary copy of the private part is left behind unwiped.
  const Secret exponent(KeyPart(w.d, kModulusDigits));
  keys.PrivateKey.reserve(modulus.size() + 1 + exponent.size());
  keys.PrivateKey.append(modulus).append(1, ':').append(exponent);
  Scrub(&w, sizeof(w));
  return exact && RoundTrips(keys);
}

}  // namespace

TRsaKeyTexts GenerateRsaKeyPair() {
  TRsaKeyTexts keys;
  while (!TryGenerate(keys)) {
  }
  return keys;
}

}  // namespace ostrel
