// RIPEMD-128, -160, -256 and -320 (Dobbertin, Bosselaers, Preneel): two parallel lines of
// MD4-like steps over the same block, joined at the end (128, 160) or exchanging one word
// after each round (256, 320).
#include <bit>
#include <cstring>
#include <utility>

#include "core/secret.h"
#include "crypto/hash_md4.h"

namespace ostrel {
namespace {

constexpr THashClassInfo kRipeMD128Info = MakeHashClassInfo<THash_RipeMD128>("THash_RipeMD128", 16);
constexpr THashClassInfo kRipeMD160Info = MakeHashClassInfo<THash_RipeMD160>("THash_RipeMD160", 20);
constexpr THashClassInfo kRipeMD256Info = MakeHashClassInfo<THash_RipeMD256>("THash_RipeMD256", 32);
constexpr THashClassInfo kRipeMD320Info = MakeHashClassInfo<THash_RipeMD320>("THash_RipeMD320", 40);

// Message word order and rotations, left line and right line, five rounds of 16.
constexpr int kR[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                        7, 4,  13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,
                        3, 10, 14, 4,  9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,
                        1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2,
                        4, 0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// Each row holds every number from 0 to 15 once, so a round feeds all sixteen message words to the
// line, in an order unlike the left line's. The first row is (5 + 9 * j) mod 16: 5, 14, 7, 0 and
// so on.
constexpr int kRR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                         6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                         15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                         8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                         12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Indexed by the step j, not by the message word that the step takes. The counts in both rotation
// tables lie between 5 and 15, so a rotation never degenerates to none.
constexpr int kS[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                        7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                        11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                        11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                        9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kSR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                         9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                         9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                         15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                         8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// Round functions f1 to f5.
inline std::uint32_t F(int j, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Cases 1 and 3 are bitwise choices. In case 1, x picks y where its bit is 1 and z where it is
  // 0; in case 3, z picks between x and y. The default stands for j = 4, which the four-round
  // forms do not reach.
  switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

constexpr std::uint32_t kK[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
// The right line's constants of the four-round (128, 256) and five-round (160, 320) forms.
constexpr std::uint32_t kKR4[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};
// Two tables are needed because the right line's last round adds zero: that is round 3 of the
// short form but round 4 of the long one, whose round 3 has a constant of its own.
constexpr std::uint32_t kKR5[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

void LoadBlock(const std::uint8_t* block, std::uint32_t* x) {
  // Copying rather than casting also lets the block start at an address that is not aligned for
  // 32-bit words.
  std::memcpy(x, block, 64);  // little-endian words on a little-endian host
}

// One round of 16 steps of the four-word line; the right line takes the functions in
// reverse order.
inline void Round4(std::uint32_t* v, const std::uint32_t* x, int round, bool right) {
  // With round = 1 the left line uses function 1 and the right line function 2; both lines use the
  // same F, and only this index is mirrored.
  const int fn = right ? 3 - round : round;
  const std::uint32_t k = right ? kKR4[round] : kK[round];
  const int* r = right ? kRR : kR;
  const int* s = right ? kSR : kS;
  // j counts steps across the whole compression, since the tables are flat: round 2 covers entries
  // 32 to 47. Four rounds end at 63 and leave the last row of the tables unread.
  for (int j = 16 * round; j < 16 * round + 16; ++j) {
    // The sum uses all four old words, so it must be taken before the shifts. A step moves each
    // slot up by one, and sixteen steps bring a four-word line back to its starting slots.
    std::uint32_t t = std::rotl(v[0] + F(fn, v[1], v[2], v[3]) + x[r[j]] + k, s[j]);
    v[0] = v[3];
    v[3] = v[2];
    v[2] = v[1];
    v[1] = t;
  }
}

inline void Round5(std::uint32_t* v, const std::uint32_t* x, int round, bool right) {
  const int fn = right ? 4 - round : round;
  const std::uint32_t k = right ? kKR5[round] : kK[round];
  const int* r = right ? kRR : kR;
  const int* s = right ? kSR : kS;
  for (int j = 16 * round; j < 16 * round + 16; ++j) {
    // Unlike the four-word step, the fifth word is added after the rotation, and the word going
    // from slot 2 to slot 3 is rotated by 10 on the way.
    std::uint32_t t = std::rotl(v[0] + F(fn, v[1], v[2], v[3]) + x[r[j]] + k, s[j]) + v[4];
    v[0] = v[4];
    v[4] = v[3];
    v[3] = std::rotl(v[2], 10);
    v[2] = v[1];
    v[1] = t;
  }
}

}  // namespace

THashClass THash_RipeMD128::Class() { return &kRipeMD128Info; }
THashClass THash_RipeMD160::Class() { return &kRipeMD160Info; }
THashClass THash_RipeMD256::Class() { return &kRipeMD256Info; }
THashClass THash_RipeMD320::Class() { return &kRipeMD320Info; }

void THash_RipeMD128::TransformBlock(const std::uint8_t* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t* h = words_;
  std::uint32_t l[4] = {h[0], h[1], h[2], h[3]};
  std::uint32_t r[4] = {h[0], h[1], h[2], h[3]};
  for (int round = 0; round < 4; ++round) {
    Round4(l, x, round, false);
    Round4(r, x, round, true);
  }
  // The new words combine the old state with both lines, each shifted by a different number of
  // places. t holds the new h[0] back because the old h[0] is still needed for h[3]; the other
  // lines read an old word just before it is overwritten.
  std::uint32_t t = h[1] + l[2] + r[3];
  h[1] = h[2] + l[3] + r[0];
  h[2] = h[3] + l[0] + r[1];
  h[3] = h[0] + l[1] + r[2];
  h[0] = t;
  Scrub(x, sizeof x);
}

void THash_RipeMD160::TransformBlock(const std::uint8_t* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t* h = words_;
  std::uint32_t l[5] = {h[0], h[1], h[2], h[3], h[4]};
  std::uint32_t r[5] = {h[0], h[1], h[2], h[3], h[4]};
  for (int round = 0; round < 5; ++round) {
    Round5(l, x, round, false);
    Round5(r, x, round, true);
  }
  // Same crosswise joining as in the 128-bit form, over five words. The order of the assignments
  // matters for the same reason: h[0] may be replaced only after h[4] has used it.
  std::uint32_t t = h[1] + l[2] + r[3];
  h[1] = h[2] + l[3] + r[4];
  h[2] = h[3] + l[4] + r[0];
  h[3] = h[4] + l[0] + r[1];
  h[4] = h[0] + l[1] + r[2];
  h[0] = t;
  Scrub(x, sizeof x);
}

void THash_RipeMD256::SetStartWords() {
  // Has to come first, as the loop below moves words that this call puts in place. The loop runs
  // upwards because each source is one slot ahead of its target; downwards, words_[8] would end up
  // in all four.
  THash_MD4::SetStartWords();
  // Its second line starts from the four words after the first five.
  for (int i = 4; i < 8; ++i) words_[i] = words_[i + 1];
  words_[8] = words_[9] = 0;
}

void THash_RipeMD256::TransformBlock(const std::uint8_t* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t* h = words_;
  std::uint32_t l[4] = {h[0], h[1], h[2], h[3]};
  std::uint32_t r[4] = {h[4], h[5], h[6], h[7]};
  // After round n the lines exchange word n: A, B, C, D.
  for (int round = 0; round < 4; ++round) {
    Round4(l, x, round, false);
    Round4(r, x, round, true);
    // The exchange is what ties the two halves together; without it they would be two independent
    // 128-bit lines. Slots are back in place after sixteen steps, so the index can be the round
    // number itself.
    std::swap(l[round], r[round]);
  }
  // No crosswise joining here: each line is added to the half of the state it started from, which
  // keeps all eight words for the digest.
  for (int i = 0; i < 4; ++i) {
    h[i] += l[i];
    h[4 + i] += r[i];
  }
  Scrub(x, sizeof x);
}

void THash_RipeMD320::TransformBlock(const std::uint8_t* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t* h = words_;
  std::uint32_t l[5] = {h[0], h[1], h[2], h[3], h[4]};
  std::uint32_t r[5] = {h[5], h[6], h[7], h[8], h[9]};
  // After each round the lines exchange one word: B, D, A, C, E.
  static constexpr int kExchange[5] = {1, 3, 0, 2, 4};
  for (int round = 0; round < 5; ++round) {
    Round5(l, x, round, false);
    Round5(r, x, round, true);
    // Sixteen steps move a five-word line on by one slot, so the word to exchange has to be
    // followed. The one that started in slot 0 is in slot 1 after the first round, and the one
    // from slot 1 is in slot (1 + 32) mod 5 = 3 after the second, which gives the order in
    // kExchange.
    std::swap(l[kExchange[round]], r[kExchange[round]]);
  }
  for (int i = 0; i < 5; ++i) {
    h[i] += l[i];
    h[5 + i] += r[i];
  }
  Scrub(x, sizeof x);
}

}  // namespace ostrel
