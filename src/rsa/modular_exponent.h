#pragma once
// The engines behind NumModExp and NumModExpPublic (internal to the arithmetic). Those for
// NumModExp use a fixed window and read every table entry, picking the wanted one by masking,
// so the exponent's bits change neither the time taken nor the memory touched.
#include "rsa/big_number.h"

namespace ostrel {

// a (digits digits) = b (digits digits) ^ c mod d, for an odd d of dn significant digits and an
// exponent of cn >= 1 significant digits. Montgomery multiplication on 64-bit limbs.
void MontgomeryModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                      const TDigit* d, unsigned dn);

// The same for any non-zero d, by NumModMul and long division (used for even moduli).
void DivisionModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                    const TDigit* d, unsigned dn);

// MontgomeryModExp's result for an exponent that is no secret: plain square and multiply from
// the top bit, no table; its time follows the exponent's bits.
void MontgomeryModExpPublic(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c,
                            unsigned cn, const TDigit* d, unsigned dn);

// Whether the kernels for processors with mulx and adx may be used where present (the
// default); false lets tests run the others on such processors. Returns the previous setting.
bool AllowMulxAdx(bool allowed);
// Whether this build has the kernels with mulx and adx and the processor can run them.
bool MulxAdxAvailable();

// What the calling thread's last Montgomery exponentiation did: the steps of the
// exponentiation proper (after the table is built), so tests can see that exponents of the
// same length cost the same, and which kernels ran.
struct TModExpCounts {
  unsigned squarings = 0;
  unsigned multiplications = 0;  // by a table entry (private) or by the base (public)
  unsigned table_reads = 0;      // entries read while picking one
  unsigned limbs = 0;
  bool mulx_adx = false;
};
TModExpCounts LastModExpCounts();

}  // namespace ostrel
