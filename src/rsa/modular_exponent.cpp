#include "rsa/modular_exponent.h"

#include <atomic>
#include <cstdint>

#include "core/cpu_features.h"
#include "rsa/montgomery_adx.h"
#include "rsa/montgomery_columns.h"
#include "rsa/montgomery_common.h"

namespace ostrel {

namespace {

using montgomery::EqualMask;
using montgomery::FixedSize;
using montgomery::kMaxLimbs;
using montgomery::Limb;
using montgomery::ReduceOnce;
using montgomery::RuntimeSize;

constexpr unsigned kMaxWindow = 6;

thread_local TModExpCounts last_counts;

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

template <class S, unsigned kEntries>
struct Workspace {
  Limb modulus[S::kCapacity];
  Limb acc[S::kCapacity];
  Limb pick[S::kCapacity];
  Limb base[S::kCapacity];
  Limb scratch[2 * S::kCapacity + 1];
  Limb quotient[S::kCapacity];
  Limb table[kEntries][S::kCapacity];
};

std::atomic<bool> mulx_adx_allowed{true};

inline bool HasMulxAdx() {
#ifdef OSTREL_RSA_X86_64
  static const bool has = CpuFeatures().bmi2 && CpuFeatures().adx;
  return has && mulx_adx_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// out = table[index], reading every entry; two limbs at a time where the size allows.
template <class S>
inline void Select(const S& s, Limb* out, const Limb (*table)[S::kCapacity], unsigned entries,
                   unsigned index) {
  const unsigned n = s.Limbs();
  if constexpr (S::kCapacity % 2 == 0 && S::kCapacity <= 32) {
    using Pair = Limb __attribute__((vector_size(16)));
    Pair acc[S::kCapacity / 2] = {};
    for (unsigned k = 0; k < entries; ++k) {
      const Limb mask = EqualMask(k, index);
      const Pair masks = {mask, mask};
#pragma GCC unroll 32
      for (unsigned j = 0; j < S::kCapacity / 2; ++j) {
        Pair v;
        __builtin_memcpy(&v, &table[k][2 * j], sizeof(v));
        acc[j] |= v & masks;
      }
    }
    // Limb by limb: the kernels read the result a limb at a time, and a limb load from a wider
    // store may not be forwarded.
#pragma GCC unroll 32
    for (unsigned j = 0; j < S::kCapacity / 2; ++j) {
      out[2 * j] = acc[j][0];
      out[2 * j + 1] = acc[j][1];
    }
  } else {
    for (unsigned j = 0; j < n; ++j) out[j] = 0;
    for (unsigned k = 0; k < entries; ++k) {
      const Limb mask = EqualMask(k, index);
      for (unsigned j = 0; j < n; ++j) out[j] |= table[k][j] & mask;
    }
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

// The Montgomery product and square of one kernel: by columns on any processor, by rows
// with mulx and adx where allowed.
template <class S, bool kAdx>
struct Kernel {
  template <class W>
  static void Mul(const S& s, W& w, Limb* r, const Limb* a, const Limb* b, Limb m_inv) {
#ifdef OSTREL_RSA_X86_64
    if constexpr (kAdx) {
      (void)s;
      return montgomery::MontMulAdx<S::kCapacity>(r, a, b, w.modulus, m_inv, w.scratch);
    }
#endif
    montgomery::MontMul(s, r, a, b, w.modulus, m_inv, w.scratch, w.quotient);
  }
  template <class W>
  static void Sqr(const S& s, W& w, Limb* r, const Limb* a, Limb m_inv) {
#ifdef OSTREL_RSA_X86_64
    if constexpr (kAdx) {
      (void)s;
      return montgomery::MontSqrAdx<S::kCapacity>(r, a, w.modulus, m_inv, w.scratch);
    }
#endif
    montgomery::MontSqr(s, r, a, w.modulus, m_inv, w.scratch, w.quotient);
  }
};

// x = 2 x mod m, for x below m.
template <class S, class W>
void Double(const S& s, W& w, Limb* x) {
  const unsigned n = s.Limbs();
  Limb* t = w.scratch;
  Limb low_in = 0;
  for (unsigned j = 0; j < n; ++j) {
    t[j] = (x[j] << 1) | low_in;
    low_in = x[j] >> 63;
  }
  t[n] = low_in;
  ReduceOnce(s, x, t, w.modulus);
}

// Loads the modulus and the base and returns -1/m mod 2^64; sets table[0] to R mod d (1 in
// Montgomery form, R = 2^(64 n)) and table[1] to b in Montgomery form. R mod d and R^2 mod d
// come from doublings and squarings, which need no division.
template <class S, bool kAdx, class W>
Limb Prepare(const S& s, W& w, const TDigit* b, unsigned digits, const TDigit* d, unsigned dn) {
  using K = Kernel<S, kAdx>;
  const unsigned n = s.Limbs();
  DigitsToLimbs(w.modulus, n, d, dn);
  const Limb m_inv = NegativeInverse(w.modulus[0]);

  // 2^(bits - 1) <= d, then doubled up to R.
  const unsigned bits = 32 * (dn - 1) + DigitBits(d[dn - 1]);
  Limb* one = w.table[0];
  for (unsigned j = 0; j < n; ++j) w.acc[j] = 0;
  w.acc[(bits - 1) / 64] = Limb{1} << ((bits - 1) % 64);
  w.scratch[n] = 0;
  for (unsigned j = 0; j < n; ++j) w.scratch[j] = w.acc[j];
  ReduceOnce(s, one, w.scratch, w.modulus);  // only d = 1 changes
  for (unsigned k = bits - 1; k < 64 * n; ++k) Double(s, w, one);

  // 2^n R, squared six times, is 2^(64 n) R = R^2 (all mod d).
  Limb* r2 = w.pick;
  for (unsigned j = 0; j < n; ++j) r2[j] = one[j];
  for (unsigned k = 0; k < n; ++k) Double(s, w, r2);
  for (unsigned k = 0; k < 6; ++k) K::Sqr(s, w, r2, r2, m_inv);

  // A base below R needs no division: b R^2 / R is below 2 d before the last subtraction.
  const unsigned bn = NumDigits(b, digits);
  if (bn <= 2 * n) {
    DigitsToLimbs(w.base, n, b, bn);
  } else {
    TDigit reduced[MaxDigits];
    NumMod(reduced, b, bn, d, dn);
    DigitsToLimbs(w.base, n, reduced, dn);
    WipeBytes(reduced, 0, sizeof(reduced));
  }
  K::Mul(s, w, w.table[1], w.base, r2, m_inv);
  return m_inv;
}

// a (digits digits) = x, whose n limbs are below d.
void WriteResult(const Limb* x, unsigned n, TDigit* a, unsigned digits) {
  NumZero(a, digits);
  for (unsigned j = 0; j < n; ++j) {
    if (2 * j < digits) a[2 * j] = static_cast<TDigit>(x[j]);
    if (2 * j + 1 < digits) a[2 * j + 1] = static_cast<TDigit>(x[j] >> 32);
  }
}

// a (digits digits) = acc out of Montgomery form.
template <class S, bool kAdx, class W>
void Finish(const S& s, W& w, Limb m_inv, TDigit* a, unsigned digits) {
  const unsigned n = s.Limbs();
  for (unsigned j = 0; j < n; ++j) w.pick[j] = 0;
  w.pick[0] = 1;
  Kernel<S, kAdx>::Mul(s, w, w.acc, w.acc, w.pick, m_inv);
  WriteResult(w.acc, n, a, digits);
}

template <class S, bool kAdx>
void MontgomeryRun(const S& s, Workspace<S, 1u << kMaxWindow>& w, TDigit* a, const TDigit* b,
                   unsigned digits, const TDigit* c, unsigned cn, const TDigit* d, unsigned dn,
                   TModExpCounts& counts) {
  using K = Kernel<S, kAdx>;
  const Limb m_inv = Prepare<S, kAdx>(s, w, b, digits, d, dn);

  // table[k] = b^k in Montgomery form.
  const unsigned total = cn * 32;
  const unsigned window = WindowFor(total);
  const unsigned entries = 1u << window;
  for (unsigned k = 2; k < entries; ++k) {
    K::Mul(s, w, w.table[k], w.table[k - 1], w.table[1], m_inv);
  }

  unsigned first = total % window;
  if (first == 0) first = window;
  unsigned pos = total - first;
  Select(s, w.acc, w.table, entries, ExponentBits(c, cn, pos, first));
  counts.table_reads += entries;
  while (pos > 0) {
    pos -= window;
    for (unsigned k = 0; k < window; ++k) K::Sqr(s, w, w.acc, w.acc, m_inv);
    Select(s, w.pick, w.table, entries, ExponentBits(c, cn, pos, window));
    K::Mul(s, w, w.acc, w.acc, w.pick, m_inv);
    counts.squarings += window;
    counts.multiplications += 1;
    counts.table_reads += entries;
  }
  Finish<S, kAdx>(s, w, m_inv, a, digits);
}

// Square and multiply from the top bit down: no table, and time that follows the exponent.
// When the exponent is odd (65537 is), the last multiplication takes the base as it is rather
// than in Montgomery form, which leaves the result out of Montgomery form without a further
// product.
template <class S, bool kAdx>
void MontgomeryPublicRun(const S& s, Workspace<S, 2>& w, TDigit* a, const TDigit* b,
                         unsigned digits, const TDigit* c, unsigned cn, const TDigit* d,
                         unsigned dn, TModExpCounts& counts) {
  using K = Kernel<S, kAdx>;
  const Limb m_inv = Prepare<S, kAdx>(s, w, b, digits, d, dn);
  const unsigned n = s.Limbs();
  for (unsigned j = 0; j < n; ++j) w.acc[j] = w.table[1][j];
  const unsigned bits = 32 * (cn - 1) + DigitBits(c[cn - 1]);
  const bool odd = (c[0] & 1) != 0;
  for (unsigned k = bits - 1; k-- > 0;) {
    K::Sqr(s, w, w.acc, w.acc, m_inv);
    ++counts.squarings;
    if ((c[k / 32] >> (k % 32)) & 1) {
      K::Mul(s, w, w.acc, w.acc, k == 0 ? w.base : w.table[1], m_inv);
      ++counts.multiplications;
    }
  }
  if (odd && bits > 1) {
    WriteResult(w.acc, n, a, digits);
  } else {
    Finish<S, kAdx>(s, w, m_inv, a, digits);
  }
}

template <class S, bool kAdx = false>
void MontgomeryWith(const S& s, TDigit* a, const TDigit* b, unsigned digits, const TDigit* c,
                    unsigned cn, const TDigit* d, unsigned dn) {
  Workspace<S, 1u << kMaxWindow> w;
  TModExpCounts counts;
  counts.limbs = s.Limbs();
  counts.mulx_adx = kAdx;
  MontgomeryRun<S, kAdx>(s, w, a, b, digits, c, cn, d, dn, counts);
  WipeBytes(&w, 0, sizeof(w));
  last_counts = counts;
}

template <class S, bool kAdx = false>
void MontgomeryPublicWith(const S& s, TDigit* a, const TDigit* b, unsigned digits,
                          const TDigit* c, unsigned cn, const TDigit* d, unsigned dn) {
  Workspace<S, 2> w;
  TModExpCounts counts;
  counts.limbs = s.Limbs();
  counts.mulx_adx = kAdx;
  MontgomeryPublicRun<S, kAdx>(s, w, a, b, digits, c, cn, d, dn, counts);
  WipeBytes(&w, 0, sizeof(w));
  last_counts = counts;
}

// Runs engine with the kernel for the modulus size: the 8-limb (512-bit) and 32-limb
// (2048-bit) ones with mulx and adx where the processor has them, otherwise by columns,
// unrolled for the sizes the keys come in.
template <template <class, bool> class Engine>
void Dispatch(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
              const TDigit* d, unsigned dn) {
  const unsigned limbs = (dn + 1) / 2;
#ifdef OSTREL_RSA_X86_64
  if (HasMulxAdx()) {
    if (limbs == 8) return Engine<FixedSize<8>, true>::Run(a, b, digits, c, cn, d, dn);
    if (limbs == 32) return Engine<FixedSize<32>, true>::Run(a, b, digits, c, cn, d, dn);
  }
#endif
  switch (limbs) {
    case 4: return Engine<FixedSize<4>, false>::Run(a, b, digits, c, cn, d, dn);
    case 8: return Engine<FixedSize<8>, false>::Run(a, b, digits, c, cn, d, dn);
    case 16: return Engine<FixedSize<16>, false>::Run(a, b, digits, c, cn, d, dn);
    case 32: return Engine<FixedSize<32>, false>::Run(a, b, digits, c, cn, d, dn);
    default:
      return Engine<RuntimeSize, false>::Run(a, b, digits, c, cn, d, dn, RuntimeSize{limbs});
  }
}

template <class S, bool kAdx>
struct PrivateEngine {
  static void Run(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                  const TDigit* d, unsigned dn, S s = {}) {
    MontgomeryWith<S, kAdx>(s, a, b, digits, c, cn, d, dn);
  }
};

template <class S, bool kAdx>
struct PublicEngine {
  static void Run(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                  const TDigit* d, unsigned dn, S s = {}) {
    MontgomeryPublicWith<S, kAdx>(s, a, b, digits, c, cn, d, dn);
  }
};

}  // namespace

void MontgomeryModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                      const TDigit* d, unsigned dn) {
  Dispatch<PrivateEngine>(a, b, digits, c, cn, d, dn);
}

void MontgomeryModExpPublic(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c,
                            unsigned cn, const TDigit* d, unsigned dn) {
  Dispatch<PublicEngine>(a, b, digits, c, cn, d, dn);
}

bool AllowMulxAdx(bool allowed) {
#ifdef OSTREL_RSA_X86_64
  return mulx_adx_allowed.exchange(allowed);
#else
  (void)allowed;
  return false;
#endif
}

TModExpCounts LastModExpCounts() { return last_counts; }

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
