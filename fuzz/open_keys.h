#pragma once
// Fixed 512-bit key pairs and session keys for the packet-opening fuzz targets,
// and the one rule they share: only the failures that opening a packet names
// may escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "crypto/cipher.h"
#include "crypto/cipher_manager.h"
#include "crypto/hash_manager.h"
#include "crypto/string_format.h"
#include "rsa/rsa_errors.h"
#include "transport/packet.h"
#include "../tests/fixed_key_pair.h"

namespace ostrel::fuzz {

using fixed_key_pair::kPrivateKey;
using fixed_key_pair::kPublicKey;
inline const std::string kSessionKey = "fuzzing session key 24ch";
inline const std::string kOtherSessionKey = "the merchant's own key!!";

// Runs Open; the errors of the text formats, the cipher, the RSA component and
// the number fields are expected outcomes, anything else escapes and stops the
// fuzzer.
template <typename Open>
void ExpectOnlyNamedErrors(Open&& open) {
  try {
    open();
  } catch (const EConvertError&) {
  } catch (const EStringFormat&) {
  } catch (const ECipherException&) {
  } catch (const ENoKeyLoaded&) {
  } catch (const EInvalidKey&) {
  }
}

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A sealed section whose body is Body, encrypted as a sender would under
// SessionKey, so that the fuzzer reaches the body's fields and the digest
// behind the cipher.
inline std::string SealedSectionOfBody(const std::string& body, const std::string& session_key) {
  THashManager hash;
  hash.SetAlgorithm("Message Digest 5");
  TCipherManager cipher;
  cipher.SetHashManager(&hash);
  cipher.SetAlgorithm("DES Triple 24byte");
  cipher.InitKey(session_key, nullptr);
  return MakeSection(BinaryToFormat(cipher.EncryptText(body), 16));
}

}  // namespace ostrel::fuzz
