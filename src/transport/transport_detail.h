#pragma once
// Helpers that the wrapped and the sealed packets share; not part of the transport's contract.
#include <memory>
#include <string>

#include "crypto/wipe.h"
#include "rsa/rsa.h"

namespace ostrel::transport_detail {

inline constexpr int kHexFormat = 16;

// Overwrites a text that held key material or a digest before it is released.
inline void Wipe(std::string& secret) {
  WipeBytes(secret.data(), secret.size());
  secret.clear();
}

// A text that holds a message, a digest or key material; overwritten however its scope ends.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { Wipe(text); }
};

// An RSA component for 512-bit keys with PublicKey loaded (and PrivateKey, when given).
inline std::unique_ptr<TRSA> MakeRsa(const std::string& public_key,
                                     const std::string* private_key) {
  auto rsa = std::make_unique<TRSA>();
  rsa->SetKeyBits(kb0512);
  rsa->SetPublicKey(public_key);
  if (private_key != nullptr) rsa->SetPrivateKey(*private_key);
  return rsa;
}

}  // namespace ostrel::transport_detail
