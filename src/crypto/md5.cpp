/*
 * Implements the MD5 compression and plugs it into the block handling inherited from THash_MD4,
 * which does the buffering, padding and chain hooks. One loop serves both entry points:
 * TransformBlock passes a count of 1, and TransformBlocks passes the whole run, so a long input
 * costs one virtual call and not one for each block.
 */
#include <bit>
#include <cstring>

#include "core/secret.h"
#include "crypto/byte_order.h"
#include "crypto/hash_md4.h"

namespace ostrel {
namespace {

constexpr THashClassInfo kMD5Info = MakeHashClassInfo<THash_MD5>("THash_MD5", 16);

// The G and I steps are written so that the message word and constant are added while the
// previous step is still running: the chain a -> b is what bounds the speed.
#define MD5_F(a, b, c, d, x, t, s) \
  a += (x) + (t);                  \
  a += d ^ (b & (c ^ d));          \
  a = std::rotl(a, s) + b
// Selects bits of b where d is 1 and bits of c where d is 0. The two halves have no bit in common,
// so adding them one after the other carries nothing between them and equals adding their OR.
#define MD5_G(a, b, c, d, x, t, s) \
  a += (x) + (t);                  \
  a += (c & ~d);                   \
  a += (b & d);                    \
  a = std::rotl(a, s) + b
// Like the other steps this expands to several statements and uses its first argument repeatedly,
// so it needs a plain variable there and braces if it is put under a condition.
#define MD5_H(a, b, c, d, x, t, s) \
  a += (x) + (t);                  \
  a += b ^ c ^ d;                  \
  a = std::rotl(a, s) + b
#define MD5_I(a, b, c, d, x, t, s) \
  a += (x) + (t);                  \
  a += c ^ (b | ~d);               \
  a = std::rotl(a, s) + b

// The chaining words live in locals across all blocks and go back to h after the loop, so h holds
// the old state until then. A count of 0 leaves it unchanged.
void MD5Compress(std::uint32_t* h, const std::uint8_t* p, std::size_t count) {
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (; count > 0; --count, p += 64) {
    // These copies are added back after the 64 steps, which makes the block's result depend on the
    // state before it.
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    const std::uint32_t x0 = LoadLe(p), x1 = LoadLe(p + 4), x2 = LoadLe(p + 8),
                        x3 = LoadLe(p + 12), x4 = LoadLe(p + 16), x5 = LoadLe(p + 20),
                        x6 = LoadLe(p + 24), x7 = LoadLe(p + 28), x8 = LoadLe(p + 32),
                        x9 = LoadLe(p + 36), x10 = LoadLe(p + 40), x11 = LoadLe(p + 44),
                        x12 = LoadLe(p + 48), x13 = LoadLe(p + 52), x14 = LoadLe(p + 56),
                        x15 = LoadLe(p + 60);
    // The arguments rotate by one place in each step, so each register is updated once in four
    // steps and the fifth step starts with a again. The order must be kept, since each step reads
    // the register the previous one wrote.
    MD5_F(a, b, c, d, x0, 0xd76aa478u, 7);
    MD5_F(d, a, b, c, x1, 0xe8c7b756u, 12);
    MD5_F(c, d, a, b, x2, 0x242070dbu, 17);
    MD5_F(b, c, d, a, x3, 0xc1bdceeeu, 22);
    MD5_F(a, b, c, d, x4, 0xf57c0fafu, 7);
    MD5_F(d, a, b, c, x5, 0x4787c62au, 12);
    MD5_F(c, d, a, b, x6, 0xa8304613u, 17);
    MD5_F(b, c, d, a, x7, 0xfd469501u, 22);
    MD5_F(a, b, c, d, x8, 0x698098d8u, 7);
    MD5_F(d, a, b, c, x9, 0x8b44f7afu, 12);
    MD5_F(c, d, a, b, x10, 0xffff5bb1u, 17);
    MD5_F(b, c, d, a, x11, 0x895cd7beu, 22);
    MD5_F(a, b, c, d, x12, 0x6b901122u, 7);
    MD5_F(d, a, b, c, x13, 0xfd987193u, 12);
    MD5_F(c, d, a, b, x14, 0xa679438eu, 17);
    MD5_F(b, c, d, a, x15, 0x49b40821u, 22);

    // Step i of this round, counted from 0, takes word (5i + 1) mod 16: 1, 6, 11, then 16 mod 16 =
    // 0.
    MD5_G(a, b, c, d, x1, 0xf61e2562u, 5);
    MD5_G(d, a, b, c, x6, 0xc040b340u, 9);
    MD5_G(c, d, a, b, x11, 0x265e5a51u, 14);
    MD5_G(b, c, d, a, x0, 0xe9b6c7aau, 20);
    MD5_G(a, b, c, d, x5, 0xd62f105du, 5);
    MD5_G(d, a, b, c, x10, 0x02441453u, 9);
    MD5_G(c, d, a, b, x15, 0xd8a1e681u, 14);
    MD5_G(b, c, d, a, x4, 0xe7d3fbc8u, 20);
    MD5_G(a, b, c, d, x9, 0x21e1cde6u, 5);
    MD5_G(d, a, b, c, x14, 0xc33707d6u, 9);
    MD5_G(c, d, a, b, x3, 0xf4d50d87u, 14);
    MD5_G(b, c, d, a, x8, 0x455a14edu, 20);
    MD5_G(a, b, c, d, x13, 0xa9e3e905u, 5);
    MD5_G(d, a, b, c, x2, 0xfcefa3f8u, 9);
    MD5_G(c, d, a, b, x7, 0x676f02d9u, 14);
    MD5_G(b, c, d, a, x12, 0x8d2a4c8au, 20);

    // Here step i takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_H(a, b, c, d, x5, 0xfffa3942u, 4);
    MD5_H(d, a, b, c, x8, 0x8771f681u, 11);
    MD5_H(c, d, a, b, x11, 0x6d9d6122u, 16);
    MD5_H(b, c, d, a, x14, 0xfde5380cu, 23);
    MD5_H(a, b, c, d, x1, 0xa4beea44u, 4);
    MD5_H(d, a, b, c, x4, 0x4bdecfa9u, 11);
    MD5_H(c, d, a, b, x7, 0xf6bb4b60u, 16);
    MD5_H(b, c, d, a, x10, 0xbebfbc70u, 23);
    MD5_H(a, b, c, d, x13, 0x289b7ec6u, 4);
    MD5_H(d, a, b, c, x0, 0xeaa127fau, 11);
    MD5_H(c, d, a, b, x3, 0xd4ef3085u, 16);
    MD5_H(b, c, d, a, x6, 0x04881d05u, 23);
    MD5_H(a, b, c, d, x9, 0xd9d4d039u, 4);
    MD5_H(d, a, b, c, x12, 0xe6db99e5u, 11);
    MD5_H(c, d, a, b, x15, 0x1fa27cf8u, 16);
    MD5_H(b, c, d, a, x2, 0xc4ac5665u, 23);

    // Here step i takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_I(a, b, c, d, x0, 0xf4292244u, 6);
    MD5_I(d, a, b, c, x7, 0x432aff97u, 10);
    MD5_I(c, d, a, b, x14, 0xab9423a7u, 15);
    MD5_I(b, c, d, a, x5, 0xfc93a039u, 21);
    MD5_I(a, b, c, d, x12, 0x655b59c3u, 6);
    MD5_I(d, a, b, c, x3, 0x8f0ccc92u, 10);
    MD5_I(c, d, a, b, x10, 0xffeff47du, 15);
    MD5_I(b, c, d, a, x1, 0x85845dd1u, 21);
    MD5_I(a, b, c, d, x8, 0x6fa87e4fu, 6);
    MD5_I(d, a, b, c, x15, 0xfe2ce6e0u, 10);
    MD5_I(c, d, a, b, x6, 0xa3014314u, 15);
    MD5_I(b, c, d, a, x13, 0x4e0811a1u, 21);
    MD5_I(a, b, c, d, x4, 0xf7537e82u, 6);
    MD5_I(d, a, b, c, x11, 0xbd3af235u, 10);
    MD5_I(c, d, a, b, x2, 0x2ad7d2bbu, 15);
    MD5_I(b, c, d, a, x9, 0xeb86d391u, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

// Each call gives the same address, so hash classes can be compared as pointers, as
// THashManager::SelectHash does.
THashClass THash_MD5::Class() { return &kMD5Info; }

void THash_MD5::TransformBlock(const std::uint8_t* block) { MD5Compress(words_, block, 1); }

void THash_MD5::TransformBlocks(const std::uint8_t* blocks, std::size_t count) {
  MD5Compress(words_, blocks, count);
}

}  // namespace ostrel
