#pragma once
// Builds wrapped and sealed packets from their parts with independent means (OpenSSL's MD5
// and single DES, GMP for the RSA block, the tests' own hex and Base 64), so the transport's
// output can be checked byte for byte, and damaged packets can be made on purpose.
#include <string>

#include "transport/test_keys.h"

namespace ostrel::testing {

std::string OracleMd5(const std::string& text);

// The RSA text of Message encrypted block by block under Pair's public key, padded with p
// bytes of value p up to whole 63-byte blocks.
std::string OracleRsaWrap(const std::string& message, const TestKeyPair& pair);

// Triple DES on 24-byte blocks in the chained mode of the sealed bodies, keyed from the MD5
// digest of SessionKey (K3 all zero), start vector the encryption of 24 FF bytes.
std::string OracleSealCipher(const std::string& plain, const std::string& session_key);

// The sealed packet of Text under the session key, whose digest section wraps Digest for
// Pair (OracleMd5(Text) for an honest packet).
std::string OracleSealedPacket(const std::string& text, const std::string& digest, int id,
                               const TestKeyPair& pair, const std::string& session_key);

std::string OracleWrappedPacket(const std::string& text, int id, const TestKeyPair& pair);

}  // namespace ostrel::testing
