#pragma once
// The hash framework: THash (a protection that digests what passes through it) and the
// hash classes. C++ has no class references, so a hash class is named by a THashClass: a
// pointer to the class's static descriptor, which knows its class name ("THash_MD5"), its
// digest length and how to make an object. Every hash class has a static Class().
//
// Threads: hash objects are not shared between threads; the descriptors are immutable.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/secret.h"

#include "crypto/protection.h"

namespace ostrel {

class THash;

struct THashClassInfo {
  const char* class_name;  // "THash_MD5"
  int digest_length;       // bytes
  std::unique_ptr<THash> (*create)(std::shared_ptr<TProtection> chained);

  std::string ClassName() const { return class_name; }
  int DigestLength() const { return digest_length; }
  // A new object of the class with chained as its chained protection.
  std::unique_ptr<THash> Create(std::shared_ptr<TProtection> chained = nullptr) const {
    return create(std::move(chained));
  }
  // The digest of text in the string format (1 gives the raw digest bytes), by a fresh
  // object with protection chained to it.
  std::string DigestOfText(std::string_view text,
                           std::shared_ptr<TProtection> protection = nullptr,
                           int format = 1) const;
};
using THashClass = const THashClassInfo*;

class THash : public TProtection {
 public:
  using TProtection::TProtection;
  ~THash() override;

  // A hash as a protection: ActCalc digests the data, ActScramble and ActWipe replace it with
  // digests, ActEncrypt and ActDecrypt XOR it with a keystream of re-hashed digests.
  void BeginCoding(CodingAction action) override;
  void EndCoding(CodingAction action) override;
  void CodePiece(void* data, int size, CodingAction action) override;

  // The expected result of a fixed self-test, or null; nothing consults it.
  virtual const void* KnownAnswer() const { return nullptr; }
  virtual void StartDigest();
  virtual void AddData(const void* data, int size);
  virtual void FinishDigest();
  // The digest area; the digest is its first DigestLength() bytes.
  virtual std::uint8_t* DigestBytes() { return nullptr; }
  virtual int DigestLength() const { return 0; }
  virtual THashClass ClassType() const = 0;

  std::string ClassName() const { return ClassType()->ClassName(); }
  // The finished digest as raw bytes.
  std::string Digest() { return std::string(reinterpret_cast<const char*>(DigestBytes()),
                                            static_cast<std::size_t>(DigestLength())); }

 protected:
  // The chain hooks: a TMAC chained here gets its start and finish hooks, any other chained
  // protection scrambles the finished digest.
  void RunStartHook();
  void RunFinishHook();
};

// Makes the descriptor of hash class T, named name.
template <typename T>
constexpr THashClassInfo MakeHashClassInfo(const char* name, int digest_length) {
  return THashClassInfo{name, digest_length, [](std::shared_ptr<TProtection> chained) {
                          return std::unique_ptr<THash>(new T(std::move(chained)));
                        }};
}

// A protection holding a password: chained to a hash, it keys the hash's starting words with
// the password's digest and passes the finished digest to its own chained protection.
class TMAC : public TProtection {
 public:
  explicit TMAC(std::string password = {}, std::shared_ptr<TProtection> chained = nullptr);
  ~TMAC() override;

  const Secret& Password() const { return password_; }
  void SetPassword(std::string password);

  // Hooks run by a hash this MAC is chained to.
  void StartHook(THash& hash);
  void FinishHook(THash& hash);

 private:
  Secret password_;
};

}  // namespace ostrel
