#pragma once
// 512-bit RSA key pairs for the transport tests, made with GMP from fixed seeds and written
// as key texts by an encoder of the tests' own, so they do not lean on the RSA component.
#include <string>

namespace ostrel::testing {

struct TestKeyPair {
  std::string public_key;   // exponent part ":" modulus part
  std::string private_key;  // modulus part ":" private exponent part
  std::string n_hex, e_hex, d_hex;
};

// Distinct pairs, as the Issuer's and the Payment gateway's would be.
const TestKeyPair& KeyPairA();
const TestKeyPair& KeyPairB();

// The 64-character text encoding of key and cipher texts ("+-0-9A-Za-z", 6 bits a
// character, most significant first, no fill).
std::string RsaTextEncode(const std::string& bytes);

// Bytes as upper-case hex and as standard Base 64 with "=" padding.
std::string HexEncode(const std::string& bytes);
std::string Base64Encode(const std::string& bytes);

}  // namespace ostrel::testing
