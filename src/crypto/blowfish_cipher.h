#pragma once
// TCipher_Blowfish: Blowfish as a cipher class (8-byte blocks, keys up to 56 bytes), the class
// the cipher manager falls back to.
#include "crypto/blowfish.h"
#include "crypto/cipher.h"

namespace ostrel {

class TCipher_Blowfish : public TCipher {
 public:
  explicit TCipher_Blowfish(std::shared_ptr<TProtection> chained = nullptr)
      : TCipher(Class(), std::move(chained)) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override { return Class(); }

  void Init(const void* key, int size, const void* init_vector = nullptr) override;
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;

 private:
  BlowfishKey& State() { return *reinterpret_cast<BlowfishKey*>(KeySchedule()); }
};

}  // namespace ostrel
