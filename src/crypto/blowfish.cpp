/*
 * Expands a key into subkeys and S-boxes, then codes 8-byte blocks in place with them;
 * BlowfishSetKey must fill the state before either block function reads it.
 */
#include "crypto/blowfish.h"

#include "crypto/byte_order.h"

namespace ostrel {
namespace {

using u32 = std::uint32_t;

inline u32 F(const BlowfishKey& k, u32 x) {
  return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 0xff]) ^ k.s[2][(x >> 8) & 0xff]) +
         k.s[3][x & 0xff];
}

inline void Encrypt(const BlowfishKey& k, u32& l, u32& r) {
  // Two rounds a pass, with the halves trading roles, save the swap between rounds; the one swap
  // still due is made at the end.
  for (int i = 0; i < 16; i += 2) {
    l ^= k.p[i];
    r ^= F(k, l);
    r ^= k.p[i + 1];
    l ^= F(k, r);
  }
  l ^= k.p[16];
  r ^= k.p[17];
  const u32 t = l;
  l = r;
  r = t;
}

inline void Decrypt(const BlowfishKey& k, u32& l, u32& r) {
  for (int i = 17; i > 1; i -= 2) {
    l ^= k.p[i];
    r ^= F(k, l);
    r ^= k.p[i - 1];
    l ^= F(k, r);
  }
  l ^= k.p[1];
  r ^= k.p[0];
  const u32 t = l;
  l = r;
  r = t;
}

}  // namespace

void BlowfishSetKey(BlowfishKey& state, const std::uint8_t* key, int size) {
  state = kBlowfishInitialKey;
  if (size > kBlowfishMaxKeyBytes) size = kBlowfishMaxKeyBytes;
  if (size > 0) {
    int j = 0;
    for (int i = 0; i < 18; ++i) {
      u32 word = 0;
      for (int b = 0; b < 4; ++b) {
        // The key repeats without a gap: three bytes a, b, c give the words abca, bcab, cabc.
        word = (word << 8) | key[j];
        j = (j + 1) % size;
      }
      state.p[i] ^= word;
    }
  }
  // The halves carry over from one encryption to the next, and each result replaces subkeys that
  // later ones use, so the order is fixed: P-array, then boxes, 9 + 4 * 128 = 521 encryptions.
  u32 l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(state, l, r);
    state.p[i] = l;
    state.p[i + 1] = r;
  }
  for (auto& box : state.s) {
    for (int i = 0; i < 256; i += 2) {
      Encrypt(state, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void BlowfishEncryptBlock(const BlowfishKey& state, std::uint8_t* block) {
  u32 l = LoadBe(block), r = LoadBe(block + 4);
  Encrypt(state, l, r);
  StoreBe(block, l);
  StoreBe(block + 4, r);
}

void BlowfishDecryptBlock(const BlowfishKey& state, std::uint8_t* block) {
  u32 l = LoadBe(block), r = LoadBe(block + 4);
  Decrypt(state, l, r);
  StoreBe(block, l);
  StoreBe(block + 4, r);
}

}  // namespace ostrel
