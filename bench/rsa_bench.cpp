// Modular exponentiation beside GMP and OpenSSL: the constant-time private operation at 512,
// 1024 and 2048 bits, and the public one (exponent 65537) at 512 bits.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "rsa/big_number.h"
#include "rsa/rsa.h"

namespace {

using ostrel::TDigit;
constexpr unsigned kDigits = ostrel::TRSA::kNumberDigits;  // as TRSA passes them

// Each number is kDigits digits long, least significant digit first, with zeros above its real
// length.
struct Operands {
  std::vector<TDigit> base, exponent, modulus;
};

// An odd modulus of exactly `bits` bits, a base below it and an exponent of the same length
// (or 65537 for the public operation), in 132-digit arrays.
Operands MakeOperands(unsigned bits, bool public_exponent) {
  // The seed depends only on the arguments, so the three libraries compared under one size get
  // identical operands, and so does every run.
  std::mt19937 rng(bits * 7 + public_exponent);
  unsigned n = bits / 32;
  Operands o{std::vector<TDigit>(kDigits, 0), std::vector<TDigit>(kDigits, 0),
             std::vector<TDigit>(kDigits, 0)};
  for (unsigned i = 0; i < n; ++i) {
    o.modulus[i] = rng();
    o.base[i] = rng();
    o.exponent[i] = rng();
  }
  // Montgomery reduction and mpz_powm_sec both require an odd modulus.
  o.modulus[0] |= 1;
  o.modulus[n - 1] |= 0x80000000u;
  // With the modulus's top bit set and the base's cleared, the base is smaller without any
  // comparison or division.
  o.base[n - 1] &= 0x7FFFFFFFu;
  o.exponent[n - 1] |= 0x80000000u;
  if (public_exponent) {
    std::fill(o.exponent.begin(), o.exponent.end(), 0);
    o.exponent[0] = 65537;
  }
  return o;
}

void ToMpz(mpz_t out, const std::vector<TDigit>& digits) {
  // The -1 means least significant digit first; the first 0 takes the host's byte order within a
  // digit, the second says no bits are skipped.
  mpz_import(out, digits.size(), -1, sizeof(TDigit), 0, 0, digits.data());
}

BIGNUM* ToBn(const std::vector<TDigit>& digits) {
  std::vector<unsigned char> le(digits.size() * 4);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Shifting gives little-endian bytes on any host: 65537, or 0x00010001, becomes 01 00 01 00.
    // The caller must free the returned number.
    for (int b = 0; b < 4; ++b) le[4 * i + b] = static_cast<unsigned char>(digits[i] >> (8 * b));
  }
  return BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
}

void Ostrel(benchmark::State& state, unsigned bits, bool pub) {
  Operands o = MakeOperands(bits, pub);
  std::vector<TDigit> result(kDigits);
  for (auto _ : state) {
    // The public operation is what PublicEncrypt runs; the private one PrivateDecrypt's.
    if (pub) {
      // Both lengths are the whole array's, not bits / 32, so at 512 bits the 16 used digits
      // arrive with their zero digits above.
      ostrel::NumModExpPublic(result.data(), o.base.data(), o.exponent.data(), kDigits,
                              o.modulus.data(), kDigits);
    } else {
      ostrel::NumModExp(result.data(), o.base.data(), o.exponent.data(), kDigits,
                        o.modulus.data(), kDigits);
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void Gmp(benchmark::State& state, unsigned bits, bool pub) {
  Operands o = MakeOperands(bits, pub);
  mpz_t b, e, m, r;
  mpz_inits(b, e, m, r, nullptr);
  ToMpz(b, o.base);
  ToMpz(e, o.exponent);
  ToMpz(m, o.modulus);
  for (auto _ : state) {
    if (pub) {
      mpz_powm(r, b, e, m);
    } else {
      mpz_powm_sec(r, b, e, m);
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  mpz_clears(b, e, m, r, nullptr);
}

void OpenSsl(benchmark::State& state, unsigned bits, bool pub) {
  Operands o = MakeOperands(bits, pub);
  BIGNUM* b = ToBn(o.base);
  BIGNUM* e = ToBn(o.exponent);
  BIGNUM* m = ToBn(o.modulus);
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  // Built once, outside the timed loop, so OpenSSL's figures leave out this preparation for the
  // modulus, while the other two libraries are handed the bare modulus on each call.
  BN_MONT_CTX_set(mont, m, ctx);
  // The flag marks the exponent as secret. The public case must stay without it, since
  // BN_mod_exp_mont would otherwise switch to the constant-time routine.
  if (!pub) BN_set_flags(e, BN_FLG_CONSTTIME);
  for (auto _ : state) {
    if (pub) {
      BN_mod_exp_mont(r, b, e, m, ctx, mont);
    } else {
      BN_mod_exp_mont_consttime(r, b, e, m, ctx, mont);
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
  BN_free(b);
  BN_free(e);
  BN_free(m);
  BN_free(r);
}

void Register() {
  for (unsigned bits : {512u, 1024u, 2048u}) {
    std::string size = std::to_string(bits);
    benchmark::RegisterBenchmark(("ModExp/" + size + "/ostrel").c_str(), Ostrel, bits, false);
    benchmark::RegisterBenchmark(("ModExp/" + size + "/gmp").c_str(), Gmp, bits, false);
    benchmark::RegisterBenchmark(("ModExp/" + size + "/openssl").c_str(), OpenSsl, bits, false);
  }
  benchmark::RegisterBenchmark("ModExpPublic/512/ostrel", Ostrel, 512u, true);
  benchmark::RegisterBenchmark("ModExpPublic/512/gmp", Gmp, 512u, true);
  benchmark::RegisterBenchmark("ModExpPublic/512/openssl", OpenSsl, 512u, true);
}

// The comma expression runs Register while the program's globals are initialized, so the
// benchmarks are known before main starts; the 0 merely gives the constant a value.
const int kRegistered = (Register(), 0);

}  // namespace
