#pragma once
// Fresh RSA key pairs for the roles, in the key-text form TRSA reads.
#include <string>

#include "core/secret.h"

namespace ostrel {

struct TRsaKeyTexts {
  std::string PublicKey;  // exponent part ":" modulus part, 93 characters
  Secret PrivateKey;      // modulus part ":" private exponent part, 173 characters
};

// One new 512-bit pair: public exponent 65537, a modulus of exactly 512 bits (so its top byte
// is not zero) from two 256-bit primes drawn from getrandom and passed through Miller-Rabin
// with an error chance below 2^-80. The pair is checked by a round trip through TRSA before it
// is returned. Raises ostrel::Exception when the system's random source fails.
TRsaKeyTexts GenerateRsaKeyPair();

}  // namespace ostrel
