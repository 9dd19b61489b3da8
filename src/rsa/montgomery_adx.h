#pragma once
// The Montgomery kernels for x86-64 processors with mulx, adcx and adox (BMI2 and ADX): two
// carry chains at once, one for the low and one for the high halves of the products. Only
// called where CpuFeatures() reports both; inline and out-of-line assembly, so no compiler
// flag is needed. Internal to the arithmetic.
#include "rsa/montgomery_common.h"

#ifdef OSTREL_RSA_X86_64

extern "C" {
// r = a * b / R mod m and r = a * a / R mod m for 8 limbs (512 bits), a * b below R m;
// m_inv is -1/m mod 2^128 (two limbs, low first). The product is written to t (16 limbs, the
// caller wipes it) and reduced in registers, and the last subtraction is chosen by cmov. r may
// be a or b; t may be neither.
void ostrel_mont_mul8_adx(ostrel::montgomery::Limb* r, const ostrel::montgomery::Limb* a,
                          const ostrel::montgomery::Limb* b, const ostrel::montgomery::Limb* m,
                          const ostrel::montgomery::Limb* m_inv, ostrel::montgomery::Limb* t);
void ostrel_mont_sqr8_adx(ostrel::montgomery::Limb* r, const ostrel::montgomery::Limb* a,
                          const ostrel::montgomery::Limb* m, const ostrel::montgomery::Limb* m_inv,
                          ostrel::montgomery::Limb* t);
}

namespace ostrel::montgomery {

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

// r = a * b / R mod m by rows: the whole product first, then the reduction. t needs 2N + 1
// limbs. r may be a or b. m_inv is -1/m mod 2^128, two limbs.
template <unsigned N>
inline void MontMulAdx(Limb* r, const Limb* a, const Limb* b, const Limb* m, const Limb* m_inv,
                       Limb* t) {
  if constexpr (N == 8) {
    ostrel_mont_mul8_adx(r, a, b, m, m_inv, t);
  } else {
    for (unsigned j = 0; j < N; ++j) t[j] = 0;
    for (unsigned i = 0; i < N; ++i) t[i + N] = AddMulRow<N>(t + i, b, a[i]);
    MontReduceAdx<N>(r, m, m_inv[0], t);
  }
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
inline void MontSqrAdx(Limb* r, const Limb* a, const Limb* m, const Limb* m_inv, Limb* t) {
  if constexpr (N == 8) {
    ostrel_mont_sqr8_adx(r, a, m, m_inv, t);
  } else {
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
    MontReduceAdx<N>(r, m, m_inv[0], t);
  }
}

}  // namespace ostrel::montgomery

#endif  // OSTREL_RSA_X86_64
