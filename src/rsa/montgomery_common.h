#pragma once
// What every Montgomery kernel of the RSA engine shares (internal to the arithmetic): 64-bit
// limbs, masks that keep secret-dependent choices out of branches, and the final subtraction.
#include <cstdint>

#include "rsa/big_number.h"

// On x86-64 some steps are a few instructions of assembly; elsewhere, or with
// OSTREL_RSA_PORTABLE defined (to test that form here), they are plain C++.
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
#define OSTREL_RSA_X86_64 1
#include <x86intrin.h>
#endif

namespace ostrel::montgomery {

using Limb = std::uint64_t;
using Wide = unsigned __int128;

inline constexpr unsigned kMaxLimbs = (MaxDigits + 1) / 2;

// A limb count known when compiling (so the loops unroll), or one known only when running.
template <unsigned N>
struct FixedSize {
  static constexpr unsigned kCapacity = N;
  static constexpr unsigned Limbs() { return N; }
};

struct RuntimeSize {
  static constexpr unsigned kCapacity = kMaxLimbs;
  unsigned limbs;
  unsigned Limbs() const { return limbs; }
};

// *out = x - y - borrow; returns the new borrow.
inline unsigned char SubBorrow(unsigned char borrow, Limb x, Limb y, Limb* out) {
#ifdef OSTREL_RSA_X86_64
  unsigned long long d;
  borrow = _subborrow_u64(borrow, x, y, &d);
  *out = d;
  return borrow;
#else
  Wide d = static_cast<Wide>(x) - y - borrow;
  *out = static_cast<Limb>(d);
  return static_cast<unsigned char>((d >> 64) & 1);
#endif
}

// Keeps the optimiser from turning a mask back into a branch.
inline Limb Opaque(Limb x) {
  __asm__("" : "+r"(x));
  return x;
}

// All ones when x == y, else 0, without a branch.
inline Limb EqualMask(Limb x, Limb y) {
  Limb d = Opaque(x ^ y);
  return Opaque(((d | (0 - d)) >> 63) - 1);
}

// r = t - m when t (n + 1 limbs, below 2m) is at least m, else t; chosen by masking.
template <class S>
inline void ReduceOnce(const S& s, Limb* r, const Limb* t, const Limb* m) {
  const unsigned n = s.Limbs();
  unsigned char borrow = 0;
#pragma GCC unroll 32
  for (unsigned j = 0; j < n; ++j) borrow = SubBorrow(borrow, t[j], m[j], &r[j]);
  // Keep the difference unless it went below zero (a borrow not covered by t's top limb).
  Limb keep_t = Opaque(0 - (static_cast<Limb>(borrow) & (t[n] ^ 1)));
#pragma GCC unroll 32
  for (unsigned j = 0; j < n; ++j) r[j] = (r[j] & ~keep_t) | (t[j] & keep_t);
}

}  // namespace ostrel::montgomery
