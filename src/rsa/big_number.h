#pragma once
// Multi-precision arithmetic on plain digit arrays: 32-bit digits, least significant first,
// no sign and no stored length. Every operation is told the digit count of each array it
// reads or writes; arrays may carry leading zero digits. An output may be the same array as
// an input. Nothing is allocated on the heap, and every temporary is overwritten with zeros
// over its whole size before an operation returns, since the values are keys and messages.
//
// Sizes: a multiplication of n-digit operands needs 2n <= 514; a division's dividend has at
// most 514 digits and its divisor at most 257 significant digits; a modular operation's
// modulus at most 257 digits. An operation given larger counts does nothing (see each).
//
// Threads: pure functions, safe from any thread.
#include <cstddef>
#include <cstdint>

namespace ostrel {

using TDigit = std::uint32_t;

// The two-digit result of DigitMul, and the dividend of DigitDiv.
struct TDigitPair {
  TDigit high;
  TDigit low;
};

inline constexpr unsigned MaxDigits = 257;

// a = b over digits digits.
void NumCopy(TDigit* a, const TDigit* b, unsigned digits);
// a = 0 over digits digits.
void NumZero(TDigit* a, unsigned digits);
// The significant digit count of a (0 for zero).
unsigned NumDigits(const TDigit* a, unsigned digits);
// 1 if a > b, -1 if a < b, 0 if equal.
int NumCompare(const TDigit* a, const TDigit* b, unsigned digits);
// a = b + c; returns the carry out (0 or 1).
TDigit NumAdd(TDigit* a, const TDigit* b, const TDigit* c, unsigned digits);
// a = b - c; returns the borrow out (0 or 1).
TDigit NumSub(TDigit* a, const TDigit* b, const TDigit* c, unsigned digits);
// a = b * 2^bits over digits digits; returns the bits shifted out of the top digit, as the low
// bits of a digit. Does nothing and returns 0 when bits >= 32.
TDigit NumShiftLeft(TDigit* a, const TDigit* b, unsigned bits, unsigned digits);
// a = b div 2^bits; returns the bits shifted out of the bottom digit, as the high bits of a
// digit. Does nothing and returns 0 when bits >= 32.
TDigit NumShiftRight(TDigit* a, const TDigit* b, unsigned bits, unsigned digits);
// a = b + c * d; returns the carry-out digit. With c = 0 it writes nothing and returns 0.
TDigit NumAddDigitMul(TDigit* a, const TDigit* b, TDigit c, const TDigit* d, unsigned digits);
// a = b - c * d; returns the borrow-out digit. With c = 0 it writes nothing and returns 0.
TDigit NumSubDigitMul(TDigit* a, const TDigit* b, TDigit c, const TDigit* d, unsigned digits);
// a (2 * digits digits) = b * c. Does nothing when digits > 257.
void NumMul(TDigit* a, const TDigit* b, const TDigit* c, unsigned digits);
// q (c_digits digits) = c div d, r (d_digits digits) = c mod d. A zero divisor leaves q and r
// as they were, and so do c_digits > 514 or more than 257 significant divisor digits.
void NumDivMod(TDigit* q, TDigit* r, const TDigit* c, unsigned c_digits, const TDigit* d,
               unsigned d_digits);
// r (c_digits digits) = b mod c; r is left as it was when c is zero.
void NumMod(TDigit* r, const TDigit* b, unsigned b_digits, const TDigit* c, unsigned c_digits);
// a = b * c mod d, all of digits digits; a is left as it was when d is zero.
void NumModMul(TDigit* a, const TDigit* b, const TDigit* c, const TDigit* d, unsigned digits);
// a (d_digits digits) = b^c mod d, b of d_digits digits. An exponent of 0 gives 1, and so does
// a zero modulus. For an odd modulus (every RSA modulus) it takes the same time and touches the
// same memory whatever the exponent's bits are (only its significant digit count shows), so it
// may be given a private exponent; an even modulus takes a slower path by long division, with
// the same fixed window but divisions whose steps depend on the values. Does nothing when
// d_digits > 257.
void NumModExp(TDigit* a, const TDigit* b, const TDigit* c, unsigned c_digits, const TDigit* d,
               unsigned d_digits);
// NumModExp with the same results, for an exponent that is no secret (a public key's): plain
// square and multiply, whose time follows the exponent's bits. Never give it a private exponent.
void NumModExpPublic(TDigit* a, const TDigit* b, const TDigit* c, unsigned c_digits,
                     const TDigit* d, unsigned d_digits);

// The number of significant bits of x, 0 to 32.
unsigned DigitBits(TDigit x);
// The two-digit product x * y.
TDigitPair DigitMul(TDigit x, TDigit y);
// The largest one-digit q with q * y <= h * 2^32 + l. Exact when h < y, the case division
// needs; FFFFFFFF when the quotient does not fit one digit or y is 0.
TDigit DigitDiv(TDigitPair hl, TDigit y);

}  // namespace ostrel
