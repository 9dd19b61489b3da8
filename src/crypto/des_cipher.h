#pragma once
// The cipher classes built on DES. Each keeps its DES schedules in 128-byte slots of the key
// schedule area (slot n at byte 128 * n); K1, K2 and K3 are key bytes 0-7, 8-15 and 16-23, and a
// short key is completed with zero bytes.
//
//   class          title                block key  slots
//   TCipher_1DES   "DES Single 8byte"     8    8   0 K enc, 1 K dec
//   TCipher_2DES   "DES Double 8byte"     8   16   0 K1 enc, 1 K2 dec, 2 K1 dec, 3 K2 enc
//   TCipher_2DDES  "DES Double 16byte"   16   16   as TCipher_2DES
//   TCipher_3DES   "DES Triple 8byte"     8   24   0 K1 enc, 1 K2 dec, 2 K3 enc,
//                                                  3 K3 dec, 4 K2 enc, 5 K1 dec
//   TCipher_3DDES  "DES Triple 16byte"   16   24   as TCipher_3DES
//   TCipher_3TDES  "DES Triple 24byte"   24   24   as TCipher_3DES
//   TCipher_DESX   "DESX"                 8   16   0 K enc, 1 K dec, whitening keys at 256, 264
//
// The wide classes run DES on the 8-byte blocks A, B (and C) of their block side by side and
// exchange bytes 4-7 with bytes 8-11 between the three stages.
#include <cstdint>

#include "crypto/cipher.h"

namespace ostrel {

// The DES passes of one block direction: the schedule slots in the order they run.
struct TDesPasses {
  int slots[3];
  int count;  // 1 or 3
};

// Single DES, and the code that the whole family shares: each class names its passes, and the
// block length (8, 16 or 24) says whether they run on one DES block or on A, B (and C) side by
// side with the exchanges between passes.
class TCipher_1DES : public TCipher {
 public:
  explicit TCipher_1DES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_1DES(Class(), {{0}, 1}, {{1}, 1}, std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }

  void Init(const void* key, int size, const void* init_vector = nullptr) override;
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;

 protected:
  TCipher_1DES(TCipherClass cls, TDesPasses encrypt, TDesPasses decrypt,
               std::shared_ptr<TProtection> chained)
      : TCipher(cls, std::move(chained)), encrypt_(encrypt), decrypt_(decrypt) {}
  // 8-byte blocks run several at once; the wide blocks one at a time.
  void EncryptBlocks(std::uint8_t* data, int count) override;
  void DecryptBlocks(std::uint8_t* data, int count) override;
  // Fills the slots from a key of KeyLength bytes.
  virtual void BuildSchedules(const std::uint8_t* key);
  const std::uint8_t* Slot(int n) const { return KeySchedule() + 128 * n; }
  std::uint8_t* Slot(int n) { return KeySchedule() + 128 * n; }

 private:
  void Crypt(std::uint8_t* block, const TDesPasses& passes) const;
  void CryptBlocks(std::uint8_t* data, int count, const TDesPasses& passes) const;

  TDesPasses encrypt_;
  TDesPasses decrypt_;
};

// Two-key triple DES on 8-byte blocks: encrypt K1, decrypt K2, encrypt K1.
class TCipher_2DES : public TCipher_1DES {
 public:
  explicit TCipher_2DES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_2DES(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }

 protected:
  TCipher_2DES(TCipherClass cls, std::shared_ptr<TProtection> chained)
      : TCipher_1DES(cls, {{0, 1, 0}, 3}, {{2, 3, 2}, 3}, std::move(chained)) {}
  void BuildSchedules(const std::uint8_t* key) override;
};

class TCipher_2DDES : public TCipher_2DES {
 public:
  explicit TCipher_2DDES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_2DES(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }
};

// Three-key triple DES on 8-byte blocks in encrypt-decrypt-encrypt form.
class TCipher_3DES : public TCipher_1DES {
 public:
  explicit TCipher_3DES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_3DES(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }

 protected:
  TCipher_3DES(TCipherClass cls, std::shared_ptr<TProtection> chained)
      : TCipher_1DES(cls, {{0, 1, 2}, 3}, {{3, 4, 5}, 3}, std::move(chained)) {}
  void BuildSchedules(const std::uint8_t* key) override;
};

class TCipher_3DDES : public TCipher_3DES {
 public:
  explicit TCipher_3DDES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_3DES(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }
};

// The cipher of the sealed messages: 24-byte blocks. Bytes 16-23 are three-key triple DES of
// themselves alone; bytes 0-15 are mixed between A and B by the exchanges.
class TCipher_3TDES : public TCipher_3DES {
 public:
  explicit TCipher_3TDES(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_3DES(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }
};

// DES with a pre-whitening key W1 (key bytes 8-15) and a post-whitening key W2 derived from
// the DES key and W1 through a fixed substitution table.
class TCipher_DESX : public TCipher_1DES {
 public:
  explicit TCipher_DESX(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher_1DES(Class(), {{0}, 1}, {{1}, 1}, std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }

  void Init(const void* key, int size, const void* init_vector = nullptr) override;
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;

 protected:
  // The whitening keeps blocks one at a time.
  void EncryptBlocks(std::uint8_t* data, int count) override;
  void DecryptBlocks(std::uint8_t* data, int count) override;
};

// The 256-byte table of TCipher_DESX's post-whitening key.
const std::uint8_t* DesxWhiteningTable();

}  // namespace ostrel
