/*
 * Implements MD4 and the block handling that the hash classes derived from it share. StartDigest
 * sets the words and the counter, AddData compresses whole blocks and keeps the rest in the
 * buffer, and FinishDigest pads and then runs the chain hook. Between calls the first count_ % 64
 * bytes of the buffer are the data still waiting.
 */
#include <bit>
#include <cstring>

#include "core/secret.h"
#include "crypto/byte_order.h"
#include "crypto/hash_md4.h"

namespace ostrel {

static_assert(std::endian::native == std::endian::little,
              "the digest area holds the chaining words in host order");

namespace {

constexpr THashClassInfo kMD4Info = MakeHashClassInfo<THash_MD4>("THash_MD4", 16);

constexpr std::uint32_t kStartWords[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                           0xC3D2E1F0, 0x76543210, 0xFEDCBA98, 0x89ABCDEF,
                                           0x01234567, 0x3C2D1E0F};

// Works on local copies of the four words and stores them back after the last block; each block's
// result is added to the words it started from.
void MD4Compress(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe(blocks + 4 * i);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
#define R1(a, b, c, d, k, s) a = std::rotl(a + ((b & c) | (~b & d)) + x[k], s)
#define R2(a, b, c, d, k, s) a = std::rotl(a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = std::rotl(a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1u, s)
    for (int k = 0; k < 16; k += 4) {
      R1(a, b, c, d, k, 3); R1(d, a, b, c, k + 1, 7); R1(c, d, a, b, k + 2, 11); R1(b, c, d, a, k + 3, 19);
    }
    for (int k = 0; k < 4; ++k) {
      // The four registers change roles from step to step. This round takes the message words by
      // columns: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
      R2(a, b, c, d, k, 3); R2(d, a, b, c, k + 4, 5); R2(c, d, a, b, k + 8, 9); R2(b, c, d, a, k + 12, 13);
    }
    // With the offsets 8, 4 and 12 below, this gives the word order 0, 8, 4, 12, 2, 10, 6, 14, 1,
    // 9, 5, 13, 3, 11, 7, 15.
    static constexpr int kOrder3[4] = {0, 2, 1, 3};
    for (int k : kOrder3) {
      R3(a, b, c, d, k, 3); R3(d, a, b, c, k + 8, 9); R3(c, d, a, b, k + 4, 11); R3(b, c, d, a, k + 12, 15);
    }
#undef R1
#undef R2
#undef R3
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    Scrub(x, sizeof x);
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
}

}  // namespace

THashClass THash_MD4::Class() { return &kMD4Info; }

THash_MD4::THash_MD4(std::shared_ptr<TProtection> chained) : THash(std::move(chained)) {}

THash_MD4::~THash_MD4() {
  Scrub(words_, sizeof words_);
  Scrub(buffer_, sizeof buffer_);
  count_ = 0;
}

void THash_MD4::SetStartWords() { std::memcpy(words_, kStartWords, sizeof words_); }

void THash_MD4::StartDigest() {
  std::memset(buffer_, 0, sizeof buffer_);
  SetStartWords();
  count_ = 0;
  // The hook comes last because a chained TMAC XORs its key into the starting words just set.
  RunStartHook();
}

void THash_MD4::TransformBlock(const std::uint8_t* block) { MD4Compress(words_, block, 1); }

void THash_MD4::TransformBlocks(const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) TransformBlock(blocks);
}

void THash_MD4::AddData(const void* data, int size) {
  if (size <= 0 || data == nullptr) return;
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = static_cast<std::size_t>(size);
  std::size_t waiting = static_cast<std::size_t>(count_ % 64);
  // The counter moves on before the data is used, so waiting must be taken first. With 60 bytes
  // waiting, 100 more complete a block with 4, compress 64 straight from the caller's memory and
  // leave 32 in the buffer.
  count_ += left;
  if (waiting > 0) {
    if (left < 64 - waiting) {
      std::memcpy(buffer_ + waiting, p, left);
      return;
    }
    std::memcpy(buffer_ + waiting, p, 64 - waiting);
    TransformBlocks(buffer_, 1);
    p += 64 - waiting;
    left -= 64 - waiting;
  }
  if (left >= 64) {
    TransformBlocks(p, left / 64);
    p += left / 64 * 64;
    left %= 64;
  }
  std::memcpy(buffer_, p, left);
}

void THash_MD4::FinishDigest() {
  FinishBlocks();
  RunFinishHook();
}

// The length needs the last 8 bytes of a block, so from 56 waiting bytes on, the padding takes an
// extra block. With 3 bytes, 0x80 goes to offset 3 and zeros fill 4 to 55; with 60, zeros fill 61
// to 63, that block is compressed, and a block of zeros and the length follows. The counter is not
// reset here: a new message needs StartDigest.
void THash_MD4::FinishBlocks() {
  std::size_t k = static_cast<std::size_t>(count_ % 64);
  buffer_[k] = 0x80;
  if (k >= 56) {
    std::memset(buffer_ + k + 1, 0, 63 - k);
    TransformBlocks(buffer_, 1);
    std::memset(buffer_, 0, 56);
  } else {
    std::memset(buffer_ + k + 1, 0, 55 - k);
  }
  std::uint64_t bits = count_ * 8;
  // The copy below stores the low byte first, so the swap puts the high byte first for the classes
  // that need it.
  if (BigEndianLength()) bits = __builtin_bswap64(bits);
  std::memcpy(buffer_ + 56, &bits, 8);
  TransformBlocks(buffer_, 1);
  Scrub(buffer_, sizeof buffer_);
}

}  // namespace ostrel
