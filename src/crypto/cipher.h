#pragma once
// The block-cipher framework: TCipher (a protection that encrypts what passes through it in one
// of eight modes), its key setup from a key text through a hash, and the cipher classes.
//
// A cipher class is named by a TCipherClass: a pointer to the class's static descriptor, which
// knows its class name ("TCipher_3TDES"), its sizes and how to make an object. Every cipher class
// has a static Class().
//
// Threads: cipher objects are not shared between threads; the descriptors are immutable, and the
// key-length check switch is meant to be set, if ever, before any cipher is keyed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/hash.h"
#include "crypto/protection.h"

namespace ostrel {

// The modes; the values are fixed.
enum TCipherMode : std::uint8_t {
  cmCTS = 0,     // chaining through the XOR of the start vector and every cipher block so far
  cmCBC = 1,     // cipher block chaining
  cmCFB = 2,     // 8-bit cipher feedback
  cmOFB = 3,     // 8-bit output feedback
  cmECB = 4,     // electronic code book
  cmCTSMAC = 5,  // authentication over the cmCTS chain; data unchanged
  cmCBCMAC = 6,  // authentication over the cmCBC chain; data unchanged
  cmCFBMAC = 7,  // authentication over the cmCFB chain; data unchanged
};

class ECipherException : public Exception {
 public:
  ECipherException(int error_number, const std::string& message)
      : Exception(message), error_number_(error_number) {}
  int ErrorNumber() const { return error_number_; }

 private:
  int error_number_;
};

// ErrorNumber of coding with a cipher that has no key, and of a key that is too long.
inline constexpr int kErrorNotInitialized = 3;
inline constexpr int kErrorKeyLength = 2;

class TCipher;

struct TCipherSizes {
  int block_length;
  int key_length;
  int schedule_length;
};

struct TCipherClassInfo {
  const char* class_name;  // "TCipher_3TDES"
  int block_length;        // bytes
  int key_length;          // largest key, bytes
  int schedule_length;     // key schedule area, bytes
  std::unique_ptr<TCipher> (*create)(std::shared_ptr<TProtection> chained);

  std::string ClassName() const { return class_name; }
  TCipherSizes CipherSizes() const { return {block_length, key_length, schedule_length}; }
  // A new, wiped object of the class with chained as its chained protection; keyed through
  // InitKey when key_text is given.
  std::unique_ptr<TCipher> Create(const std::string* key_text = nullptr,
                                  std::shared_ptr<TProtection> chained = nullptr) const;
};
using TCipherClass = const TCipherClassInfo*;

// Makes the descriptor of cipher class T.
template <typename T>
constexpr TCipherClassInfo MakeCipherClassInfo(const char* name, int block_length, int key_length,
                                               int schedule_length) {
  return TCipherClassInfo{name, block_length, key_length, schedule_length,
                          [](std::shared_ptr<TProtection> chained) {
                            return std::unique_ptr<TCipher>(new T(std::move(chained)));
                          }};
}

// The process-wide key-length check: off unless set. While on, a key longer than the class's
// KeyLength fails with ErrorNumber 2 instead of being cut.
void SetCipherKeyLengthCheck(bool on);
bool CipherKeyLengthCheck();

class TCipher : public TProtection {
 public:
  // The state flags.
  static constexpr int kFlagKeyFromText = 0;  // keyed through InitKey
  static constexpr int kFlagInitialized = 1;  // key schedule and vectors ready

  // The base class itself: no block, no key.
  explicit TCipher(std::shared_ptr<TProtection> chained = nullptr);
  ~TCipher() override;

  static TCipherClass Class();
  virtual TCipherClass ClassType() const { return Class(); }
  std::string ClassName() const { return ClassType()->ClassName(); }

  TCipherMode Mode() const { return mode_; }
  void SetMode(TCipherMode mode) { mode_ = mode; }
  int KeyLength() const { return key_length_; }
  int BlockLength() const { return block_length_; }
  int ScheduleLength() const { return schedule_length_; }

  // The hash of InitKey, made of KeyHashClass() on first use.
  THash& KeyHash();
  THashClass KeyHashClass() const { return key_hash_class_; }
  // None stands for the default hash class; a new class drops the current key hash.
  void SetKeyHashClass(THashClass cls);

  // Keys the cipher with the digest of key_text under the key hash, cut to KeyLength. The
  // init_vector, when given, points at BlockLength() bytes.
  void InitKey(std::string_view key_text, const void* init_vector = nullptr);

  // Code size bytes from source into dest in the current mode, continuing the chain; source
  // and dest may be the same area. Throw ECipherException 3 on a cipher without a key.
  void EncryptBuffer(const void* source, void* dest, int size);
  void DecryptBuffer(const void* source, void* dest, int size);

  bool HasStateFlag(int bit) const { return bit >= 0 && bit < 32 && (state_flags_ >> bit) & 1u; }
  std::uint32_t StateFlags() const { return state_flags_; }

  // The work block (after a pass or ResetChain: the chain register as it stood before the
  // reset, which is the result of the MAC modes), the start vector and the chain register.
  const std::uint8_t* ScratchBlock() const { return scratch_; }
  const std::uint8_t* StartVector() const { return start_vector_; }
  const std::uint8_t* ChainRegister() const { return chain_; }

  // A cipher as a protection: every pass but ActCalc starts and ends at the start vector
  // (ActWipe randomises the chain register instead); ActScramble, ActCalc and ActWipe encrypt.
  void BeginCoding(CodingAction action) override;
  void EndCoding(CodingAction action) override;
  void CodePiece(void* data, int size, CodingAction action) override;

  virtual void SetStateFlag(int bit, bool on);
  // The end of every Init: the start vector from init_vector, else the encryption of the
  // all-FF block; the chain register at the start vector; initialised.
  virtual void FinishInit(const void* init_vector);
  // The expected result of a fixed self-test, or null; nothing consults it.
  virtual const void* KnownAnswer() const { return nullptr; }
  // One block in place with the key schedule; nothing in the base class.
  virtual void EncryptBlock(void* block);
  virtual void DecryptBlock(void* block);
  // Keys the cipher from size bytes at key; nothing in the base class. Each cipher class does
  // BeginInit, its key schedule, FinishInit.
  virtual void Init(const void* key, int size, const void* init_vector = nullptr);
  // The chain register back at the start vector (its old value kept in the scratch block).
  virtual void ResetChain();
  // Overwrites vectors, work block and key schedule and clears both state flags.
  virtual void WipeState();

 protected:
  TCipher(TCipherClass cls, std::shared_ptr<TProtection> chained);

  // The common start of every Init: not initialised, wiped, size clamped to 0..KeyLength.
  void BeginInit(int& size);

  std::uint8_t* KeySchedule() { return schedule_; }
  const std::uint8_t* KeySchedule() const { return schedule_; }
  std::uint8_t* Scratch() { return scratch_; }
  std::uint8_t* StartVectorArea() { return start_vector_; }
  std::uint8_t* Chain() { return chain_; }

  // Electronic code book over count whole blocks; a class may code several at once.
  virtual void EncryptBlocks(std::uint8_t* data, int count);
  virtual void DecryptBlocks(std::uint8_t* data, int count);

 private:
  void CheckInitialized() const;
  // EncryptBuffer and DecryptBuffer: one loop per mode, the direction chosen inside.
  void Code(const std::uint8_t* in, std::uint8_t* out, int size, bool decrypt);
  // The 8-bit feedback of cmCFB, cmOFB and cmCFBMAC; out none writes nothing.
  void CodeBytes(const std::uint8_t* in, std::uint8_t* out, int size, bool decrypt);
  // The MAC modes: the chain register runs over the data, which is left as it is.
  void Authenticate(const std::uint8_t* in, int size);
  // The tail of n < BlockLength bytes: XOR with the encryption of the chain register.
  void CodeTail(const std::uint8_t* in, std::uint8_t* out, int n, bool write);

  TCipherMode mode_ = cmCTS;
  std::shared_ptr<THash> key_hash_;
  THashClass key_hash_class_;
  int key_length_;
  int block_length_;
  int schedule_length_;
  std::unique_ptr<std::uint8_t[]> areas_;
  std::uint8_t* schedule_ = nullptr;
  std::uint8_t* scratch_ = nullptr;
  std::uint8_t* start_vector_ = nullptr;
  std::uint8_t* chain_ = nullptr;
  std::uint8_t* work_ = nullptr;  // holds a cipher block while in-place decryption overwrites it
  std::uint32_t state_flags_ = 0;
};

}  // namespace ostrel
