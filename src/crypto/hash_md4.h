#pragma once
// The MD4 family: MD4 and MD5, the RIPEMD hashes and the Secure Hash Algorithms (SHA-0 and
// SHA-1). They share a byte counter, a 64-byte block buffer and ten chaining words, whose
// first DigestLength() bytes are the digest.
#include <cstdint>

#include "crypto/hash.h"

namespace ostrel {

class THash_MD4 : public THash {
 public:
  explicit THash_MD4(std::shared_ptr<TProtection> chained = nullptr);
  ~THash_MD4() override;

  void StartDigest() override;
  void AddData(const void* data, int size) override;
  void FinishDigest() override;
  std::uint8_t* DigestBytes() override { return reinterpret_cast<std::uint8_t*>(words_); }
  int DigestLength() const override { return ClassType()->digest_length; }
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();

  // Compresses one 64-byte block into the chaining words.
  virtual void TransformBlock(const std::uint8_t* block);

 protected:
  // Compresses count whole blocks; the classes override it to loop without a virtual call.
  virtual void TransformBlocks(const std::uint8_t* blocks, std::size_t count);
  virtual bool BigEndianLength() const { return false; }
  // The ten starting words shared by the family (RIPEMD-256 moves its second line's four).
  virtual void SetStartWords();
  // Pads, compresses the last block and zeroes the buffer.
  void FinishBlocks();

  std::uint64_t count_ = 0;  // bytes fed since StartDigest
  std::uint8_t buffer_[64] = {};
  std::uint32_t words_[10] = {};
};

class THash_MD5 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
  void TransformBlock(const std::uint8_t* block) override;

 protected:
  void TransformBlocks(const std::uint8_t* blocks, std::size_t count) override;
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
  void TransformBlock(const std::uint8_t* block) override;
};

class THash_RipeMD160 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
  void TransformBlock(const std::uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
  void TransformBlock(const std::uint8_t* block) override;

 protected:
  void SetStartWords() override;
};

class THash_RipeMD320 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
  void TransformBlock(const std::uint8_t* block) override;
};

// The Secure Hash Algorithm as first published (SHA-0): the SHA-1 compression with a message
// schedule that does not rotate.
class THash_SHA : public THash_RipeMD160 {
 public:
  using THash_RipeMD160::THash_RipeMD160;
  void FinishDigest() override;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
  void TransformBlock(const std::uint8_t* block) override;

 protected:
  void TransformBlocks(const std::uint8_t* blocks, std::size_t count) override;
  bool BigEndianLength() const override { return true; }
  std::uint8_t rotate_ = 0;  // 0 SHA-0, 1 SHA-1
};

// SHA-1: the schedule rotates by one bit.
class THash_SHA1 : public THash_SHA {
 public:
  using THash_SHA::THash_SHA;
  void StartDigest() override;
  THashClass ClassType() const override { return Class(); }
  static THashClass Class();
};

// The SHA classes use the CPU's SHA instructions when it has them. Tests and benchmarks turn
// them off to reach the portable path; ShaInstructionsActive() says what is in use now.
void SetShaInstructionsAllowed(bool allowed);
bool ShaInstructionsActive();

}  // namespace ostrel
