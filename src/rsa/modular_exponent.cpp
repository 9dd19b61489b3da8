#include "rsa/modular_exponent.h"

#include <atomic>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/secret.h"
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
  Limb inverse[2];  // -1/m mod 2^128
  Limb acc[S::kCapacity];
  Limb pick[S::kCapacity];
  Limb base[S::kCapacity];
  Limb scratch[2 * S::kCapacity + 1];
  Limb quotient[S::kCapacity];
  alignas(64) Limb table[kEntries][S::kCapacity];
};

std::atomic<bool> mulx_adx_allowed{true};

inline bool HasMulxAdx() {
  return MulxAdxAvailable() && mulx_adx_allowed.load(std::memory_order_relaxed);
}

// out = table[index], reading every entry. Two limbs at a time where the size allows, each
// entry masked by a vector comparison of its number with the index (no branch, no table of
// masks); the entries must then be 16-byte aligned.
template <class S>
inline void Select(const S& s, Limb* out, const Limb (*table)[S::kCapacity], unsigned entries,
                   unsigned index) {
  const unsigned n = s.Limbs();
  if constexpr (S::kCapacity % 2 == 0 && S::kCapacity <= 32) {
    using Pair = Limb __attribute__((vector_size(16)));
    using Quad = std::uint32_t __attribute__((vector_size(16)));
    const Quad wanted = {index, index, index, index};
    Quad number = {0, 0, 0, 0};
    const Quad step = {1, 1, 1, 1};
    Pair acc[S::kCapacity / 2] = {};
    for (unsigned k = 0; k < entries; ++k) {
      const Pair masks = reinterpret_cast<Pair>(number == wanted);
      number += step;
      const Pair* entry = reinterpret_cast<const Pair*>(table[k]);
#pragma GCC unroll 32
      for (unsigned j = 0; j < S::kCapacity / 2; ++j) acc[j] |= entry[j] & masks;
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

// -1/m mod 2^128 from -1/m mod 2^64 by one more Newton step, two limbs, low first.
void NegativeInverse128(Limb* out, const Limb* m, unsigned n, Limb m_inv) {
  using montgomery::Wide;
  const Wide m128 = (static_cast<Wide>(n > 1 ? m[1] : 0) << 64) | m[0];
  const Wide x = static_cast<Wide>(0 - m_inv);  // 1/m mod 2^64
  const Wide inverse = x * (2 - m128 * x);       // 1/m mod 2^128
  const Wide negative = 0 - inverse;
  out[0] = static_cast<Limb>(negative);
  out[1] = static_cast<Limb>(negative >> 64);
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
      (void)m_inv;
      return montgomery::MontMulAdx<S::kCapacity>(r, a, b, w.modulus, w.inverse, w.scratch);
    }
#endif
    montgomery::MontMul(s, r, a, b, w.modulus, m_inv, w.scratch, w.quotient);
  }
  template <class W>
  static void Sqr(const S& s, W& w, Limb* r, const Limb* a, Limb m_inv) {
#ifdef OSTREL_RSA_X86_64
    if constexpr (kAdx) {
      (void)s;
      (void)m_inv;
      return montgomery::MontSqrAdx<S::kCapacity>(r, a, w.modulus, w.inverse, w.scratch);
    }
#endif
    montgomery::MontSqr(s, r, a, w.modulus, m_inv, w.scratch, w.quotient);
  }
};

// (hi:lo) / d and the remainder, for hi < d.
inline Limb DivideWide(Limb hi, Limb lo, Limb d, Limb* remainder) {
#ifdef OSTREL_RSA_X86_64
  Limb q, r;
  __asm__("divq %[d]" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), [d] "rm"(d) : "cc");
  *remainder = r;
  return q;
#else
  const montgomery::Wide u = (static_cast<montgomery::Wide>(hi) << 64) | lo;
  *remainder = static_cast<Limb>(u % d);
  return static_cast<Limb>(u / d);
#endif
}

// x = x 2^64 mod m, for x below m and m with its top bit set: one step of schoolbook division
// (the quotient limb estimated from the top limbs, then corrected). t needs n + 1 limbs. Its
// time depends on the values, so it is given only numbers made from the modulus.
template <class S>
void ShiftLimbMod(const S& s, Limb* x, const Limb* m, Limb* t) {
  const unsigned n = s.Limbs();
  t[0] = 0;
#pragma GCC unroll 32
  for (unsigned j = 0; j < n; ++j) t[j + 1] = x[j];
  const Limb top = m[n - 1];
  Limb q, r;
  bool r_fits = true;
  if (t[n] >= top) {  // only t[n] == top: the estimate is capped
    q = ~Limb{0};
    r = t[n - 1] + top;
    r_fits = r >= top;
  } else {
    q = DivideWide(t[n], t[n - 1], top, &r);
  }
  if (n >= 2) {
    while (r_fits && static_cast<montgomery::Wide>(q) * m[n - 2] >
                         ((static_cast<montgomery::Wide>(r) << 64) | t[n - 2])) {
      --q;
      r += top;
      r_fits = r >= top;
    }
  }
  Limb carry = 0;
  unsigned char borrow = 0;
#pragma GCC unroll 32
  for (unsigned j = 0; j < n; ++j) {
    const montgomery::Wide p = static_cast<montgomery::Wide>(q) * m[j] + carry;
    carry = static_cast<Limb>(p >> 64);
    borrow = montgomery::SubBorrow(borrow, t[j], static_cast<Limb>(p), &t[j]);
  }
  borrow = montgomery::SubBorrow(borrow, t[n], carry, &t[n]);
  if (borrow != 0) {  // one too many: add m back
    Limb c = 0;
#pragma GCC unroll 32
    for (unsigned j = 0; j < n; ++j) {
      const montgomery::Wide sum = static_cast<montgomery::Wide>(t[j]) + m[j] + c;
      t[j] = static_cast<Limb>(sum);
      c = static_cast<Limb>(sum >> 64);
    }
  }
  for (unsigned j = 0; j < n; ++j) x[j] = t[j];
}

// out = x / 2^shift (n limbs), shift below 64.
void ShiftDown(Limb* out, const Limb* x, unsigned n, unsigned shift) {
  for (unsigned j = 0; j < n; ++j) {
    const Limb high = (shift != 0 && j + 1 < n) ? x[j + 1] << (64 - shift) : 0;
    out[j] = (x[j] >> shift) | high;
  }
}

// Loads the modulus and the base and returns -1/m mod 2^64; sets table[0] to R mod d (1 in
// Montgomery form, R = 2^(64 n)) and table[1] to b in Montgomery form. R mod d and R^2 mod d
// come from 1 (or R - d) by limb shifts, each reduced by one division step on the modulus shifted up
// to a top bit of one (and its remainders with it); they depend on the modulus only.
template <class S, bool kAdx, class W>
Limb Prepare(const S& s, W& w, const TDigit* b, unsigned digits, const TDigit* d, unsigned dn) {
  using K = Kernel<S, kAdx>;
  const unsigned n = s.Limbs();
  DigitsToLimbs(w.modulus, n, d, dn);
  const Limb m_inv = NegativeInverse(w.modulus[0]);
  NegativeInverse128(w.inverse, w.modulus, n, m_inv);

  const unsigned shift = static_cast<unsigned>(__builtin_clzll(w.modulus[n - 1]));
  Limb* normal = w.quotient;
  Limb* x = w.acc;
  for (unsigned j = 0; j < n; ++j) {
    const Limb low = (shift != 0 && j > 0) ? w.modulus[j - 1] >> (64 - shift) : 0;
    normal[j] = (w.modulus[j] << shift) | low;
    x[j] = 0;
  }
  if (shift == 0) {
    // A modulus with its top bit set (every RSA modulus of a whole number of limbs) is above
    // R / 2, so R mod d = R - d.
    unsigned char borrow = 0;
#pragma GCC unroll 32
    for (unsigned j = 0; j < n; ++j) borrow = montgomery::SubBorrow(borrow, 0, normal[j], &x[j]);
  } else {
    x[0] = (n == 1 && w.modulus[0] == 1) ? 0 : Limb{1} << shift;
    for (unsigned k = 0; k < n; ++k) ShiftLimbMod(s, x, normal, w.scratch);
  }
  ShiftDown(w.table[0], x, n, shift);
  for (unsigned k = 0; k < n; ++k) ShiftLimbMod(s, x, normal, w.scratch);
  Limb* r2 = w.pick;
  ShiftDown(r2, x, n, shift);

  // A base below R needs no division: b R^2 / R is below 2 d before the last subtraction.
  const unsigned bn = NumDigits(b, digits);
  if (bn <= 2 * n) {
    DigitsToLimbs(w.base, n, b, bn);
  } else {
    TDigit reduced[MaxDigits];
    NumMod(reduced, b, bn, d, dn);
    DigitsToLimbs(w.base, n, reduced, dn);
    Scrub(reduced, sizeof(reduced));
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
    // The entry first: it does not wait for the squarings, so it runs beside them.
    Select(s, w.pick, w.table, entries, ExponentBits(c, cn, pos, window));
    for (unsigned k = 0; k < window; ++k) K::Sqr(s, w, w.acc, w.acc, m_inv);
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
  Scrub(&w, sizeof(w));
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
  Scrub(&w, sizeof(w));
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

bool MulxAdxAvailable() {
#ifdef OSTREL_RSA_X86_64
  static const bool has = CpuFeatures().bmi2 && CpuFeatures().adx;
  return has;
#else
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
  Scrub(&w, sizeof(w));
}

}  // namespace ostrel
