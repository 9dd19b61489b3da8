#pragma once
// Blowfish (B. Schneier, 1993): 64-bit blocks, keys of 1 to 56 bytes, sixteen rounds. Blocks
// are read as two big-endian 32-bit halves, the byte order of the author's test vectors.
#include <cstdint>

namespace ostrel {

// The key-dependent state: the P-array followed by the four S-boxes (4168 bytes).
struct BlowfishKey {
  std::uint32_t p[18];
  std::uint32_t s[4][256];
};

inline constexpr int kBlowfishMaxKeyBytes = 56;

// The subkeys before any key is mixed in: the hexadecimal digits of pi.
extern const BlowfishKey kBlowfishInitialKey;

// Expands size bytes of key (cycled over the P-array; no bytes leave it unchanged) into state.
void BlowfishSetKey(BlowfishKey& state, const std::uint8_t* key, int size);

void BlowfishEncryptBlock(const BlowfishKey& state, std::uint8_t* block);
void BlowfishDecryptBlock(const BlowfishKey& state, std::uint8_t* block);

}  // namespace ostrel
