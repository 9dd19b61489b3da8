#pragma once
// Helpers that the wrapped and the sealed packets share; not part of the transport's contract.
#include <memory>
#include <string>
#include <string_view>

#include "rsa/rsa.h"
#include "transport/rsa_key.h"

namespace ostrel::transport_detail {

inline constexpr int kHexFormat = 16;

// An RSA component for 512-bit keys with PublicKey loaded (and PrivateKey, when given).
inline std::unique_ptr<TRSA> MakeRsa(std::string_view public_key,
                                     const std::string_view* private_key) {
  auto rsa = std::make_unique<TRSA>();
  rsa->SetKeyBits(kb0512);
  rsa->SetPublicKey(public_key);
  if (private_key != nullptr) rsa->SetPrivateKey(*private_key);
  return rsa;
}

// The component that encrypts to PublicKey: the one in the key's slot, or one made for this
// call in Fresh.
inline TRSA& SealingRsa(const RsaKey& public_key, std::unique_ptr<TRSA>& fresh) {
  if (public_key.slot != nullptr) return public_key.slot->Component(public_key.text, false);
  fresh = MakeRsa(public_key.text, nullptr);
  return *fresh;
}

// The component that decrypts with PrivateKey. The public key is loaded first all the same,
// so a bad one fails as it did on a component loaded with both; the private key's modulus is
// the one a component with both uses.
inline TRSA& OpeningRsa(const RsaKey& public_key, const RsaKey& private_key,
                        std::unique_ptr<TRSA>& fresh) {
  if (public_key.slot != nullptr) {
    public_key.slot->Component(public_key.text, false);
  } else {
    fresh = MakeRsa(public_key.text, nullptr);
  }
  if (private_key.slot != nullptr) return private_key.slot->Component(private_key.text, true);
  if (!fresh) {
    fresh = std::make_unique<TRSA>();
    fresh->SetKeyBits(kb0512);
  }
  fresh->SetPrivateKey(private_key.text);
  return *fresh;
}

}  // namespace ostrel::transport_detail
