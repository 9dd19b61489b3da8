#include "rsa/big_number.h"

#include <cstring>

#include "core/secret.h"
#include "rsa/modular_exponent.h"

namespace ostrel {

namespace {

constexpr unsigned kProductDigits = 2 * MaxDigits;       // 514
constexpr unsigned kDividendDigits = 2 * MaxDigits + 1;  // 515: the shifted dividend

template <class T, std::size_t N>
void Wipe(T (&array)[N]) {
  Scrub(array, sizeof(array));
}

}  // namespace

void NumCopy(TDigit* a, const TDigit* b, unsigned digits) {
  if (a == b) return;
  for (unsigned i = 0; i < digits; ++i) a[i] = b[i];
}

void NumZero(TDigit* a, unsigned digits) {
  for (unsigned i = 0; i < digits; ++i) a[i] = 0;
}

unsigned NumDigits(const TDigit* a, unsigned digits) {
  while (digits > 0 && a[digits - 1] == 0) --digits;
  return digits;
}

int NumCompare(const TDigit* a, const TDigit* b, unsigned digits) {
  for (unsigned i = digits; i-- > 0;) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

TDigit NumAdd(TDigit* a, const TDigit* b, const TDigit* c, unsigned digits) {
  std::uint64_t carry = 0;
  for (unsigned i = 0; i < digits; ++i) {
    carry += static_cast<std::uint64_t>(b[i]) + c[i];
    a[i] = static_cast<TDigit>(carry);
    carry >>= 32;
  }
  return static_cast<TDigit>(carry);
}

TDigit NumSub(TDigit* a, const TDigit* b, const TDigit* c, unsigned digits) {
  TDigit borrow = 0;
  for (unsigned i = 0; i < digits; ++i) {
    std::uint64_t diff = static_cast<std::uint64_t>(b[i]) - c[i] - borrow;
    a[i] = static_cast<TDigit>(diff);
    borrow = static_cast<TDigit>(diff >> 63);
  }
  return borrow;
}

namespace {

// Both shifts: 32 bits or more do nothing, 0 copies. The left shift walks up from the least
// significant digit and the right shift down from the most, so a may be b either way.
template <bool kLeft>
TDigit Shift(TDigit* a, const TDigit* b, unsigned bits, unsigned digits) {
  if (bits >= 32) return 0;
  if (bits == 0) {
    NumCopy(a, b, digits);
    return 0;
  }
  TDigit carry = 0;
  for (unsigned k = 0; k < digits; ++k) {
    const unsigned i = kLeft ? k : digits - 1 - k;
    const TDigit x = b[i];
    a[i] = (kLeft ? x << bits : x >> bits) | carry;
    carry = kLeft ? x >> (32 - bits) : x << (32 - bits);
  }
  return carry;
}

}  // namespace

TDigit NumShiftLeft(TDigit* a, const TDigit* b, unsigned bits, unsigned digits) {
  return Shift<true>(a, b, bits, digits);
}

TDigit NumShiftRight(TDigit* a, const TDigit* b, unsigned bits, unsigned digits) {
  return Shift<false>(a, b, bits, digits);
}

TDigit NumAddDigitMul(TDigit* a, const TDigit* b, TDigit c, const TDigit* d, unsigned digits) {
  if (c == 0) return 0;
  std::uint64_t carry = 0;
  for (unsigned i = 0; i < digits; ++i) {
    carry += static_cast<std::uint64_t>(c) * d[i] + b[i];
    a[i] = static_cast<TDigit>(carry);
    carry >>= 32;
  }
  return static_cast<TDigit>(carry);
}

TDigit NumSubDigitMul(TDigit* a, const TDigit* b, TDigit c, const TDigit* d, unsigned digits) {
  if (c == 0) return 0;
  TDigit borrow = 0;
  for (unsigned i = 0; i < digits; ++i) {
    // borrow + c * d[i] fits 64 bits; its low digit is taken from b[i].
    std::uint64_t take = static_cast<std::uint64_t>(c) * d[i] + borrow;
    TDigit low = static_cast<TDigit>(take);
    TDigit x = b[i];
    a[i] = x - low;
    borrow = static_cast<TDigit>(take >> 32) + (x < low ? 1 : 0);
  }
  return borrow;
}

void NumMul(TDigit* a, const TDigit* b, const TDigit* c, unsigned digits) {
  if (digits > MaxDigits) return;
  TDigit t[kProductDigits];
  NumZero(t, 2 * digits);
  unsigned bn = NumDigits(b, digits);
  unsigned cn = NumDigits(c, digits);
  for (unsigned i = 0; i < bn; ++i) t[i + cn] += NumAddDigitMul(&t[i], &t[i], b[i], c, cn);
  NumCopy(a, t, 2 * digits);
  Wipe(t);
}

void NumDivMod(TDigit* q, TDigit* r, const TDigit* c, unsigned c_digits, const TDigit* d,
               unsigned d_digits) {
  unsigned dn = NumDigits(d, d_digits);
  if (dn == 0 || dn > MaxDigits || c_digits > kProductDigits) return;

  TDigit cc[kDividendDigits];
  TDigit dd[MaxDigits];
  unsigned shift = 32 - DigitBits(d[dn - 1]);
  NumZero(cc, dn);
  cc[c_digits] = NumShiftLeft(cc, c, shift, c_digits);
  NumShiftLeft(dd, d, shift, dn);
  TDigit t = dd[dn - 1];

  NumZero(q, c_digits);
  for (int i = static_cast<int>(c_digits) - static_cast<int>(dn); i >= 0; --i) {
    // Estimate from below, then correct upwards.
    TDigit estimate = (t == 0xFFFFFFFFu) ? cc[i + dn] : DigitDiv({cc[i + dn], cc[i + dn - 1]}, t + 1);
    cc[i + dn] -= NumSubDigitMul(&cc[i], &cc[i], estimate, dd, dn);
    while (cc[i + dn] != 0 || NumCompare(&cc[i], dd, dn) >= 0) {
      ++estimate;
      cc[i + dn] -= NumSub(&cc[i], &cc[i], dd, dn);
    }
    q[i] = estimate;
  }

  NumZero(r, d_digits);
  NumShiftRight(r, cc, shift, dn);
  Wipe(cc);
  Wipe(dd);
}

void NumMod(TDigit* r, const TDigit* b, unsigned b_digits, const TDigit* c, unsigned c_digits) {
  if (b_digits > kProductDigits) return;
  TDigit q[kProductDigits];
  NumDivMod(q, r, b, b_digits, c, c_digits);
  Wipe(q);
}

void NumModMul(TDigit* a, const TDigit* b, const TDigit* c, const TDigit* d, unsigned digits) {
  if (digits > MaxDigits) return;
  TDigit t[kProductDigits];
  NumMul(t, b, c, digits);
  NumMod(a, t, 2 * digits, d, digits);
  Wipe(t);
}

namespace {

// NumModExp and NumModExpPublic: the same results, by the engine the exponent allows.
void ModExp(TDigit* a, const TDigit* b, const TDigit* c, unsigned c_digits, const TDigit* d,
            unsigned d_digits, bool public_exponent) {
  if (d_digits > MaxDigits || d_digits == 0) return;
  unsigned cn = NumDigits(c, c_digits);
  unsigned dn = NumDigits(d, d_digits);
  if (cn == 0 || dn == 0) {
    // b^0 is 1, and a zero modulus reduces nothing.
    NumZero(a, d_digits);
    a[0] = 1;
    return;
  }
  if ((d[0] & 1) == 0) {
    DivisionModExp(a, b, d_digits, c, cn, d, dn);
  } else if (public_exponent) {
    MontgomeryModExpPublic(a, b, d_digits, c, cn, d, dn);
  } else {
    MontgomeryModExp(a, b, d_digits, c, cn, d, dn);
  }
}

}  // namespace

void NumModExp(TDigit* a, const TDigit* b, const TDigit* c, unsigned c_digits, const TDigit* d,
               unsigned d_digits) {
  ModExp(a, b, c, c_digits, d, d_digits, false);
}

void NumModExpPublic(TDigit* a, const TDigit* b, const TDigit* c, unsigned c_digits,
                     const TDigit* d, unsigned d_digits) {
  ModExp(a, b, c, c_digits, d, d_digits, true);
}

unsigned DigitBits(TDigit x) {
  unsigned bits = 0;
  while (x != 0) {
    x >>= 1;
    ++bits;
  }
  return bits;
}

TDigitPair DigitMul(TDigit x, TDigit y) {
  std::uint64_t p = static_cast<std::uint64_t>(x) * y;
  return {static_cast<TDigit>(p >> 32), static_cast<TDigit>(p)};
}

TDigit DigitDiv(TDigitPair hl, TDigit y) {
  if (hl.high >= y) return 0xFFFFFFFFu;  // also covers y = 0
  std::uint64_t n = (static_cast<std::uint64_t>(hl.high) << 32) | hl.low;
  return static_cast<TDigit>(n / y);
}

}  // namespace ostrel
