#include "crypto/cipher.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "core/secret.h"
#include "crypto/hash_registry.h"

namespace ostrel {
namespace {

std::atomic<bool> key_length_check{false};

constexpr TCipherClassInfo kCipherInfo = MakeCipherClassInfo<TCipher>("TCipher", 0, 0, 0);

inline void XorInto(std::uint8_t* target, const std::uint8_t* source, int size) {
  for (int i = 0; i < size; ++i) target[i] ^= source[i];
}

// The register loses its first byte and takes last as its new last byte.
inline void ShiftIn(std::uint8_t* reg, int size, std::uint8_t last) {
  // The two ranges overlap, which memcpy does not allow.
  std::memmove(reg, reg + 1, static_cast<std::size_t>(size - 1));
  reg[size - 1] = last;
}

}  // namespace

void SetCipherKeyLengthCheck(bool on) { key_length_check = on; }
bool CipherKeyLengthCheck() { return key_length_check; }

std::unique_ptr<TCipher> TCipherClassInfo::Create(const std::string* key_text,
                                                  std::shared_ptr<TProtection> chained) const {
  std::unique_ptr<TCipher> cipher = create(std::move(chained));
  // A null key_text leaves the cipher unkeyed; an empty one still keys it, with the digest of no
  // bytes.
  if (key_text != nullptr) cipher->InitKey(*key_text);
  return cipher;
}

TCipherClass TCipher::Class() { return &kCipherInfo; }

TCipher::TCipher(std::shared_ptr<TProtection> chained) : TCipher(Class(), std::move(chained)) {}

TCipher::TCipher(TCipherClass cls, std::shared_ptr<TProtection> chained)
    : TProtection(std::move(chained)),
      key_hash_class_(DefaultHashClass()),
      key_length_(cls->key_length),
      block_length_(cls->block_length),
      schedule_length_(cls->schedule_length) {
  const std::size_t b = static_cast<std::size_t>(block_length_);
  // One allocation: the schedule first (so it is aligned for the classes that read it as
  // words), then the scratch block, start vector, chain register and the private work block.
  areas_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(schedule_length_) + 4 * b);
  // For Blowfish (schedule 4168, block 8) the area is 4200 bytes: scratch at 4168, start vector at
  // 4176, chain at 4184, work block at 4192.
  schedule_ = areas_.get();
  scratch_ = schedule_ + schedule_length_;
  start_vector_ = scratch_ + b;
  chain_ = start_vector_ + b;
  work_ = chain_ + b;
  TCipher::WipeState();
}

TCipher::~TCipher() {
  TCipher::WipeState();
  Scrub(work_, static_cast<std::size_t>(block_length_));
}

void TCipher::SetKeyHashClass(THashClass cls) {
  if (cls == key_hash_class_) return;
  // KeyHash() makes the new hash on its next call. The present key schedule stays in force until
  // the cipher is keyed again.
  key_hash_.reset();
  key_hash_class_ = cls != nullptr ? cls : DefaultHashClass();
}

THash& TCipher::KeyHash() {
  if (!key_hash_) key_hash_ = std::shared_ptr<THash>(key_hash_class_->Create(nullptr));
  return *key_hash_;
}

void TCipher::SetStateFlag(int bit, bool on) {
  // Shifting a 32-bit value by a bit outside 0 to 31 is undefined, so such bits are ignored.
  if (bit < 0 || bit > 31) return;
  if (on) {
    state_flags_ |= 1u << bit;
  } else {
    state_flags_ &= ~(1u << bit);
  }
}

void TCipher::BeginInit(int& size) {
  SetStateFlag(kFlagInitialized, false);
  // Wiping comes before the length check, so a refused key leaves the cipher without a key rather
  // than with the old one.
  WipeState();
  if (size < 0) size = 0;
  if (size > key_length_) {
    if (CipherKeyLengthCheck()) {
      throw ECipherException(kErrorKeyLength,
                             "Length from Encryptionkey is invalid.\r\nKeysize for " + ClassName() +
                                 " must be to 0-" + std::to_string(key_length_) + " bytes");
    }
    // The caller's variable is changed, so the key schedule sees the cut length: with a 56-byte
    // limit, 60 becomes 56.
    size = key_length_;
  }
}

void TCipher::FinishInit(const void* init_vector) {
  const std::size_t b = static_cast<std::size_t>(block_length_);
  if (init_vector != nullptr) {
    if (b > 0) std::memcpy(start_vector_, init_vector, b);
  } else {
    // WipeState left the start vector all FF. Encrypting it needs the finished key schedule, hence
    // this call's place at the end of Init.
    EncryptBlock(start_vector_);
  }
  if (b > 0) std::memcpy(chain_, start_vector_, b);
  SetStateFlag(kFlagInitialized, true);
}

void TCipher::EncryptBlock(void*) {}
void TCipher::DecryptBlock(void*) {}
void TCipher::Init(const void*, int, const void*) {}

void TCipher::EncryptBlocks(std::uint8_t* data, int count) {
  for (int i = 0; i < count; ++i, data += block_length_) EncryptBlock(data);
}

void TCipher::DecryptBlocks(std::uint8_t* data, int count) {
  for (int i = 0; i < count; ++i, data += block_length_) DecryptBlock(data);
}

void TCipher::InitKey(std::string_view key_text, const void* init_vector) {
  THash& h = KeyHash();
  h.StartDigest();
  for (std::size_t done = 0; done < key_text.size();) {
    const std::size_t n = std::min<std::size_t>(key_text.size() - done, INT_MAX);
    h.AddData(key_text.data() + done, static_cast<int>(n));
    done += n;
  }
  h.FinishDigest();
  const int digest_length = h.DigestLength();
  Init(h.DigestBytes(), std::min(digest_length, key_length_), init_vector);
  // The hash keeps its digest; leave only its encryption there.
  EncryptBuffer(h.DigestBytes(), h.DigestBytes(), digest_length);
  ResetChain();
  SetStateFlag(kFlagKeyFromText, true);
}

void TCipher::ResetChain() {
  const std::size_t b = static_cast<std::size_t>(block_length_);
  // A chain already at the start vector leaves the scratch block untouched, so a MAC result saved
  // by EndCoding survives the reset in the next BeginCoding.
  if (b == 0 || std::memcmp(chain_, start_vector_, b) == 0) return;
  std::memcpy(scratch_, chain_, b);
  std::memcpy(chain_, start_vector_, b);
}

void TCipher::WipeState() {
  SetStateFlag(kFlagKeyFromText, false);
  SetStateFlag(kFlagInitialized, false);
  const std::size_t b = static_cast<std::size_t>(block_length_);
  const std::size_t s = static_cast<std::size_t>(schedule_length_);
  Scrub(start_vector_, b);
  Scrub(chain_, b);
  Scrub(scratch_, b);
  Scrub(schedule_, s);
  // A cipher without a key starts from all ones in its start vector and chain register.
  std::memset(start_vector_, 0xFF, b);
  std::memset(chain_, 0xFF, b);
}

void TCipher::CheckInitialized() const {
  if (!HasStateFlag(kFlagInitialized)) {
    throw ECipherException(kErrorNotInitialized,
                           ClassName() + " is not initialized call Init() or InitKey() before.");
  }
}

void TCipher::CodeTail(const std::uint8_t* in, std::uint8_t* out, int n, bool write) {
  // The encrypted chain register is the key stream and is also folded into the chain. The data
  // takes no part in that, so the same call both encrypts and decrypts and leaves the same chain.
  // A 3-byte tail uses the first 3 bytes of the stream.
  std::memcpy(scratch_, chain_, static_cast<std::size_t>(block_length_));
  EncryptBlock(scratch_);
  if (write) {
    for (int i = 0; i < n; ++i) out[i] = in[i] ^ scratch_[i];
  }
  XorInto(chain_, scratch_, block_length_);
}

void TCipher::EncryptBuffer(const void* source, void* dest, int size) {
  Code(static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(dest), size, false);
}

void TCipher::DecryptBuffer(const void* source, void* dest, int size) {
  Code(static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(dest), size, true);
}

void TCipher::Code(const std::uint8_t* in, std::uint8_t* out, int size, bool decrypt) {
  // Checked before the size, so an unkeyed cipher throws even for an empty buffer.
  CheckInitialized();
  const int b = block_length_;
  if (size <= 0 || b <= 0) return;
  // 20 bytes in 8-byte blocks give whole = 2 and tail = 4.
  const int whole = size / b;
  const int tail = size % b;
  const std::size_t bs = static_cast<std::size_t>(b);
  switch (mode_) {
    case cmCTS:
    case cmCBC:
      for (int i = 0; i < whole; ++i, in += b, out += b) {
        if (decrypt) {
          std::memcpy(work_, in, bs);  // the cipher block, before in-place decryption
          if (out != in) std::memcpy(out, in, bs);
          DecryptBlock(out);
          XorInto(out, chain_, b);
        } else {
          for (int j = 0; j < b; ++j) out[j] = in[j] ^ chain_[j];
          EncryptBlock(out);
        }
        // The chain advances by the cipher block in both directions, which keeps encryption and
        // decryption in step: cmCTS XORs it in, cmCBC replaces the register with it.
        const std::uint8_t* cipher_block = decrypt ? work_ : out;
        if (mode_ == cmCTS) {
          XorInto(chain_, cipher_block, b);
        } else {
          std::memcpy(chain_, cipher_block, bs);
        }
      }
      if (tail > 0) CodeTail(in, out, tail, true);
      break;
    case cmCFB:
    case cmOFB:
      CodeBytes(in, out, size, decrypt);
      break;
    case cmECB:
      // Whole blocks are coded in place in the destination and leave the chain register alone; a
      // short tail does move it.
      if (out != in) std::memmove(out, in, static_cast<std::size_t>(whole) * bs);
      if (decrypt) {
        DecryptBlocks(out, whole);
      } else {
        EncryptBlocks(out, whole);
      }
      // A short last block is coded like the tail of the chaining modes, so that decryption
      // gives it back.
      if (tail > 0) CodeTail(in + whole * b, out + whole * b, tail, true);
      break;
    case cmCTSMAC:
    case cmCBCMAC:
    case cmCFBMAC:
      Authenticate(in, size);  // alike in both directions
      break;
    default:
      break;
  }
}

void TCipher::CodeBytes(const std::uint8_t* in, std::uint8_t* out, int size, bool decrypt) {
  const int b = block_length_;
  for (int i = 0; i < size; ++i) {
    // One block encryption per byte, in both directions, since just the first byte of the result
    // is used. With key byte 5A and plain byte 41 the cipher byte is 1B; cmOFB shifts in 5A, the
    // other modes 1B. The input byte is read before out is written, so in-place coding works.
    std::memcpy(scratch_, chain_, static_cast<std::size_t>(b));
    EncryptBlock(scratch_);
    const std::uint8_t key = scratch_[0];
    const std::uint8_t coded = in[i] ^ key;
    const std::uint8_t cipher = decrypt ? in[i] : coded;
    ShiftIn(chain_, b, mode_ == cmOFB ? key : cipher);
    if (out != nullptr) out[i] = coded;
  }
}

void TCipher::Authenticate(const std::uint8_t* in, int size) {
  const int b = block_length_;
  if (mode_ == cmCFBMAC) {
    CodeBytes(in, nullptr, size, false);
    return;
  }
  const int whole = size / b;
  for (int i = 0; i < whole; ++i, in += b) {
    // The work is done in the scratch block to keep the input unchanged. The running result stays
    // in the chain register until ResetChain copies it to the scratch block.
    for (int j = 0; j < b; ++j) scratch_[j] = in[j] ^ chain_[j];
    EncryptBlock(scratch_);
    if (mode_ == cmCTSMAC) {
      XorInto(chain_, scratch_, b);
    } else {
      std::memcpy(chain_, scratch_, static_cast<std::size_t>(b));
    }
  }
  if (size % b > 0) CodeTail(in, nullptr, 0, false);
}

void TCipher::BeginCoding(CodingAction action) {
  CheckInitialized();
  if (action == ActWipe) {
    RandomFill(chain_, block_length_);
  } else if (action != ActCalc) {
    // ActCalc skips the reset and so continues from the chain the previous pass left.
    ResetChain();
  }
  TProtection::BeginCoding(action);
}

void TCipher::EndCoding(CodingAction action) {
  TProtection::EndCoding(action);
  if (action == ActWipe) {
    RandomFill(chain_, block_length_);
  } else if (action != ActCalc) {
    ResetChain();
  }
}

void TCipher::CodePiece(void* data, int size, CodingAction action) {
  const bool allowed = AllowedActions().Contains(action);
  if (action == ActDecrypt) {
    if (allowed) DecryptBuffer(data, data, size);
    // The base step follows decryption here but precedes encryption below, so decrypting undoes
    // the two in reverse order. It runs even when the action is not allowed for this cipher.
    TProtection::CodePiece(data, size, action);
    return;
  }
  TProtection::CodePiece(data, size, action);
  if (allowed) EncryptBuffer(data, data, size);
}

}  // namespace ostrel
