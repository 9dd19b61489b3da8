/*
 * Drives a hash object both as a digest maker and as a protection that rewrites a buffer. In a
 * coding pass BeginCoding starts the digest, CodePiece feeds or replaces the data, and EndCoding
 * finishes or restarts the digest. The digest area is the shared state: the chain hooks alter it
 * in place, so the start hook must follow the setting of the starting words and the finish hook
 * must follow the last block.
 */
#include "crypto/hash.h"

#include <algorithm>
#include <climits>

#include "core/secret.h"
#include "crypto/string_format.h"

namespace ostrel {

std::string THashClassInfo::DigestOfText(std::string_view text,
                                         std::shared_ptr<TProtection> protection,
                                         int format) const {
  std::unique_ptr<THash> hash = Create(std::move(protection));
  hash->StartDigest();
  const char* p = text.data();
  std::size_t left = text.size();
  // The body runs once even for empty text, with n = 0. A text of 3,000,000,000 bytes goes in as
  // 1,073,741,823 twice and then 852,516,354, so a hash must accept pieces that end inside a
  // block.
  do {  // AddData counts in int
    int n = static_cast<int>(std::min<std::size_t>(left, INT_MAX / 2));
    hash->AddData(p, n);
    p += n;
    left -= static_cast<std::size_t>(n);
  } while (left > 0);
  hash->FinishDigest();
  return BinaryToFormat(reinterpret_cast<const char*>(hash->DigestBytes()), hash->DigestLength(),
                        format);
}

// ---- THash ---------------------------------------------------------------------------------

THash::~THash() = default;  // each class wipes its own state: virtual calls end here

void THash::StartDigest() { RunStartHook(); }

void THash::AddData(const void*, int) {}

void THash::FinishDigest() { RunFinishHook(); }

void THash::RunStartHook() {
  if (auto* mac = dynamic_cast<TMAC*>(ChainedProtection().get())) mac->StartHook(*this);
}

void THash::RunFinishHook() {
  const std::shared_ptr<TProtection>& chained = ChainedProtection();
  if (!chained) return;
  if (auto* mac = dynamic_cast<TMAC*>(chained.get())) {
    mac->FinishHook(*this);
  } else {
    chained->ProcessBuffer(DigestBytes(), DigestLength(), ActScramble);
  }
}

void THash::BeginCoding(CodingAction action) {
  StartDigest();
  // Random bytes must go in after StartDigest, which would otherwise set the starting words over
  // them.
  if (action == ActWipe) RandomFill(DigestBytes(), DigestLength());
  TProtection::BeginCoding(action);
}

void THash::EndCoding(CodingAction action) {
  TProtection::EndCoding(action);
  if (action == ActCalc) {
    FinishDigest();
  } else {
    StartDigest();
  }
}

void THash::CodePiece(void* data, int size, CodingAction action) {
  // The chained protection works first, except when decrypting, where it works last, so that the
  // two layers are undone in reverse order.
  if (action != ActDecrypt) TProtection::CodePiece(data, size, action);
  const int length = DigestLength();
  if (AllowedActions().Contains(action) && data != nullptr && size > 0) {
    std::uint8_t* p = static_cast<std::uint8_t*>(data);
    switch (action) {
      case ActCalc:
        AddData(p, size);
        break;
      case ActScramble:
      case ActWipe:
        // The hash runs on from chunk to chunk: each digest depends on all before it.
        for (int at = 0; length > 0 && at < size; at += length) {
          int n = std::min(length, size - at);
          AddData(p + at, n);
          FinishDigest();
          std::copy_n(DigestBytes(), n, p + at);
        }
        break;
      case ActEncrypt:
      case ActDecrypt:
        // Each digest is hashed again to give the next key bytes and the data itself stays out of
        // the hash, so both directions are the same XOR. With a 16-byte digest, 40 bytes use three
        // digests, the last one for 8 bytes.
        for (int at = 0; length > 0 && at < size; at += length) {
          int n = std::min(length, size - at);
          AddData(DigestBytes(), length);
          FinishDigest();
          const std::uint8_t* key = DigestBytes();
          for (int i = 0; i < n; ++i) p[at + i] ^= key[i];
        }
        break;
    }
  }
  if (action == ActDecrypt) TProtection::CodePiece(data, size, action);
}

// ---- TMAC ----------------------------------------------------------------------------------

TMAC::TMAC(std::string password, std::shared_ptr<TProtection> chained)
    : TProtection(std::move(chained)), password_(std::move(password)) {}

TMAC::~TMAC() = default;  // the password scrubs itself

void TMAC::SetPassword(std::string password) {
  password_ = Secret(std::move(password));
}

void TMAC::StartHook(THash& hash) {
  if (password_.empty()) return;
  // The password is hashed by a fresh object chained to this MAC's own chained protection, not to
  // the MAC, so the hook does not call itself. Format 1 gives raw bytes, which keeps the XOR
  // within the digest's length.
  std::string key = hash.ClassType()->DigestOfText(password_.view(), ChainedProtection(), 1);
  std::uint8_t* words = hash.DigestBytes();
  for (std::size_t i = 0; i < key.size(); ++i) words[i] ^= static_cast<std::uint8_t>(key[i]);
  Scrub(key);
}

void TMAC::FinishHook(THash& hash) {
  if (ChainedProtection()) {
    ChainedProtection()->ProcessBuffer(hash.DigestBytes(), hash.DigestLength(), ActScramble);
  }
}

}  // namespace ostrel
