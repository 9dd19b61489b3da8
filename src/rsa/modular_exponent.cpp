#include "rsa/modular_exponent.h"

#include <cstdint>

namespace ostrel {

namespace {

using Limb = std::uint64_t;
using Wide = unsigned __int128;

constexpr unsigned kMaxLimbs = (MaxDigits + 1) / 2;
constexpr unsigned kMaxWindow = 6;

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

// Bits [pos, pos + count) of the exponent, count <= kMaxWindow. Which digits are read
// depends on pos only.
inline unsigned ExponentBits(const TDigit* c, unsigned cn, unsigned pos, unsigned count) {
  unsigned index = pos / 32;
  unsigned offset = pos % 32;
  std::uint64_t word = c[index];
  if (index + 1 < cn) word |= static_cast<std::uint64_t>(c[index + 1]) << 32;
  return static_cast<unsigned>((word >> offset) & ((1u << count) - 1));
}

unsigned WindowFor(unsigned exponent_bits) {
  if (exponent_bits <= 64) return 3;
  if (exponent_bits <= 512) return 4;
  if (exponent_bits <= 1536) return 5;
  return 6;
}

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

template <class S>
struct Workspace {
  Limb modulus[S::kCapacity];
  Limb table[1u << kMaxWindow][S::kCapacity];
  Limb acc[S::kCapacity];
  Limb pick[S::kCapacity];
  Limb scratch[2 * S::kCapacity + 2];
  TDigit power[2 * MaxDigits];  // 2^(64 N), then scratch digits
  TDigit r_mod[MaxDigits];
  TDigit r2_mod[MaxDigits];
};

// r = t - m when t (n + 1 limbs, below 2m) is at least m, else t; chosen by masking.
template <class S>
inline void ReduceOnce(const S& s, Limb* r, const Limb* t, const Limb* m) {
  const unsigned n = s.Limbs();
  Limb borrow = 0;
#pragma GCC unroll 32
  for (unsigned j = 0; j < n; ++j) {
    Wide d = static_cast<Wide>(t[j]) - m[j] - borrow;
    r[j] = static_cast<Limb>(d);
    borrow = static_cast<Limb>(d >> 64) & 1;
  }
  // Keep the difference unless it went below zero (a borrow not covered by t's top limb).
  Limb keep_t = Opaque(0 - (borrow & (t[n] ^ 1)));
#pragma GCC unroll 32
  for (unsigned j = 0; j < n; ++j) r[j] = (r[j] & ~keep_t) | (t[j] & keep_t);
}

// r = a * b / R mod m (Montgomery product, operands below m); r may be a or b.
template <class S>
inline void MontMul(const S& s, Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inv,
                    Limb* t) {
  const unsigned n = s.Limbs();
#pragma GCC unroll 34
  for (unsigned j = 0; j < n + 2; ++j) t[j] = 0;
#pragma GCC unroll 32
  for (unsigned i = 0; i < n; ++i) {
    const Limb ai = a[i];
    Limb carry = 0;
#pragma GCC unroll 32
    for (unsigned j = 0; j < n; ++j) {
      Wide p = static_cast<Wide>(ai) * b[j] + t[j] + carry;
      t[j] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    Wide top = static_cast<Wide>(t[n]) + carry;
    t[n] = static_cast<Limb>(top);
    t[n + 1] = static_cast<Limb>(top >> 64);

    const Limb q = t[0] * m_inv;
    Wide p = static_cast<Wide>(q) * m[0] + t[0];
    carry = static_cast<Limb>(p >> 64);
#pragma GCC unroll 32
    for (unsigned j = 1; j < n; ++j) {
      p = static_cast<Wide>(q) * m[j] + t[j] + carry;
      t[j - 1] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    top = static_cast<Wide>(t[n]) + carry;
    t[n - 1] = static_cast<Limb>(top);
    t[n] = t[n + 1] + static_cast<Limb>(top >> 64);
  }
  ReduceOnce(s, r, t, m);
}

// r = a * a / R mod m: the square first (each cross product once), then the reduction.
template <class S>
inline void MontSqr(const S& s, Limb* r, const Limb* a, const Limb* m, Limb m_inv, Limb* t) {
  const unsigned n = s.Limbs();
#pragma GCC unroll 66
  for (unsigned j = 0; j < 2 * n + 1; ++j) t[j] = 0;
#pragma GCC unroll 32
  for (unsigned i = 0; i + 1 < n; ++i) {
    const Limb ai = a[i];
    Limb carry = 0;
#pragma GCC unroll 32
    for (unsigned j = i + 1; j < n; ++j) {
      Wide p = static_cast<Wide>(ai) * a[j] + t[i + j] + carry;
      t[i + j] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    t[i + n] = carry;
  }
  // Double the cross products (they are below 2^(128n - 1)), then add the squares.
#pragma GCC unroll 64
  for (unsigned j = 2 * n - 1; j > 0; --j) t[j] = (t[j] << 1) | (t[j - 1] >> 63);
  t[0] <<= 1;
  Limb carry = 0;
#pragma GCC unroll 32
  for (unsigned i = 0; i < n; ++i) {
    Wide p = static_cast<Wide>(a[i]) * a[i] + t[2 * i] + carry;
    t[2 * i] = static_cast<Limb>(p);
    p = static_cast<Wide>(t[2 * i + 1]) + static_cast<Limb>(p >> 64);
    t[2 * i + 1] = static_cast<Limb>(p);
    carry = static_cast<Limb>(p >> 64);
  }

  Limb high = 0;
#pragma GCC unroll 32
  for (unsigned i = 0; i < n; ++i) {
    const Limb q = t[i] * m_inv;
    carry = 0;
#pragma GCC unroll 32
    for (unsigned j = 0; j < n; ++j) {
      Wide p = static_cast<Wide>(q) * m[j] + t[i + j] + carry;
      t[i + j] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    Wide p = static_cast<Wide>(t[i + n]) + carry + high;
    t[i + n] = static_cast<Limb>(p);
    high = static_cast<Limb>(p >> 64);
  }
  t[2 * n] = high;
  ReduceOnce(s, r, t + n, m);
}

// out = table[index], reading every entry.
template <class S>
inline void Select(const S& s, Limb* out, const Limb (*table)[S::kCapacity], unsigned entries,
                   unsigned index) {
  const unsigned n = s.Limbs();
  for (unsigned j = 0; j < n; ++j) out[j] = 0;
  for (unsigned k = 0; k < entries; ++k) {
    const Limb mask = EqualMask(k, index);
#pragma GCC unroll 32
    for (unsigned j = 0; j < n; ++j) out[j] |= table[k][j] & mask;
  }
}

void DigitsToLimbs(Limb* out, unsigned limbs, const TDigit* in, unsigned digits) {
  for (unsigned j = 0; j < limbs; ++j) {
    Limb low = 2 * j < digits ? in[2 * j] : 0;
    Limb high = 2 * j + 1 < digits ? in[2 * j + 1] : 0;
    out[j] = low | (high << 32);
  }
}

Limb NegativeInverse(Limb m0) {
  Limb x = m0;  // right in the low 3 bits for any odd m0
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return 0 - x;
}

template <class S>
void MontgomeryRun(const S& s, Workspace<S>& w, TDigit* a, const TDigit* b, unsigned digits,
                   const TDigit* c, unsigned cn, const TDigit* d, unsigned dn) {
  const unsigned n = s.Limbs();
  Limb* t = w.scratch;

  // R mod d and R^2 mod d, R = 2^(64 n), by long division.
  NumZero(w.power, 2 * n + 1);
  w.power[2 * n] = 1;
  NumMod(w.r_mod, w.power, 2 * n + 1, d, dn);
  NumModMul(w.r2_mod, w.r_mod, w.r_mod, d, dn);
  DigitsToLimbs(w.modulus, n, d, dn);
  const Limb m_inv = NegativeInverse(w.modulus[0]);

  // table[k] = b^k in Montgomery form.
  DigitsToLimbs(w.table[0], n, w.r_mod, dn);
  NumMod(w.power, b, NumDigits(b, digits), d, dn);
  DigitsToLimbs(w.acc, n, w.power, dn);
  DigitsToLimbs(w.pick, n, w.r2_mod, dn);
  MontMul(s, w.table[1], w.acc, w.pick, w.modulus, m_inv, t);

  const unsigned total = cn * 32;
  const unsigned window = WindowFor(total);
  const unsigned entries = 1u << window;
  for (unsigned k = 2; k < entries; ++k) {
    MontMul(s, w.table[k], w.table[k - 1], w.table[1], w.modulus, m_inv, t);
  }

  unsigned first = total % window;
  if (first == 0) first = window;
  unsigned pos = total - first;
  Select(s, w.acc, w.table, entries, ExponentBits(c, cn, pos, first));
  while (pos > 0) {
    pos -= window;
    for (unsigned k = 0; k < window; ++k) MontSqr(s, w.acc, w.acc, w.modulus, m_inv, t);
    Select(s, w.pick, w.table, entries, ExponentBits(c, cn, pos, window));
    MontMul(s, w.acc, w.acc, w.pick, w.modulus, m_inv, t);
  }

  // Out of Montgomery form: multiply by 1.
  for (unsigned j = 0; j < n; ++j) w.pick[j] = 0;
  w.pick[0] = 1;
  MontMul(s, w.acc, w.acc, w.pick, w.modulus, m_inv, t);

  NumZero(a, digits);
  for (unsigned j = 0; j < n; ++j) {
    if (2 * j < digits) a[2 * j] = static_cast<TDigit>(w.acc[j]);
    if (2 * j + 1 < digits) a[2 * j + 1] = static_cast<TDigit>(w.acc[j] >> 32);
  }
}

template <class S>
void MontgomeryWith(const S& s, TDigit* a, const TDigit* b, unsigned digits, const TDigit* c,
                    unsigned cn, const TDigit* d, unsigned dn) {
  Workspace<S> w;
  MontgomeryRun(s, w, a, b, digits, c, cn, d, dn);
  WipeBytes(&w, 0, sizeof(w));
}

}  // namespace

void MontgomeryModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                      const TDigit* d, unsigned dn) {
  const unsigned limbs = (dn + 1) / 2;
  switch (limbs) {
    case 4: return MontgomeryWith(FixedSize<4>{}, a, b, digits, c, cn, d, dn);
    case 8: return MontgomeryWith(FixedSize<8>{}, a, b, digits, c, cn, d, dn);
    case 16: return MontgomeryWith(FixedSize<16>{}, a, b, digits, c, cn, d, dn);
    case 32: return MontgomeryWith(FixedSize<32>{}, a, b, digits, c, cn, d, dn);
    default: return MontgomeryWith(RuntimeSize{limbs}, a, b, digits, c, cn, d, dn);
  }
}

void DivisionModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                    const TDigit* d, unsigned dn) {
  constexpr unsigned kWindow = 4;
  constexpr unsigned kEntries = 1u << kWindow;
  struct {
    TDigit table[kEntries][MaxDigits];
    TDigit acc[MaxDigits];
    TDigit pick[MaxDigits];
  } w;

  NumZero(w.table[0], dn);
  w.table[0][0] = 1;
  NumMod(w.table[1], b, NumDigits(b, digits), d, dn);
  for (unsigned k = 2; k < kEntries; ++k) NumModMul(w.table[k], w.table[k - 1], w.table[1], d, dn);

  auto select = [&](TDigit* out, unsigned index) {
    NumZero(out, dn);
    for (unsigned k = 0; k < kEntries; ++k) {
      const TDigit mask = static_cast<TDigit>(EqualMask(k, index));
      for (unsigned j = 0; j < dn; ++j) out[j] |= w.table[k][j] & mask;
    }
  };

  const unsigned total = cn * 32;  // a multiple of the window
  unsigned pos = total - kWindow;
  select(w.acc, ExponentBits(c, cn, pos, kWindow));
  while (pos > 0) {
    pos -= kWindow;
    for (unsigned k = 0; k < kWindow; ++k) NumModMul(w.acc, w.acc, w.acc, d, dn);
    select(w.pick, ExponentBits(c, cn, pos, kWindow));
    NumModMul(w.acc, w.acc, w.pick, d, dn);
  }

  NumZero(a, digits);
  NumCopy(a, w.acc, dn);
  WipeBytes(&w, 0, sizeof(w));
}

}  // namespace ostrel
