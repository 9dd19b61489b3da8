#include "rsa/modular_exponent.h"

#include <atomic>
#include <cstdint>

// On x86-64 the innermost steps are a few instructions of assembly; elsewhere, or with
// OSTREL_RSA_PORTABLE defined (to test that form here), they are plain C++.
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace ostrel {

namespace {

using Limb = std::uint64_t;
using Wide = unsigned __int128;

constexpr unsigned kMaxLimbs = (MaxDigits + 1) / 2;
constexpr unsigned kMaxWindow = 6;

// *out = x - y - borrow; returns the new borrow.
inline unsigned char SubBorrow(unsigned char borrow, Limb x, Limb y, Limb* out) {
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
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

template <class S, unsigned kEntries>
struct Workspace {
  Limb modulus[S::kCapacity];
  Limb table[kEntries][S::kCapacity];
  Limb acc[S::kCapacity];
  Limb pick[S::kCapacity];
  Limb scratch[2 * S::kCapacity + 1];
  Limb quotient[S::kCapacity];
  TDigit reduced[MaxDigits];  // a base longer than R, reduced by long division
};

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

// (c2:c1:c0) += x * y. The product-scanning form below keeps its running sum in three
// registers; mul and add-with-carry take the same time whatever the values are.
inline void MulAdd(Limb& c0, Limb& c1, Limb& c2, Limb x, Limb y) {
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
  Limb lo, hi;
  __asm__("mulq %[y]" : "=a"(lo), "=d"(hi) : "a"(x), [y] "rm"(y) : "cc");
  __asm__("addq %[lo], %[c0]\n\tadcq %[hi], %[c1]\n\tadcq $0, %[c2]"
          : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2)
          : [lo] "r"(lo), [hi] "r"(hi)
          : "cc");
#else
  Wide p = static_cast<Wide>(x) * y;
  Wide sum = ((static_cast<Wide>(c1) << 64) | c0) + p;
  c2 += sum < p;
  c0 = static_cast<Limb>(sum);
  c1 = static_cast<Limb>(sum >> 64);
#endif
}

// (c2:c1:c0) += 2 * (e2:e1:e0); the doubled cross products of a square.
inline void AddTwice(Limb& c0, Limb& c1, Limb& c2, Limb e0, Limb e1, Limb e2) {
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
  __asm__("addq %[e0], %[e0]\n\tadcq %[e1], %[e1]\n\tadcq %[e2], %[e2]\n\t"
          "addq %[e0], %[c0]\n\tadcq %[e1], %[c1]\n\tadcq %[e2], %[c2]"
          : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), [e0] "+r"(e0), [e1] "+r"(e1),
            [e2] "+r"(e2)
          :
          : "cc");
#else
  Wide low = (static_cast<Wide>(e1) << 64) | e0;
  Limb top = (e2 << 1) | (e1 >> 63);
  low <<= 1;
  Wide sum = ((static_cast<Wide>(c1) << 64) | c0) + low;
  c2 += top + (sum < low);
  c0 = static_cast<Limb>(sum);
  c1 = static_cast<Limb>(sum >> 64);
#endif
}

// One column k of the Montgomery reduction, shared by product and square: adds q[j] m[k - j],
// then either makes the next q (k < n) or emits result limb k - n.
template <class S>
inline void ReduceColumn(const S& s, unsigned k, Limb* q, Limb* t, const Limb* m, Limb m_inv,
                         Limb& c0, Limb& c1, Limb& c2) {
  const unsigned n = s.Limbs();
  const unsigned from = k < n ? 0 : k - n + 1;
  const unsigned to = k < n ? k : n;
#pragma GCC unroll 32
  for (unsigned j = from; j < to; ++j) MulAdd(c0, c1, c2, q[j], m[k - j]);
  if (k < n) {
    q[k] = c0 * m_inv;
    MulAdd(c0, c1, c2, q[k], m[0]);  // clears c0
  } else {
    t[k - n] = c0;
  }
  c0 = c1;
  c1 = c2;
  c2 = 0;
}

// Runs column(k) for k = 0 .. 2n - 1; unrolled whole for the small sizes, where it pays.
template <class S, class Column>
inline void ForEachColumn(const S& s, Column&& column) {
  const unsigned n = s.Limbs();
  if constexpr (S::kCapacity <= 32) {
#pragma GCC unroll 64
    for (unsigned k = 0; k < 2 * n; ++k) column(k);
  } else {
    for (unsigned k = 0; k < 2 * n; ++k) column(k);
  }
}

// r = a * b / R mod m (Montgomery product, for a * b below R m); r may be a or b.
// t needs n + 1 limbs and q n limbs.
template <class S>
inline void MontMul(const S& s, Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inv,
                    Limb* t, Limb* q) {
  const unsigned n = s.Limbs();
  Limb c0 = 0, c1 = 0, c2 = 0;
  ForEachColumn(s, [&](unsigned k) __attribute__((always_inline)) {
    const unsigned from = k < n ? 0 : k - n + 1;
    const unsigned to = k < n ? k : n - 1;
#pragma GCC unroll 32
    for (unsigned j = from; j <= to; ++j) MulAdd(c0, c1, c2, a[j], b[k - j]);
    ReduceColumn(s, k, q, t, m, m_inv, c0, c1, c2);
  });
  t[n] = c0;
  ReduceOnce(s, r, t, m);
}

// r = a * a / R mod m: each cross product once, doubled per column.
template <class S>
inline void MontSqr(const S& s, Limb* r, const Limb* a, const Limb* m, Limb m_inv, Limb* t,
                    Limb* q) {
  const unsigned n = s.Limbs();
  Limb c0 = 0, c1 = 0, c2 = 0;
  ForEachColumn(s, [&](unsigned k) __attribute__((always_inline)) {
    const unsigned from = k < n ? 0 : k - n + 1;
    Limb e0 = 0, e1 = 0, e2 = 0;
#pragma GCC unroll 32
    for (unsigned j = from; j < k - j; ++j) MulAdd(e0, e1, e2, a[j], a[k - j]);
    AddTwice(c0, c1, c2, e0, e1, e2);
    if ((k & 1) == 0 && k / 2 < n) MulAdd(c0, c1, c2, a[k / 2], a[k / 2]);
    ReduceColumn(s, k, q, t, m, m_inv, c0, c1, c2);
  });
  t[n] = c0;
  ReduceOnce(s, r, t, m);
}

#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
// Processors with mulx, adcx and adox (BMI2 and ADX) run two carry chains at once, one for the
// low and one for the high halves of the products; the kernels below use them when the
// processor says it has them (inline assembly, so no compiler flag is needed).
std::atomic<bool> mulx_adx_allowed{true};

inline bool HasMulxAdx() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;  // BMI2, ADX
  }();
  return has && mulx_adx_allowed.load(std::memory_order_relaxed);
}

// t[0 .. N-1] += x * y[0 .. N-1]; returns the limb that carries out at t[N].
template <unsigned N>
inline Limb AddMulRow(Limb* t, const Limb* y, Limb x) {
  static_assert(N >= 1);
  Limb lo, h0, h1, zero;
  __asm__(
      "xorl %k[h1], %k[h1]\n\t"  // also clears CF and OF
      ".set .Lostrel_row, 0\n\t"
      ".rept %c[pairs]\n\t"
      "mulxq .Lostrel_row(%[y]), %[lo], %[h0]\n\t"
      "adcxq .Lostrel_row(%[t]), %[lo]\n\t"
      "adoxq %[h1], %[lo]\n\t"
      "movq %[lo], .Lostrel_row(%[t])\n\t"
      "mulxq .Lostrel_row+8(%[y]), %[lo], %[h1]\n\t"
      "adcxq .Lostrel_row+8(%[t]), %[lo]\n\t"
      "adoxq %[h0], %[lo]\n\t"
      "movq %[lo], .Lostrel_row+8(%[t])\n\t"
      ".set .Lostrel_row, .Lostrel_row+16\n\t"
      ".endr\n\t"
      ".if %c[odd]\n\t"
      "mulxq .Lostrel_row(%[y]), %[lo], %[h0]\n\t"
      "adcxq .Lostrel_row(%[t]), %[lo]\n\t"
      "adoxq %[h1], %[lo]\n\t"
      "movq %[lo], .Lostrel_row(%[t])\n\t"
      "movq %[h0], %[h1]\n\t"
      ".endif\n\t"
      "movl $0, %k[zero]\n\t"
      "adcxq %[zero], %[h1]\n\t"
      "adoxq %[zero], %[h1]"
      : [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [zero] "=&r"(zero)
      : [t] "r"(t), [y] "r"(y), "d"(x), [pairs] "i"(N / 2), [odd] "i"(N % 2)
      : "cc", "memory");
  return h1;
}

// r = t / R mod m for t (2N limbs, below R m): one reduction row per limb, then the masked
// subtraction. t needs 2N + 1 limbs and is left as scratch.
template <unsigned N>
inline void MontReduceAdx(Limb* r, const Limb* m, Limb m_inv, Limb* t) {
  Limb carry = 0;
  for (unsigned i = 0; i < N; ++i) {
    const Limb top = AddMulRow<N>(t + i, m, t[i] * m_inv);
    Wide sum = static_cast<Wide>(t[i + N]) + top + carry;
    t[i + N] = static_cast<Limb>(sum);
    carry = static_cast<Limb>(sum >> 64);
  }
  t[2 * N] = carry;
  ReduceOnce(FixedSize<N>{}, r, t + N, m);
}

// r = a * b / R mod m, as MontMul, by rows: the whole product first, then the reduction.
// t needs 2N + 1 limbs. r may be a or b.
template <unsigned N>
inline void MontMulAdx(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inv,
                       Limb* t) {
  for (unsigned j = 0; j < N; ++j) t[j] = 0;
  for (unsigned i = 0; i < N; ++i) t[i + N] = AddMulRow<N>(t + i, b, a[i]);
  MontReduceAdx<N>(r, m, m_inv, t);
}

// The cross products a[i] a[j], i < j, into t: row I covers t[2I + 1 .. I + N].
template <unsigned N, unsigned I = 0>
inline void SquareCrossRows(Limb* t, const Limb* a) {
  if constexpr (I + 1 < N) {
    t[I + N] = AddMulRow<N - 1 - I>(t + 2 * I + 1, a + I + 1, a[I]);
    SquareCrossRows<N, I + 1>(t, a);
  }
}

// r = a * a / R mod m: the cross products once, doubled, plus the squares on the diagonal.
template <unsigned N>
inline void MontSqrAdx(Limb* r, const Limb* a, const Limb* m, Limb m_inv, Limb* t) {
  for (unsigned j = 0; j < N; ++j) t[j] = 0;
  t[2 * N - 1] = 0;
  SquareCrossRows<N>(t, a);
  Limb shifted_out = 0;
  unsigned char carry = 0;
  for (unsigned i = 0; i < N; ++i) {
    const Wide sq = static_cast<Wide>(a[i]) * a[i];
    const Limb t0 = t[2 * i], t1 = t[2 * i + 1];
    unsigned long long out0, out1;
    carry = _addcarry_u64(carry, (t0 << 1) | shifted_out, static_cast<Limb>(sq), &out0);
    carry = _addcarry_u64(carry, (t1 << 1) | (t0 >> 63), static_cast<Limb>(sq >> 64), &out1);
    shifted_out = t1 >> 63;
    t[2 * i] = out0;
    t[2 * i + 1] = out1;
  }
  MontReduceAdx<N>(r, m, m_inv, t);
}
#endif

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
    __builtin_memcpy(out, acc, sizeof(acc));
    WipeBytes(acc, 0, sizeof(acc));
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

// The Montgomery product and square of one kernel.
template <class S, bool kAdx>
struct Kernel {
  template <class W>
  static void Mul(const S& s, W& w, Limb* r, const Limb* a, const Limb* b, Limb m_inv) {
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
    if constexpr (kAdx) {
      (void)s;
      return MontMulAdx<S::kCapacity>(r, a, b, w.modulus, m_inv, w.scratch);
    }
#endif
    MontMul(s, r, a, b, w.modulus, m_inv, w.scratch, w.quotient);
  }
  template <class W>
  static void Sqr(const S& s, W& w, Limb* r, const Limb* a, Limb m_inv) {
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
    if constexpr (kAdx) {
      (void)s;
      return MontSqrAdx<S::kCapacity>(r, a, w.modulus, m_inv, w.scratch);
    }
#endif
    MontSqr(s, r, a, w.modulus, m_inv, w.scratch, w.quotient);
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

// Loads the modulus and returns -1/m mod 2^64; sets table[0] to R mod d (1 in Montgomery
// form, R = 2^(64 n)) and table[1] to b in Montgomery form. R mod d and R^2 mod d come from
// doublings and squarings, which need no division.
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
    DigitsToLimbs(w.acc, n, b, bn);
  } else {
    NumMod(w.reduced, b, bn, d, dn);
    DigitsToLimbs(w.acc, n, w.reduced, dn);
  }
  K::Mul(s, w, w.table[1], w.acc, r2, m_inv);
  return m_inv;
}

// a (digits digits) = acc out of Montgomery form.
template <class S, bool kAdx, class W>
void Finish(const S& s, W& w, Limb m_inv, TDigit* a, unsigned digits) {
  const unsigned n = s.Limbs();
  for (unsigned j = 0; j < n; ++j) w.pick[j] = 0;
  w.pick[0] = 1;
  Kernel<S, kAdx>::Mul(s, w, w.acc, w.acc, w.pick, m_inv);
  NumZero(a, digits);
  for (unsigned j = 0; j < n; ++j) {
    if (2 * j < digits) a[2 * j] = static_cast<TDigit>(w.acc[j]);
    if (2 * j + 1 < digits) a[2 * j + 1] = static_cast<TDigit>(w.acc[j] >> 32);
  }
}

template <class S, bool kAdx>
void MontgomeryRun(const S& s, Workspace<S, 1u << kMaxWindow>& w, TDigit* a, const TDigit* b,
                   unsigned digits, const TDigit* c, unsigned cn, const TDigit* d, unsigned dn) {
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
  while (pos > 0) {
    pos -= window;
    for (unsigned k = 0; k < window; ++k) K::Sqr(s, w, w.acc, w.acc, m_inv);
    Select(s, w.pick, w.table, entries, ExponentBits(c, cn, pos, window));
    K::Mul(s, w, w.acc, w.acc, w.pick, m_inv);
  }
  Finish<S, kAdx>(s, w, m_inv, a, digits);
}

// Square and multiply from the top bit down: no table, and time that follows the exponent.
template <class S, bool kAdx>
void MontgomeryPublicRun(const S& s, Workspace<S, 2>& w, TDigit* a, const TDigit* b,
                         unsigned digits, const TDigit* c, unsigned cn, const TDigit* d,
                         unsigned dn) {
  using K = Kernel<S, kAdx>;
  const Limb m_inv = Prepare<S, kAdx>(s, w, b, digits, d, dn);
  const unsigned n = s.Limbs();
  for (unsigned j = 0; j < n; ++j) w.acc[j] = w.table[1][j];
  const unsigned bits = 32 * (cn - 1) + DigitBits(c[cn - 1]);
  for (unsigned k = bits - 1; k-- > 0;) {
    K::Sqr(s, w, w.acc, w.acc, m_inv);
    if ((c[k / 32] >> (k % 32)) & 1) K::Mul(s, w, w.acc, w.acc, w.table[1], m_inv);
  }
  Finish<S, kAdx>(s, w, m_inv, a, digits);
}

template <class S, bool kAdx = false>
void MontgomeryWith(const S& s, TDigit* a, const TDigit* b, unsigned digits, const TDigit* c,
                    unsigned cn, const TDigit* d, unsigned dn) {
  Workspace<S, 1u << kMaxWindow> w;
  MontgomeryRun<S, kAdx>(s, w, a, b, digits, c, cn, d, dn);
  WipeBytes(&w, 0, sizeof(w));
}

template <class S, bool kAdx = false>
void MontgomeryPublicWith(const S& s, TDigit* a, const TDigit* b, unsigned digits,
                          const TDigit* c, unsigned cn, const TDigit* d, unsigned dn) {
  Workspace<S, 2> w;
  MontgomeryPublicRun<S, kAdx>(s, w, a, b, digits, c, cn, d, dn);
  WipeBytes(&w, 0, sizeof(w));
}

}  // namespace

void MontgomeryModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                      const TDigit* d, unsigned dn) {
  const unsigned limbs = (dn + 1) / 2;
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
  // Up to 1024 bits the unrolled columns below are faster; from 2048 bits the rows.
  if (limbs == 32 && HasMulxAdx()) {
    return MontgomeryWith<FixedSize<32>, true>({}, a, b, digits, c, cn, d, dn);
  }
#endif
  switch (limbs) {
    case 4: return MontgomeryWith(FixedSize<4>{}, a, b, digits, c, cn, d, dn);
    case 8: return MontgomeryWith(FixedSize<8>{}, a, b, digits, c, cn, d, dn);
    case 16: return MontgomeryWith(FixedSize<16>{}, a, b, digits, c, cn, d, dn);
    case 32: return MontgomeryWith(FixedSize<32>{}, a, b, digits, c, cn, d, dn);
    default: return MontgomeryWith(RuntimeSize{limbs}, a, b, digits, c, cn, d, dn);
  }
}

bool AllowMulxAdx(bool allowed) {
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
  return mulx_adx_allowed.exchange(allowed);
#else
  (void)allowed;
  return false;
#endif
}

void MontgomeryModExpPublic(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c,
                            unsigned cn, const TDigit* d, unsigned dn) {
  const unsigned limbs = (dn + 1) / 2;
#if defined(__x86_64__) && !defined(OSTREL_RSA_PORTABLE)
  if (limbs == 32 && HasMulxAdx()) {
    return MontgomeryPublicWith<FixedSize<32>, true>({}, a, b, digits, c, cn, d, dn);
  }
#endif
  switch (limbs) {
    case 4: return MontgomeryPublicWith(FixedSize<4>{}, a, b, digits, c, cn, d, dn);
    case 8: return MontgomeryPublicWith(FixedSize<8>{}, a, b, digits, c, cn, d, dn);
    case 16: return MontgomeryPublicWith(FixedSize<16>{}, a, b, digits, c, cn, d, dn);
    case 32: return MontgomeryPublicWith(FixedSize<32>{}, a, b, digits, c, cn, d, dn);
    default: return MontgomeryPublicWith(RuntimeSize{limbs}, a, b, digits, c, cn, d, dn);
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
