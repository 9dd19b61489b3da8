#pragma once
// The Montgomery product and square by columns (product scanning), for any processor: the
// running sum of a column stays in three limbs. On x86-64 the innermost step is mul and
// add-with-carry in assembly, elsewhere plain C++; both take the same time whatever the
// values are. Internal to the arithmetic.
#include "rsa/montgomery_common.h"

namespace ostrel::montgomery {

// (c2:c1:c0) += x * y.
inline void MulAdd(Limb& c0, Limb& c1, Limb& c2, Limb x, Limb y) {
#ifdef OSTREL_RSA_X86_64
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
#ifdef OSTREL_RSA_X86_64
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

}  // namespace ostrel::montgomery
