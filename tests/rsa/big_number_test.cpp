#include "rsa/big_number.h"

#include <gtest/gtest.h>

#include <vector>

#include "gmp_oracle.h"
#include "rsa/modular_exponent.h"

namespace ostrel {
namespace {

using test::DigitSource;
using test::Mpz;
using Digits = std::vector<TDigit>;

constexpr TDigit kGuard = 0xA5A5A5A5u;

// An output array with guard digits after it, to catch writes past the digit count.
Digits WithGuard(unsigned count, unsigned guard = 4) { return Digits(count + guard, kGuard); }

void ExpectGuardIntact(const Digits& out, unsigned count) {
  for (size_t i = count; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "written past " << count;
}

TEST(DigitOperations, DigitBitsCountsSignificantBits) {
  struct {
    TDigit x;
    unsigned bits;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {0xFFFF, 16}, {0x10000, 17}, {0x7FFFFFFF, 31},
               {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
  for (const auto& c : cases) EXPECT_EQ(DigitBits(c.x), c.bits) << std::hex << c.x;
}

TEST(DigitOperations, DigitMulAndDigitDivAreExact) {
  DigitSource src(7);
  for (int i = 0; i < 20000; ++i) {
    TDigit x = src.Digit(), y = src.Digit();
    TDigitPair p = DigitMul(x, y);
    std::uint64_t want = static_cast<std::uint64_t>(x) * y;
    ASSERT_EQ(p.high, static_cast<TDigit>(want >> 32));
    ASSERT_EQ(p.low, static_cast<TDigit>(want));

    TDigit d = src.Digit() | 0x10000u;
    TDigit h = src.Digit() % d, l = src.Digit();
    std::uint64_t n = (static_cast<std::uint64_t>(h) << 32) | l;
    ASSERT_EQ(DigitDiv({h, l}, d), static_cast<TDigit>(n / d)) << h << " " << l << " " << d;
  }
  // The largest quotient, and inputs outside the contract give the largest digit, not a trap.
  EXPECT_EQ(DigitDiv({0xFFFFFFFEu, 0xFFFFFFFFu}, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(DigitDiv({5, 0}, 0), 0xFFFFFFFFu);
  EXPECT_EQ(DigitDiv({0x20000, 0}, 0x10000), 0xFFFFFFFFu);
}

TEST(DigitArrays, CopyZeroDigitsCompare) {
  Digits a = {1, 2, 3, 0, 0};
  EXPECT_EQ(NumDigits(a.data(), 5), 3u);
  EXPECT_EQ(NumDigits(a.data(), 2), 2u);
  Digits zero(4, 0);
  EXPECT_EQ(NumDigits(zero.data(), 4), 0u);

  Digits b = {1, 2, 3, 0, 0};
  EXPECT_EQ(NumCompare(a.data(), b.data(), 5), 0);
  b[0] = 2;  // differs only in the least significant digit
  EXPECT_EQ(NumCompare(a.data(), b.data(), 5), -1);
  EXPECT_EQ(NumCompare(b.data(), a.data(), 5), 1);
  b[0] = 0;
  b[4] = 1;
  EXPECT_EQ(NumCompare(a.data(), b.data(), 4), 1) << "only the given digits count";

  Digits c = WithGuard(3);
  NumCopy(c.data(), a.data(), 3);
  EXPECT_EQ(Digits(c.begin(), c.begin() + 3), Digits({1, 2, 3}));
  ExpectGuardIntact(c, 3);
  NumZero(c.data(), 3);
  EXPECT_EQ(Digits(c.begin(), c.begin() + 3), Digits({0, 0, 0}));
  ExpectGuardIntact(c, 3);
}

TEST(DigitArrays, AddAndSubCarryWithAliasing) {
  DigitSource src(11);
  for (int i = 0; i < 500; ++i) {
    unsigned n = 1 + src.Below(40);
    Digits b = src.Number(n, n), c = src.Number(1 + src.Below(n), n);
    Mpz mb(b.data(), n), mc(c.data(), n), sum, diff, mod;
    mpz_add(sum, mb, mc);
    mpz_ui_pow_ui(mod, 2, 32 * n);
    Digits a = b;  // a = b + c with a being b
    TDigit carry = NumAdd(a.data(), a.data(), c.data(), n);
    EXPECT_EQ(carry, mpz_cmp(sum, mod) >= 0 ? 1u : 0u);
    mpz_mod(sum, sum, mod);
    ASSERT_EQ(a, test::ToDigits(sum, n));

    mpz_sub(diff, mb, mc);
    TDigit borrow = NumSub(c.data(), b.data(), c.data(), n);  // a being c
    EXPECT_EQ(borrow, mpz_sgn(diff.get()) < 0 ? 1u : 0u);
    mpz_mod(diff, diff, mod);
    ASSERT_EQ(c, test::ToDigits(diff, n));
  }
}

TEST(DigitArrays, ShiftsMoveBitsAndReturnWhatFellOut) {
  const Digits b = {0x80000001u, 0x12345678u, 0xF0000000u};
  struct {
    unsigned bits;
    Digits left;
    TDigit left_out;
    Digits right;
    TDigit right_out;
  } cases[] = {
      {0, b, 0, b, 0},
      {1, {0x00000002u, 0x2468ACF1u, 0xE0000000u}, 1, {0x40000000u, 0x091A2B3Cu, 0x78000000u}, 0x80000000u},
      {4, {0x00000010u, 0x23456788u, 0x00000001u}, 0xF, {0x88000000u, 0x01234567u, 0x0F000000u}, 0x10000000u},
      {31, {0x80000000u, 0x40000000u, 0x091A2B3Cu}, 0x78000000u, {0x2468ACF1u, 0xE0000000u, 1}, 2},
  };
  for (const auto& c : cases) {
    Digits out = WithGuard(3);
    EXPECT_EQ(NumShiftLeft(out.data(), b.data(), c.bits, 3), c.left_out) << c.bits;
    EXPECT_EQ(Digits(out.begin(), out.begin() + 3), c.left) << c.bits;
    ExpectGuardIntact(out, 3);
    EXPECT_EQ(NumShiftRight(out.data(), b.data(), c.bits, 3), c.right_out) << c.bits;
    EXPECT_EQ(Digits(out.begin(), out.begin() + 3), c.right) << c.bits;
    Digits same = b;  // in place, both ways
    EXPECT_EQ(NumShiftLeft(same.data(), same.data(), c.bits, 3), c.left_out) << c.bits;
    EXPECT_EQ(same, c.left) << c.bits;
    same = b;
    EXPECT_EQ(NumShiftRight(same.data(), same.data(), c.bits, 3), c.right_out) << c.bits;
    EXPECT_EQ(same, c.right) << c.bits;
  }
  for (unsigned bits : {32u, 33u, 1000u}) {
    Digits out = {7, 8, 9};
    EXPECT_EQ(NumShiftLeft(out.data(), b.data(), bits, 3), 0u);
    EXPECT_EQ(NumShiftRight(out.data(), b.data(), bits, 3), 0u);
    EXPECT_EQ(out, Digits({7, 8, 9})) << bits;
  }
}

TEST(DigitArrays, DigitMultiplesAgreeWithGmp) {
  DigitSource src(13);
  for (int i = 0; i < 500; ++i) {
    unsigned n = 1 + src.Below(40);
    Digits b = src.Number(n, n), d = src.Number(1 + src.Below(n), n);
    TDigit c = src.Digit() | 1;
    Mpz mb(b.data(), n), md(d.data(), n), want, base;
    mpz_ui_pow_ui(base, 2, 32 * n);

    Digits a = b;
    TDigit carry = NumAddDigitMul(a.data(), a.data(), c, d.data(), n);
    mpz_addmul_ui(want, md, c);
    mpz_add(want, want, mb);
    Mpz got(a.data(), n), high(carry);
    mpz_addmul(got, high, base);
    ASSERT_TRUE(got == want);

    a = b;
    TDigit borrow = NumSubDigitMul(a.data(), a.data(), c, d.data(), n);
    mpz_mul_ui(want, md, c);
    mpz_sub(want, mb, want);  // b - c d = a - borrow * 2^(32 n)
    Mpz got2(a.data(), n), low(borrow);
    mpz_submul(got2, low, base);
    ASSERT_TRUE(got2 == want);
  }
  Digits a = {1, 2}, b = {3, 4}, d = {5, 6};
  EXPECT_EQ(NumAddDigitMul(a.data(), b.data(), 0, d.data(), 2), 0u);
  EXPECT_EQ(NumSubDigitMul(a.data(), b.data(), 0, d.data(), 2), 0u);
  EXPECT_EQ(a, Digits({1, 2})) << "c = 0 writes nothing";
}

TEST(MultiPrecision, MulAgreesWithGmp) {
  DigitSource src(17);
  for (int i = 0; i < 300; ++i) {
    unsigned n = 1 + src.Below(132);
    if (i < 4) n = (i == 0) ? 1 : (i == 1) ? 132 : (i == 2) ? MaxDigits : 2;
    Digits b = src.Number(1 + src.Below(n), n), c = src.Number(1 + src.Below(n), n);
    Mpz want;
    mpz_mul(want, Mpz(b.data(), n), Mpz(c.data(), n));
    Digits a = WithGuard(2 * n);
    NumMul(a.data(), b.data(), c.data(), n);
    ASSERT_EQ(Digits(a.begin(), a.begin() + 2 * n), test::ToDigits(want, 2 * n)) << n;
    ExpectGuardIntact(a, 2 * n);
  }
  // The product may be written over an operand.
  Digits b = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}, c = {2, 0};
  NumMul(b.data(), b.data(), c.data(), 2);
  EXPECT_EQ(b, Digits({0xFFFFFFFEu, 0xFFFFFFFFu, 1, 0}));
}

struct DivisionCase {
  Digits c, d;
};

void ExpectDivision(const Digits& c, const Digits& d) {
  unsigned cn = static_cast<unsigned>(c.size()), dn = static_cast<unsigned>(d.size());
  Mpz mc(c.data(), cn), md(d.data(), dn), q, r;
  mpz_tdiv_qr(q, r, mc, md);
  Digits gq = WithGuard(cn), gr = WithGuard(dn);
  NumDivMod(gq.data(), gr.data(), c.data(), cn, d.data(), dn);
  ASSERT_EQ(Digits(gq.begin(), gq.begin() + cn), test::ToDigits(q, cn)) << cn << "/" << dn;
  ASSERT_EQ(Digits(gr.begin(), gr.begin() + dn), test::ToDigits(r, dn)) << cn << "/" << dn;
  ExpectGuardIntact(gq, cn);
  ExpectGuardIntact(gr, dn);

  Digits m = WithGuard(dn);
  NumMod(m.data(), c.data(), cn, d.data(), dn);
  ASSERT_EQ(Digits(m.begin(), m.begin() + dn), test::ToDigits(r, dn));
  ExpectGuardIntact(m, dn);
}

TEST(MultiPrecision, DivModAgreesWithGmp) {
  DigitSource src(19);
  for (int i = 0; i < 600; ++i) {
    unsigned dn = 1 + src.Below(132);
    unsigned cn = 1 + src.Below(2 * 132);
    Digits d = src.Number(1 + src.Below(dn), dn + src.Below(3));
    switch (i % 4) {
      case 0:  // normalised top digit FFFFFFFF: the estimate comes from the remainder
        d[NumDigits(d.data(), static_cast<unsigned>(d.size())) - 1] = 0xFFFFFFFFu;
        break;
      case 1:  // FFFFFFFF after normalisation only
        if (NumDigits(d.data(), static_cast<unsigned>(d.size())) >= 2) {
          unsigned top = NumDigits(d.data(), static_cast<unsigned>(d.size())) - 1;
          d[top] = 0x7FFFFFFFu;
          d[top - 1] |= 0x80000000u;
        }
        break;
      default:
        break;
    }
    ExpectDivision(src.Number(1 + src.Below(cn), cn), d);
  }
  // Dividends below the divisor, shorter than it, the largest sizes, and a one-digit divisor.
  ExpectDivision({5}, {7, 0, 0});
  ExpectDivision({0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 1});
  ExpectDivision(src.Number(514, 514), src.Number(257, 257));
  ExpectDivision(src.Number(514, 514), {3});
  ExpectDivision(Digits(10, 0xFFFFFFFFu), {0xFFFFFFFFu});
}

TEST(MultiPrecision, DivModAllowsAliasingAndRefusesZero) {
  DigitSource src(23);
  Digits c = src.Number(20, 20), d = src.Number(7, 8);
  Mpz q, r;
  mpz_tdiv_qr(q, r, Mpz(c.data(), 20), Mpz(d.data(), 8));
  Digits qc = c, r8(8, 0);
  NumDivMod(qc.data(), r8.data(), qc.data(), 20, d.data(), 8);  // quotient over the dividend
  EXPECT_EQ(qc, test::ToDigits(q, 20));
  EXPECT_EQ(r8, test::ToDigits(r, 8));

  Digits zero(3, 0), gq = {1, 2, 3, 4}, gr = {5, 6, 7};
  NumDivMod(gq.data(), gr.data(), c.data(), 4, zero.data(), 3);
  EXPECT_EQ(gq, Digits({1, 2, 3, 4}));
  EXPECT_EQ(gr, Digits({5, 6, 7}));
  NumMod(gr.data(), c.data(), 4, zero.data(), 3);
  EXPECT_EQ(gr, Digits({5, 6, 7}));
  NumModMul(gr.data(), c.data(), c.data(), zero.data(), 3);
  EXPECT_EQ(gr, Digits({5, 6, 7}));
}

TEST(MultiPrecision, ModMulAgreesWithGmp) {
  DigitSource src(29);
  for (int i = 0; i < 300; ++i) {
    unsigned n = 1 + src.Below(132);
    Digits d = src.Number(1 + src.Below(n), n);
    Digits b = src.Number(1 + src.Below(n), n), c = src.Number(1 + src.Below(n), n);
    Mpz want;
    mpz_mul(want, Mpz(b.data(), n), Mpz(c.data(), n));
    mpz_mod(want, want, Mpz(d.data(), n));
    Digits a = b;
    NumModMul(a.data(), a.data(), c.data(), d.data(), n);  // a = b, as the system uses it
    ASSERT_EQ(a, test::ToDigits(want, n)) << n;
  }
}

// Sets whether the kernels with mulx and adx may run, and puts the setting back at the end.
class MulxAdxSetting {
 public:
  explicit MulxAdxSetting(bool allowed) : previous_(AllowMulxAdx(allowed)) {}
  ~MulxAdxSetting() { AllowMulxAdx(previous_); }
  MulxAdxSetting(const MulxAdxSetting&) = delete;
  MulxAdxSetting& operator=(const MulxAdxSetting&) = delete;

 private:
  bool previous_;
};

// NumModExp against GMP. An exponent of 0 gives 1 whatever the modulus, and a zero modulus
// reduces nothing; otherwise the result is b^c mod d.
Digits ExpectedModExp(const Digits& b, const Digits& c, const Digits& d) {
  unsigned n = static_cast<unsigned>(d.size());
  Mpz mb(b.data(), n), mc(c.data(), static_cast<unsigned>(c.size())), md(d.data(), n), want(1);
  if (mpz_sgn(mc.get()) != 0 && mpz_sgn(md.get()) != 0) mpz_powm(want, mb, mc, md);
  return test::ToDigits(want, n);
}

// The constant-time and the public-exponent forms must give the same results.
using ModExpFunction = void (*)(TDigit*, const TDigit*, const TDigit*, unsigned, const TDigit*,
                                unsigned);
constexpr ModExpFunction kModExpForms[] = {NumModExp, NumModExpPublic};

void ExpectModExp(const Digits& b, const Digits& c, const Digits& d) {
  unsigned n = static_cast<unsigned>(d.size());
  const Digits want = ExpectedModExp(b, c, d);
  for (ModExpFunction mod_exp : kModExpForms) {
    Digits a = WithGuard(n);
    mod_exp(a.data(), b.data(), c.data(), static_cast<unsigned>(c.size()), d.data(), n);
    ASSERT_EQ(Digits(a.begin(), a.begin() + n), want)
        << "modulus digits " << NumDigits(d.data(), n) << ", exponent digits "
        << NumDigits(c.data(), static_cast<unsigned>(c.size())) << ", odd " << (d[0] & 1)
        << ", public " << (mod_exp == NumModExpPublic);
    ExpectGuardIntact(a, n);
  }
}

TEST(MultiPrecision, ModExpAgreesWithGmp) {
  DigitSource src(31);
  for (int i = 0; i < 160; ++i) {
    unsigned dn = 1 + src.Below(i < 120 ? 20 : 132);
    if (i % 10 == 0) dn = 16;
    Digits d = src.Number(dn, 132);
    if (i % 3 == 0) d[0] &= ~1u;  // even moduli take the long-division path
    else d[0] |= 1;
    if (NumDigits(d.data(), 132) == 0) d[0] = 2;
    Digits b = src.Number(1 + src.Below(dn + 2), 132);  // sometimes above the modulus
    unsigned cn = 1 + src.Below(i % 2 ? dn : 3);
    Digits c = src.Number(cn, 132);
    ExpectModExp(b, c, d);
  }
}

TEST(MultiPrecision, ModExpEdgeExponentsAndModuli) {
  DigitSource src(37);
  Digits d512 = src.Number(16, 132);
  d512[0] |= 1;
  Digits b = src.Number(16, 132);
  Digits zero(132, 0), one(132, 0), two(132, 0), e65537(132, 0);
  one[0] = 1;
  two[0] = 2;
  e65537[0] = 65537;
  Digits even = d512;
  even[0] &= ~1u;
  for (const Digits* d : {&d512, &even, &one, &two}) {
    ExpectModExp(b, zero, *d);     // 1
    ExpectModExp(b, one, *d);      // b mod d
    ExpectModExp(b, e65537, *d);   // the public operation
    ExpectModExp(zero, one, *d);
  }
  // b^0 is 1 even modulo 1, and a zero modulus reduces nothing.
  Digits a(132, 7);
  NumModExp(a.data(), b.data(), zero.data(), 132, one.data(), 132);
  EXPECT_EQ(a, one);
  NumModExp(a.data(), b.data(), b.data(), 132, zero.data(), 132);
  EXPECT_EQ(a, one);
  // Every size of modulus the Montgomery path has a fixed-size form for, at full width.
  for (unsigned dn : {7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 132u}) {
    Digits d = src.Number(dn, 132);
    d[0] |= 1;
    ExpectModExp(src.Number(dn, 132), src.Number(dn, 132), d);
  }
  // Moduli whose top bit is the top bit of a 64-bit limb, the lowest bit of one, or in the
  // middle, and bases far longer than the modulus, which need a division first.
  for (unsigned dn : {4u, 16u, 32u, 64u, 15u, 63u}) {
    for (TDigit top : {0x80000000u, 0xFFFFFFFFu, 1u, 0x10000u}) {
      Digits d = src.Number(dn, 132);
      d[0] |= 1;
      d[dn - 1] = top;
      ExpectModExp(src.Number(dn, 132), src.Number(dn, 132), d);
      ExpectModExp(src.Number(132, 132), e65537, d);
    }
  }
  // The largest modulus.
  Digits d = src.Number(MaxDigits, MaxDigits);
  d[0] |= 1;
  ExpectModExp(src.Number(MaxDigits, MaxDigits), src.Number(3, 3), d);
}

// Where the processor has mulx and adx the other kernels are still the ones used elsewhere;
// run them here too, at the sizes that have both.
TEST(MultiPrecision, ModExpWithoutMulxAdxAgreesWithGmp) {
  MulxAdxSetting setting(false);
  DigitSource src(43);
  for (unsigned dn : {63u, 64u, 16u, 32u}) {
    for (int i = 0; i < 3; ++i) {
      Digits d = src.Number(dn, 132);
      d[0] |= 1;
      ExpectModExp(src.Number(dn, 132), src.Number(i == 0 ? 1 : dn, 132), d);
    }
  }
}

// The 512-bit kernels with mulx and adx and the ones by columns, on moduli and bases at the
// edges of their final subtraction and carries (a modulus just below R, one just above R/2,
// bases of m - 1 and 0, runs of all-ones limbs) and at random; each run says which kernel it
// took.
TEST(MultiPrecision, ModExp512BothKernelsAgreeWithGmp) {
  const bool has_adx = MulxAdxAvailable();
  MulxAdxSetting setting(true);
  DigitSource src(47);
  std::vector<Digits> moduli;
  Digits top(132, 0), half(132, 0);
  for (unsigned i = 0; i < 16; ++i) top[i] = 0xFFFFFFFFu;  // R - 1
  half[15] = 0x80000000u;
  half[0] = 1;  // R / 2 + 1
  moduli.push_back(top);
  moduli.push_back(half);
  for (int i = 0; i < 12; ++i) {
    Digits d = src.Number(16, 132);
    d[0] |= 1;
    d[15] |= 0x80000000u;
    moduli.push_back(d);
  }
  for (bool adx : {true, false}) {
    AllowMulxAdx(adx);
    for (const Digits& d : moduli) {
      Digits m_minus_1 = d;
      m_minus_1[0] -= 1;
      const Digits zero(132, 0);
      for (const Digits& b : {src.Number(16, 132), m_minus_1, zero, src.Number(15, 132)}) {
        ExpectModExp(b, src.Number(16, 132), d);
        ExpectModExp(b, m_minus_1, d);  // an exponent of all the modulus's bits
        EXPECT_EQ(LastModExpCounts().mulx_adx, adx && has_adx);
        EXPECT_EQ(LastModExpCounts().limbs, 8u);
      }
    }
  }
}

// The private operation does the same steps and reads the same table entries for every
// exponent of one length, whatever its bits: here the extremes (only the top bit, all bits,
// alternating bits, the top bit and the lowest) and random ones, with each kernel. The public
// one follows its exponent's bits, which is why it never gets a private exponent.
TEST(MultiPrecision, PrivateOperationStepsDoNotDependOnTheExponentBits) {
  MulxAdxSetting setting(true);
  DigitSource src(53);
  for (unsigned dn : {16u, 32u, 64u}) {
    Digits d = src.Number(dn, 132);
    d[0] |= 1;
    d[dn - 1] |= 0x80000000u;
    const Digits b = src.Number(dn, 132);
    std::vector<Digits> exponents(4, Digits(132, 0));
    for (unsigned i = 0; i < dn; ++i) {
      exponents[1][i] = 0xFFFFFFFFu;
      exponents[2][i] = 0xAAAAAAAAu;
    }
    exponents[0][dn - 1] = 0x80000000u;
    exponents[2][dn - 1] |= 0x80000000u;
    exponents[3][dn - 1] = 0x80000000u;
    exponents[3][0] = 1;
    for (int i = 0; i < 4; ++i) {
      Digits c = src.Number(dn, 132);
      c[dn - 1] |= 0x80000000u;
      exponents.push_back(c);
    }
    for (bool adx : {true, false}) {
      AllowMulxAdx(adx);
      Digits a(132);
      NumModExp(a.data(), b.data(), exponents[0].data(), 132, d.data(), 132);
      const TModExpCounts first = LastModExpCounts();
      const unsigned windows = first.multiplications + 1;
      EXPECT_GT(first.squarings, 32 * dn - 8) << dn;
      EXPECT_EQ(first.table_reads % windows, 0u) << "every pick reads the whole table";
      for (const Digits& c : exponents) {
        NumModExp(a.data(), b.data(), c.data(), 132, d.data(), 132);
        const TModExpCounts counts = LastModExpCounts();
        EXPECT_EQ(counts.squarings, first.squarings) << dn;
        EXPECT_EQ(counts.multiplications, first.multiplications) << dn;
        EXPECT_EQ(counts.table_reads, first.table_reads) << dn;
        EXPECT_EQ(counts.mulx_adx, first.mulx_adx) << dn;
        ASSERT_EQ(a, ExpectedModExp(b, c, d)) << dn;
      }
    }
    // 65537 and 3 in the public form: one multiplication per set bit below the top one.
    for (TDigit e : {65537u, 3u, 0x80000001u}) {
      Digits c(132, 0), a(132);
      c[0] = e;
      NumModExpPublic(a.data(), b.data(), c.data(), 132, d.data(), 132);
      EXPECT_EQ(LastModExpCounts().squarings, 31u - static_cast<unsigned>(__builtin_clz(e)));
      EXPECT_EQ(LastModExpCounts().multiplications,
                static_cast<unsigned>(__builtin_popcount(e)) - 1);
    }
  }
}

TEST(MultiPrecision, ModExpMayWriteOverItsInputs) {
  DigitSource src(41);
  for (TDigit low_bit : {1u, 0u}) {  // the Montgomery and the long-division paths
    Digits d = src.Number(16, 132);
    d[0] = (d[0] & ~1u) | low_bit;
    Digits b = src.Number(16, 132), c = src.Number(16, 132);
    Digits want = ExpectedModExp(b, c, d);
    for (ModExpFunction mod_exp : kModExpForms) {
      for (int which = 0; which < 3; ++which) {
        Digits bb = b, cc = c, dd = d;
        Digits* out = which == 0 ? &bb : which == 1 ? &cc : &dd;
        mod_exp(out->data(), bb.data(), cc.data(), 132, dd.data(), 132);
        EXPECT_EQ(*out, want) << which << " odd " << low_bit << " public "
                              << (mod_exp == NumModExpPublic);
      }
    }
  }
}

TEST(MultiPrecision, CountsBeyondTheTemporariesDoNothing) {
  Digits big(2 * (MaxDigits + 1), 1), out(2 * (MaxDigits + 1), 9);
  NumMul(out.data(), big.data(), big.data(), MaxDigits + 1);
  EXPECT_EQ(out, Digits(out.size(), 9));
  NumModExp(out.data(), big.data(), big.data(), 1, big.data(), MaxDigits + 1);
  EXPECT_EQ(out, Digits(out.size(), 9));
  NumModExpPublic(out.data(), big.data(), big.data(), 1, big.data(), MaxDigits + 1);
  EXPECT_EQ(out, Digits(out.size(), 9));
  Digits q(600, 9), r(4, 9), c(600, 1), d = {3, 0, 0, 0};
  NumDivMod(q.data(), r.data(), c.data(), 515, d.data(), 4);
  EXPECT_EQ(q, Digits(600, 9));
  EXPECT_EQ(r, Digits(4, 9));
  NumMod(r.data(), c.data(), 515, d.data(), 4);
  EXPECT_EQ(r, Digits(4, 9));
  NumModMul(out.data(), big.data(), big.data(), big.data(), MaxDigits + 1);
  EXPECT_EQ(out, Digits(out.size(), 9));
}

}  // namespace
}  // namespace ostrel
