#pragma once
// The two engines behind NumModExp (internal to the arithmetic). Both use a fixed window and
// read every table entry, picking the wanted one by masking, so the exponent's bits change
// neither the time taken nor the memory touched.
#include "rsa/big_number.h"

namespace ostrel {

// a (digits digits) = b (digits digits) ^ c mod d, for an odd d of dn significant digits and an
// exponent of cn >= 1 significant digits. Montgomery multiplication on 64-bit limbs.
void MontgomeryModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                      const TDigit* d, unsigned dn);

// The same for any non-zero d, by NumModMul and long division (used for even moduli).
void DivisionModExp(TDigit* a, const TDigit* b, unsigned digits, const TDigit* c, unsigned cn,
                    const TDigit* d, unsigned dn);

}  // namespace ostrel
