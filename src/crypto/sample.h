#pragma once
// Four small example algorithms that show how a new algorithm plugs into the toolkit: a hash,
// a cipher and two string formats. They are registered at start like the others ("Sample
// Hash", "Sample Cipher", formats 1704 and 1705) but no message flow uses them.
#include <cstdint>
#include <string>

#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "crypto/string_format.h"

namespace ostrel {

// A 64-bit sum of the data read as little-endian 32-bit words; the digest is the sum in
// little-endian order (low word first).
class THash_Sample : public THash {
 public:
  explicit THash_Sample(std::shared_ptr<TProtection> chained = nullptr)
      : THash(std::move(chained)) {}
  ~THash_Sample() override;
  static THashClass Class();
  THashClass ClassType() const override { return Class(); }

  const void* KnownAnswer() const override;
  void StartDigest() override;
  // A last group of 1 to 3 bytes of a call counts as a word of its own.
  void AddData(const void* data, int size) override;
  std::uint8_t* DigestBytes() override { return digest_; }
  int DigestLength() const override { return 8; }

 private:
  std::uint8_t digest_[8] = {};
};

// A byte-wise autokey stream cipher on 128-byte blocks: c = p XOR bits 8-15 of s, then
// s = (c + s) * m + a. The state (s, m, a) starts from the key and carries from block to block;
// every pass starts again from the state that Init left.
class TCipher_Sample : public TCipher {
 public:
  explicit TCipher_Sample(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }

  const void* KnownAnswer() const override;
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  // Key bytes 0-11 replace s, m and a (least significant byte first) of the built-in state.
  void Init(const void* key, int size, const void* init_vector = nullptr) override;
  void ResetChain() override;

 private:
  std::uint32_t Word(int index) const;
  void SetWord(int index, std::uint32_t value);
};

// 1704: a listing of the data in every other registered format.
class TStringFormat_Sample : public TStringFormat {
 public:
  std::string TextToBinary(const char* text, int length) const override;
  std::string BinaryToText(const char* data, int length) const override;
  std::string DisplayName() const override { return "Sample see Sample"; }
  int FormatNumber() const override { return 1704; }
  bool CanConvert(const char*, int, bool) const override { return true; }
  const char* ClassName() const override { return "TStringFormat_Sample"; }
};

// 1705: upper-case hexadecimal, a comma, and the bytes themselves between braces with the
// control bytes 00, 01, 08, 09, 0A and 0D shown as ".". Only the part before the first comma is
// read back.
class TStringFormat_HEXVIEW : public TStringFormat {
 public:
  std::string TextToBinary(const char* text, int length) const override;
  std::string BinaryToText(const char* data, int length) const override;
  std::string DisplayName() const override { return "HEX-View, see Sample"; }
  int FormatNumber() const override { return 1705; }
  const char* ClassName() const override { return "TStringFormat_HEXVIEW"; }
};

// The start-up registrations of the samples (called by StartCryptoToolkit), and their removal
// at shutdown; the two formats stay registered.
void RegisterSampleAlgorithms();
void RemoveSampleAlgorithms();

}  // namespace ostrel
