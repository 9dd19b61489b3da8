#pragma once
// TRSA: one RSA key pair given as texts, and the two text operations the transport wraps
// session keys and digests with. Deterministic: the same text and key always give the same
// result, because the peers decrypt with the same block layout and padding.
//
// Usage, as the transport does it, one component per call:
//   TRSA rsa;
//   rsa.SetKeyBits(kb0512);
//   rsa.SetPublicKey(public_text);
//   std::string wrapped = rsa.PublicEncrypt(text);
//   ... or, to unwrap: SetPublicKey, SetPrivateKey, PrivateDecrypt(wrapped).
//
// Failures set Status, fire OnStatusUpdate, then raise ENoKeyLoaded, EInvalidKey or
// EConvertError with the message the peers' programs also use.
//
// Threads: a component is used by one thread at a time; nothing is shared between components.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/secret.h"

#include "rsa/big_number.h"
#include "rsa/rsa_errors.h"

namespace ostrel {

enum TKeyBits : std::uint8_t { kb0512 = 0, kb1024 = 1, kb2048 = 2 };
enum TSymKeyLength : std::uint8_t { sk64 = 0, sk128 = 1, sk192 = 2, sk256 = 3 };

class TRSA {
 public:
  using TNotifyEvent = std::function<void(TRSA& sender)>;

  // Every number of the component is this many digits long, and is passed with this count.
  static constexpr unsigned kNumberDigits = 132;

  TRSA();
  ~TRSA();
  TRSA(const TRSA&) = delete;
  TRSA& operator=(const TRSA&) = delete;

  TKeyBits KeyBits() const { return key_bits_; }
  void SetKeyBits(TKeyBits value);

  // Stored only; no operation reads it.
  TSymKeyLength SymKeyLength() const { return sym_key_length_; }
  void SetSymKeyLength(TSymKeyLength value) { sym_key_length_ = value; }

  // K, the modulus length in 32-bit words: 0 until KeyBits is first assigned.
  std::int32_t KeyWords() const { return key_words_; }

  // "exponent:modulus" in the RSA text encoding.
  const std::string& PublicKey() const { return public_key_; }
  void SetPublicKey(std::string_view value);

  // "modulus:private exponent" in the RSA text encoding.
  const Secret& PrivateKey() const { return private_key_; }
  void SetPrivateKey(std::string_view value);

  const std::string& Signature() const { return signature_; }
  void SetSignature(const std::string& value);

  // A direct write fires no event.
  const std::string& Status() const { return status_; }
  void SetStatus(const std::string& value) { status_ = value; }

  const TNotifyEvent& OnStatusUpdate() const { return on_status_update_; }
  void SetOnStatusUpdate(TNotifyEvent handler) { on_status_update_ = std::move(handler); }

  bool PublicKeyLoaded() const { return public_key_loaded_; }
  bool PrivateKeyLoaded() const { return private_key_loaded_; }
  bool SignatureLoaded() const { return signature_loaded_; }

  // The loaded public numbers, kNumberDigits digits each, least significant digit first.
  const TDigit* PublicExponent() const { return public_exponent_; }
  const TDigit* Modulus() const { return modulus_; }
  const TDigit* SignatureValue() const { return signature_value_; }

  // Pads the text and encrypts it block by block with the public key.
  std::string PublicEncrypt(std::string_view text);
  // Decrypts with the private key and removes the padding.
  std::string PrivateDecrypt(const std::string& text);

  // Signs Digest (shorter than one block) with the private key: the digest padded to one
  // block as PublicEncrypt pads a text, raised to the private exponent; one block in the RSA
  // text encoding. What the roles of this system sign their session keys with.
  std::string SignDigest(std::string_view digest);
  // Whether Signature is Digest signed by the private key of this component's public key.
  bool VerifyDigest(std::string_view digest, const std::string& signature);

  // Calls OnStatusUpdate with this component as sender, if it is assigned.
  void DoStatusUpdate();

  // Bytes to the 64-character RSA text encoding (no fill characters) and back.
  static std::string EncodeRsaText(std::string_view bytes);
  static std::string DecodeRsaText(const std::string& text);

 private:
  // Sets Status and fires the event.
  void Report(const char* status);
  // The one failure pattern: status, event, then the exception with its message.
  template <class E>
  [[noreturn]] void Fail(const char* status, const char* message) {
    Report(status);
    throw E(message);
  }

  TKeyBits key_bits_ = kb0512;
  TSymKeyLength sym_key_length_ = sk64;
  std::int32_t key_words_ = 0;
  std::string public_key_;
  Secret private_key_;
  std::string status_;
  std::string signature_;
  TNotifyEvent on_status_update_;
  TDigit public_exponent_[kNumberDigits] = {};
  TDigit modulus_[kNumberDigits] = {};
  TDigit private_exponent_[kNumberDigits] = {};
  TDigit signature_value_[kNumberDigits] = {};
  bool public_key_loaded_ = false;
  bool private_key_loaded_ = false;
  bool signature_loaded_ = false;
};

}  // namespace ostrel
