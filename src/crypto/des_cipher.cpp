#include "crypto/des_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/secret.h"
#include "crypto/blowfish.h"
#include "crypto/des.h"

namespace ostrel {
namespace {

// The figures are block length, key length and schedule space in bytes. The space is 128 per slot:
// two slots here, four for the two-key classes (512), six for the three-key ones (768).
constexpr TCipherClassInfo k1DesInfo = MakeCipherClassInfo<TCipher_1DES>("TCipher_1DES", 8, 8, 256);
constexpr TCipherClassInfo k2DesInfo =
    MakeCipherClassInfo<TCipher_2DES>("TCipher_2DES", 8, 16, 512);
constexpr TCipherClassInfo k2DDesInfo =
    MakeCipherClassInfo<TCipher_2DDES>("TCipher_2DDES", 16, 16, 512);
constexpr TCipherClassInfo k3DesInfo =
    MakeCipherClassInfo<TCipher_3DES>("TCipher_3DES", 8, 24, 768);
constexpr TCipherClassInfo k3DDesInfo =
    MakeCipherClassInfo<TCipher_3DDES>("TCipher_3DDES", 16, 24, 768);
constexpr TCipherClassInfo k3TDesInfo =
    MakeCipherClassInfo<TCipher_3TDES>("TCipher_3TDES", 24, 24, 768);
constexpr TCipherClassInfo kDesxInfo =
    MakeCipherClassInfo<TCipher_DESX>("TCipher_DESX", 8, 16, 272);

// The whitening keys follow two schedules: 2 * 128 = 256, then 8 bytes each, ending at 272, the
// size in kDesxInfo.
constexpr int kDesxPreWhitening = 256;
constexpr int kDesxPostWhitening = 264;

inline std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

}  // namespace

TCipherClass TCipher_1DES::Class() { return &k1DesInfo; }
TCipherClass TCipher_2DES::Class() { return &k2DesInfo; }
TCipherClass TCipher_2DDES::Class() { return &k2DDesInfo; }
TCipherClass TCipher_3DES::Class() { return &k3DesInfo; }
TCipherClass TCipher_3DDES::Class() { return &k3DDesInfo; }
TCipherClass TCipher_3TDES::Class() { return &k3TDesInfo; }
TCipherClass TCipher_DESX::Class() { return &kDesxInfo; }

// ---- TCipher_1DES: the Init and block code of the whole family ------------------------------

void TCipher_1DES::Init(const void* key, int size, const void* init_vector) {
  BeginInit(size);
  std::uint8_t buffer[24] = {};
  if (size > 0) std::memcpy(buffer, key, static_cast<std::size_t>(size));
  BuildSchedules(buffer);
  Scrub(buffer, sizeof buffer);
  FinishInit(init_vector);
}

void TCipher_1DES::BuildSchedules(const std::uint8_t* key) {
  BuildDesSchedule(key, false, Slot(0));
  ReverseDesSchedule(Slot(0), Slot(1));
}

void TCipher_1DES::EncryptBlock(void* block) { Crypt(Bytes(block), encrypt_); }
void TCipher_1DES::DecryptBlock(void* block) { Crypt(Bytes(block), decrypt_); }

void TCipher_1DES::EncryptBlocks(std::uint8_t* data, int count) {
  CryptBlocks(data, count, encrypt_);
}

void TCipher_1DES::DecryptBlocks(std::uint8_t* data, int count) {
  CryptBlocks(data, count, decrypt_);
}

void TCipher_1DES::Crypt(std::uint8_t* block, const TDesPasses& passes) const {
  const int* s = passes.slots;
  switch (BlockLength()) {
    case 8:
      if (passes.count == 1) {
        DesCryptBlock(block, Slot(s[0]));
      } else {
        DesCryptBlock3Stage(block, Slot(s[0]), Slot(s[1]), Slot(s[2]));
      }
      break;
    // Wide blocks take three passes without looking at passes.count, so their lists must name
    // three slots.
    case 16:
      DesCryptWide16(block, Slot(s[0]), Slot(s[1]), Slot(s[2]));
      break;
    case 24:
      DesCryptWide24(block, Slot(s[0]), Slot(s[1]), Slot(s[2]), true);
      break;
  }
}

void TCipher_1DES::CryptBlocks(std::uint8_t* data, int count, const TDesPasses& passes) const {
  const int* s = passes.slots;
  // Only 8-byte blocks have a batched form; it gives the same bytes as going block by block.
  if (BlockLength() != 8) {
    for (int i = 0; i < count; ++i, data += BlockLength()) Crypt(data, passes);
  } else if (passes.count == 1) {
    DesCryptBlocks(data, count, Slot(s[0]));
  } else {
    DesCryptBlocks3Stage(data, count, Slot(s[0]), Slot(s[1]), Slot(s[2]));
  }
}

// ---- TCipher_2DES, TCipher_3DES: the schedules ----------------------------------------------

void TCipher_2DES::BuildSchedules(const std::uint8_t* key) {
  // Slots 0, 1, 0 form encrypt, decrypt, encrypt with the first key used twice; slots 2, 3, 2 undo
  // them.
  BuildDesSchedule(key, false, Slot(0));
  BuildDesSchedule(key + 8, true, Slot(1));
  ReverseDesSchedule(Slot(0), Slot(2));
  ReverseDesSchedule(Slot(1), Slot(3));
}

void TCipher_3DES::BuildSchedules(const std::uint8_t* key) {
  BuildDesSchedule(key, false, Slot(0));
  BuildDesSchedule(key + 8, true, Slot(1));
  BuildDesSchedule(key + 16, false, Slot(2));
  // Undoing starts with the last key, so slots 3, 4, 5 reverse slots 2, 1, 0 in that order.
  ReverseDesSchedule(Slot(2), Slot(3));
  ReverseDesSchedule(Slot(1), Slot(4));
  ReverseDesSchedule(Slot(0), Slot(5));
}

// ---- TCipher_DESX ----------------------------------------------------------------------------

// The table T is a permutation of the 256 byte values: the identity shuffled by Fisher-Yates,
// position i (from 255 down to 1) trading places with position r mod (i + 1), where r runs
// through the words of Blowfish's starting P-array and S-boxes, the hexadecimal digits of pi.
// Any fixed table would do; this one can be rebuilt from a public constant by anyone.
const std::uint8_t* DesxWhiteningTable() {
  // The table feeds the second whitening key, so changing it would make existing DESX texts
  // undecryptable.
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    const std::uint32_t* digits = &kBlowfishInitialKey.p[0];
    const std::uint32_t* sbox_digits = &kBlowfishInitialKey.s[0][0];
    int k = 0;
    for (int i = 255; i > 0; --i, ++k) {
      // The P-array supplies the first 18 steps, the S-boxes the rest: i = 255 uses digits[0] mod
      // 256, i = 1 uses sbox_digits[236] mod 2.
      const std::uint32_t r = k < 18 ? digits[k] : sbox_digits[k - 18];
      std::swap(t[i], t[r % static_cast<std::uint32_t>(i + 1)]);
    }
    return t;
  }();
  return table.data();
}

void TCipher_DESX::Init(const void* key, int size, const void* init_vector) {
  std::uint8_t buffer[16] = {};
  const int n = std::clamp(size, 0, 16);
  if (n > 0) std::memcpy(buffer, key, static_cast<std::size_t>(n));
  int whole = 16;
  BeginInit(whole);
  BuildDesSchedule(buffer, false, Slot(0));
  ReverseDesSchedule(Slot(0), Slot(1));
  std::uint8_t* w1 = KeySchedule() + kDesxPreWhitening;
  std::uint8_t* w2 = KeySchedule() + kDesxPostWhitening;
  std::memcpy(w1, buffer + 8, 8);
  std::memset(w2, 0, 8);
  const std::uint8_t* t = DesxWhiteningTable();
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t x = buffer[i];  // the DES key, then W1
    const std::uint8_t t0 = w2[0], t1 = w2[1];
    std::memmove(w2, w2 + 1, 7);
    w2[7] = t[t0 ^ t1] ^ x;
  }
  Scrub(buffer, sizeof buffer);
  FinishInit(init_vector);
}

void TCipher_DESX::EncryptBlock(void* block) {
  std::uint8_t* b = Bytes(block);
  const std::uint8_t* w1 = KeySchedule() + kDesxPreWhitening;
  const std::uint8_t* w2 = KeySchedule() + kDesxPostWhitening;
  for (int i = 0; i < 8; ++i) b[i] ^= w1[i];
  DesCryptBlock(b, Slot(0));
  for (int i = 0; i < 8; ++i) b[i] ^= w2[i];
}

void TCipher_DESX::DecryptBlock(void* block) {
  std::uint8_t* b = Bytes(block);
  const std::uint8_t* w1 = KeySchedule() + kDesxPreWhitening;
  const std::uint8_t* w2 = KeySchedule() + kDesxPostWhitening;
  // The XORs come off in the opposite order: W2, applied last, goes first.
  for (int i = 0; i < 8; ++i) b[i] ^= w2[i];
  DesCryptBlock(b, Slot(1));
  for (int i = 0; i < 8; ++i) b[i] ^= w1[i];
}

// The TCipher_1DES version would run the bare DES pass without whitening, so TCipher's is named
// explicitly.
void TCipher_DESX::EncryptBlocks(std::uint8_t* data, int count) {
  TCipher::EncryptBlocks(data, count);
}

void TCipher_DESX::DecryptBlocks(std::uint8_t* data, int count) {
  TCipher::DecryptBlocks(data, count);
}

}  // namespace ostrel
