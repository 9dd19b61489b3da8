#pragma once
// GMP as the oracle for the digit-array arithmetic: numbers move between the two by value.
#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rsa/big_number.h"

namespace ostrel::test {

class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(unsigned long x) { mpz_init_set_ui(v_, x); }
  Mpz(const TDigit* digits, unsigned count) {
    mpz_init(v_);
    mpz_import(v_, count, -1, sizeof(TDigit), 0, 0, digits);
  }
  ~Mpz() { mpz_clear(v_); }
  Mpz(Mpz&& other) noexcept { mpz_init(v_); mpz_swap(v_, other.v_); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }
  operator mpz_ptr() { return v_; }
  operator mpz_srcptr() const { return v_; }

  // The number as count digits; false when it does not fit.
  bool ToDigits(TDigit* out, unsigned count) const {
    size_t n = (mpz_sizeinbase(v_, 2) + 31) / 32;
    if (mpz_sgn(v_) == 0) n = 0;
    if (n > count) return false;
    std::vector<TDigit> buf(count, 0);
    size_t written = 0;
    mpz_export(buf.data(), &written, -1, sizeof(TDigit), 0, 0, v_);
    for (unsigned i = 0; i < count; ++i) out[i] = buf[i];
    return true;
  }
  bool operator==(const Mpz& o) const { return mpz_cmp(v_, o.v_) == 0; }

 private:
  mpz_t v_;
};

inline std::vector<TDigit> ToDigits(const Mpz& x, unsigned count) {
  std::vector<TDigit> out(count, 0);
  x.ToDigits(out.data(), count);
  return out;
}

// Random numbers of a given significant digit count, with bits that stress carries: runs of
// all-ones and zero digits appear often.
class DigitSource {
 public:
  explicit DigitSource(std::uint32_t seed) : rng_(seed) {}
  TDigit Digit() {
    switch (rng_() % 8) {
      case 0: return 0;
      case 1: return 0xFFFFFFFFu;
      case 2: return 0x80000000u;
      default: return static_cast<TDigit>(rng_());
    }
  }
  // count digits, of which exactly significant are significant (the top one non-zero).
  std::vector<TDigit> Number(unsigned significant, unsigned count) {
    std::vector<TDigit> out(count, 0);
    for (unsigned i = 0; i < significant; ++i) out[i] = Digit();
    if (significant > 0 && out[significant - 1] == 0) out[significant - 1] = 1 + rng_() % 0xFFFFFFFEu;
    return out;
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

}  // namespace ostrel::test
