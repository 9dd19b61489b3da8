#include "transport/key_check.h"

#include <exception>

#include "rsa/rsa.h"
#include "transport/transport_detail.h"

namespace ostrel {

bool IsUsablePublicKey(std::string_view key) {
  TRSA rsa;
  rsa.SetKeyBits(kb0512);
  try {
    rsa.SetPublicKey(key);
  } catch (const std::exception&) {
    return false;
  }
  const TDigit* modulus = rsa.Modulus();
  const TDigit* exponent = rsa.PublicExponent();
  const int words = rsa.KeyWords();
  // A key number's last word is its most significant, the word's first byte its top byte.
  if ((modulus[words - 1] >> 24) == 0) return false;
  for (int i = 0; i < words; ++i) {
    if (exponent[i] != 0) return true;
  }
  return false;
}

std::string KeyPairProblem(std::string_view public_key, std::string_view private_key) {
  if (public_key.empty()) return "the public key is not set";
  if (private_key.empty()) return "the private key is not set";
  if (!IsUsablePublicKey(public_key)) {
    try {
      transport_detail::MakeRsa(public_key, nullptr);
    } catch (const std::exception& e) {
      return std::string("the public key cannot be loaded: ") + e.what();
    }
    return "the public key is not a 512-bit key";
  }
  try {
    // Wrapped as a peer wraps for this role (the public key alone), unwrapped as the role does:
    // a component loaded with both keys would encrypt under the private key's modulus.
    const std::string probe = "ostrel key pair check";
    std::string wrapped = transport_detail::MakeRsa(public_key, nullptr)->PublicEncrypt(probe);
    auto rsa = transport_detail::MakeRsa(public_key, &private_key);
    const Secret back(rsa->PrivateDecrypt(wrapped));
    if (!(back == probe)) return "the private key does not belong to the public key";
  } catch (const std::exception& e) {
    return std::string("the keys do not work together: ") + e.what();
  }
  return {};
}

}  // namespace ostrel
