#include "crypto/des.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/secret.h"
#include "crypto/byte_order.h"

namespace ostrel {
namespace {

using u32 = std::uint32_t;

// The tables of FIPS 46-3, bits numbered from 1 at the most significant end.
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                        {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                        {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                        {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                       {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                        {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                        {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                        {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                       {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                        {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                        {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                        {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                       {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                        {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                        {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                        {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                       {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                        {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                        {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                        {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                       {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                        {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                        {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                        {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                       {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                        {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                        {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                        {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                       {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                        {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                        {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                        {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

constexpr u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr u32 Rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

// Each entry is P applied to one S-box's output, rotated left by one bit: the halves are kept
// rotated that way for the whole sixteen rounds, which puts every six-bit expansion group on a
// byte boundary (of the half itself or of the half rotated right by four).
constexpr std::array<std::array<u32, 64>, 8> MakeSpTables() {
  std::array<std::array<u32, 64>, 8> sp{};
  for (int box = 0; box < 8; ++box) {
    for (int x = 0; x < 64; ++x) {
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      const u32 s = static_cast<u32>(kS[box][row][col]) << (28 - 4 * box);
      u32 p = 0;
      for (int bit = 0; bit < 32; ++bit) {
        if (s & (0x80000000u >> (kP[bit] - 1))) p |= 0x80000000u >> bit;
      }
      sp[box][x] = Rotl(p, 1);
    }
  }
  return sp;
}

constexpr auto kSp = MakeSpTables();

inline u32 LoadKey(const std::uint8_t* schedule, int index) {
  u32 v;
  std::memcpy(&v, schedule + 4 * index, 4);
  return v;
}

// The initial permutation as five exchanges of bit groups between the halves; leaves both
// halves rotated left by one bit, the form the rounds work in.
inline void InitialPermutation(u32& l, u32& r) {
  u32 w = ((l >> 4) ^ r) & 0x0f0f0f0fu;
  r ^= w;
  l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000ffffu;
  r ^= w;
  l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u;
  l ^= w;
  r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00ff00ffu;
  l ^= w;
  r ^= w << 8;
  r = Rotl(r, 1);
  w = (l ^ r) & 0xaaaaaaaau;
  l ^= w;
  r ^= w;
  l = Rotl(l, 1);
}

// The exact inverse of InitialPermutation.
inline void FinalPermutation(u32& l, u32& r) {
  l = Rotr(l, 1);
  u32 w = (l ^ r) & 0xaaaaaaaau;
  l ^= w;
  r ^= w;
  r = Rotr(r, 1);
  w = ((r >> 8) ^ l) & 0x00ff00ffu;
  l ^= w;
  r ^= w << 8;
  w = ((r >> 2) ^ l) & 0x33333333u;
  l ^= w;
  r ^= w << 2;
  w = ((l >> 16) ^ r) & 0x0000ffffu;
  r ^= w;
  l ^= w << 16;
  w = ((l >> 4) ^ r) & 0x0f0f0f0fu;
  r ^= w;
  l ^= w << 4;
}

// f(R, K) on a rotated half: the subkey's first word holds expansion groups 2, 4, 6, 8 and its
// second word groups 1, 3, 5, 7, one group in the low six bits of each byte.
inline u32 RoundF(u32 r, u32 ka, u32 kb) {
  u32 w = Rotr(r, 4) ^ kb;
  u32 f = kSp[6][w & 0x3f] | kSp[4][(w >> 8) & 0x3f] | kSp[2][(w >> 16) & 0x3f] |
          kSp[0][(w >> 24) & 0x3f];
  w = r ^ ka;
  f |= kSp[7][w & 0x3f] | kSp[5][(w >> 8) & 0x3f] | kSp[3][(w >> 16) & 0x3f] |
       kSp[1][(w >> 24) & 0x3f];
  return f;
}

// Sixteen rounds; afterwards l holds L16 and r holds R16.
inline void Rounds(u32& l, u32& r, const std::uint8_t* ks) {
  for (int i = 0; i < 32; i += 4) {
    l ^= RoundF(r, LoadKey(ks, i), LoadKey(ks, i + 1));
    r ^= RoundF(l, LoadKey(ks, i + 2), LoadKey(ks, i + 3));
  }
}

// Three independent blocks through the same sixteen rounds, interleaved.
inline void Rounds3(u32& l0, u32& r0, u32& l1, u32& r1, u32& l2, u32& r2, const std::uint8_t* ks) {
  for (int i = 0; i < 32; i += 4) {
    const u32 ka = LoadKey(ks, i), kb = LoadKey(ks, i + 1);
    l0 ^= RoundF(r0, ka, kb);
    l1 ^= RoundF(r1, ka, kb);
    l2 ^= RoundF(r2, ka, kb);
    const u32 kc = LoadKey(ks, i + 2), kd = LoadKey(ks, i + 3);
    r0 ^= RoundF(l0, kc, kd);
    r1 ^= RoundF(l1, kc, kd);
    r2 ^= RoundF(l2, kc, kd);
  }
}

inline void Rounds2(u32& l0, u32& r0, u32& l1, u32& r1, const std::uint8_t* ks) {
  for (int i = 0; i < 32; i += 4) {
    const u32 ka = LoadKey(ks, i), kb = LoadKey(ks, i + 1);
    l0 ^= RoundF(r0, ka, kb);
    l1 ^= RoundF(r1, ka, kb);
    const u32 kc = LoadKey(ks, i + 2), kd = LoadKey(ks, i + 3);
    r0 ^= RoundF(l0, kc, kd);
    r1 ^= RoundF(l1, kc, kd);
  }
}

// count consecutive 8-byte blocks through one or three passes, three blocks side by side while
// three remain. Between passes the inner final and initial permutations cancel and leave the
// halves swapped.
template <int Passes>
void CryptBlocks(std::uint8_t* data, long count, const std::uint8_t* const (&passes)[Passes]) {
  static_assert(Passes == 1 || Passes == 3);
  for (; count >= 3; count -= 3, data += 24) {
    u32 l0 = LoadBe(data), r0 = LoadBe(data + 4);
    u32 l1 = LoadBe(data + 8), r1 = LoadBe(data + 12);
    u32 l2 = LoadBe(data + 16), r2 = LoadBe(data + 20);
    InitialPermutation(l0, r0);
    InitialPermutation(l1, r1);
    InitialPermutation(l2, r2);
    Rounds3(l0, r0, l1, r1, l2, r2, passes[0]);
    if constexpr (Passes == 3) {
      Rounds3(r0, l0, r1, l1, r2, l2, passes[1]);
      Rounds3(l0, r0, l1, r1, l2, r2, passes[2]);
    }
    FinalPermutation(r0, l0);
    FinalPermutation(r1, l1);
    FinalPermutation(r2, l2);
    StoreBe(data, r0);
    StoreBe(data + 4, l0);
    StoreBe(data + 8, r1);
    StoreBe(data + 12, l1);
    StoreBe(data + 16, r2);
    StoreBe(data + 20, l2);
  }
  for (; count > 0; --count, data += 8) {
    if constexpr (Passes == 1) {
      DesCryptBlock(data, passes[0]);
    } else {
      DesCryptBlock3Stage(data, passes[0], passes[1], passes[2]);
    }
  }
}

// PC1 and PC2 as byte-wise tables, so a schedule costs a few dozen lookups instead of some
// eight hundred single-bit moves: the transport keys three DES stages for every message.
// PC1: the 56-bit C and D of a key is the OR of one entry per key byte.
constexpr auto kPc1Table = [] {
  std::array<std::array<std::uint64_t, 256>, 8> t{};
  for (int byte = 0; byte < 8; ++byte) {
    for (int v = 0; v < 256; ++v) {
      const std::uint64_t k = std::uint64_t(v) << (8 * (7 - byte));
      std::uint64_t cd = 0;
      for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((k >> (64 - kPc1[i])) & 1);
      t[byte][v] = cd;
    }
  }
  return t;
}();

// PC2: the 48-bit subkey of C and D is the OR of one entry per 7-bit piece of them.
constexpr auto kPc2Table = [] {
  std::array<std::array<std::uint64_t, 128>, 8> t{};
  for (int piece = 0; piece < 8; ++piece) {
    for (int v = 0; v < 128; ++v) {
      const std::uint64_t cd = std::uint64_t(v) << (49 - 7 * piece);
      std::uint64_t sub = 0;
      for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((cd >> (56 - kPc2[i])) & 1);
      t[piece][v] = sub;
    }
  }
  return t;
}();

// PC2 followed by the arrangement of the subkey's eight 6-bit groups in the two schedule words
// (even groups in the first, odd in the second, a byte each): both move single bits, so the
// entries of the pieces still combine by OR, and a round needs no regrouping.
constexpr std::uint64_t ScheduleWords(std::uint64_t sub) {
  auto group = [sub](int g) { return std::uint64_t(sub >> (48 - 6 * g)) & 0x3f; };
  const std::uint64_t first = (group(2) << 24) | (group(4) << 16) | (group(6) << 8) | group(8);
  const std::uint64_t second = (group(1) << 24) | (group(3) << 16) | (group(5) << 8) | group(7);
  return (first << 32) | second;
}

constexpr auto kPc2WordTable = [] {
  std::array<std::array<std::uint64_t, 128>, 8> t{};
  for (int piece = 0; piece < 8; ++piece) {
    for (int v = 0; v < 128; ++v) t[piece][v] = ScheduleWords(kPc2Table[piece][v]);
  }
  return t;
}();

}  // namespace

void BuildDesSchedule(const std::uint8_t* key, bool decrypt, std::uint8_t* schedule) {
  std::uint64_t cd0 = 0;
  for (int i = 0; i < 8; ++i) cd0 |= kPc1Table[i][key[i]];
  u32 c = u32(cd0 >> 28), d = u32(cd0 & 0x0fffffffu);
  u32 words[32];
  for (int round = 0; round < 16; ++round) {
    const int s = kShifts[round];
    c = ((c << s) | (c >> (28 - s))) & 0x0fffffffu;
    d = ((d << s) | (d >> (28 - s))) & 0x0fffffffu;
    const std::uint64_t cd = (std::uint64_t(c) << 28) | d;
    std::uint64_t pair = 0;
    for (int piece = 0; piece < 8; ++piece) pair |= kPc2WordTable[piece][(cd >> (49 - 7 * piece)) & 0x7f];
    const int slot = decrypt ? 15 - round : round;
    words[2 * slot] = u32(pair >> 32);
    words[2 * slot + 1] = u32(pair);
  }
  std::memcpy(schedule, words, sizeof words);
  // The subkeys are key material: leave no copy on the stack.
  Scrub(words, sizeof words);
}

void ReverseDesSchedule(const std::uint8_t* from, std::uint8_t* to) {
  for (int round = 0; round < 16; ++round) std::memcpy(to + 8 * (15 - round), from + 8 * round, 8);
}

void DesCryptBlock(std::uint8_t* block, const std::uint8_t* schedule) {
  u32 l = LoadBe(block), r = LoadBe(block + 4);
  InitialPermutation(l, r);
  Rounds(l, r, schedule);
  FinalPermutation(r, l);
  StoreBe(block, r);
  StoreBe(block + 4, l);
}

void DesCryptBlock3Stage(std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second,
                         const std::uint8_t* third) {
  u32 l = LoadBe(block), r = LoadBe(block + 4);
  InitialPermutation(l, r);
  // Between passes the inner final and initial permutations cancel and leave the halves swapped.
  Rounds(l, r, first);
  Rounds(r, l, second);
  Rounds(l, r, third);
  FinalPermutation(r, l);
  StoreBe(block, r);
  StoreBe(block + 4, l);
}

void DesCryptBlocks(std::uint8_t* data, long count, const std::uint8_t* schedule) {
  CryptBlocks(data, count, {schedule});
}

void DesCryptBlocks3Stage(std::uint8_t* data, long count, const std::uint8_t* first,
                          const std::uint8_t* second, const std::uint8_t* third) {
  CryptBlocks(data, count, {first, second, third});
}

void DesCryptWide24(std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second,
                    const std::uint8_t* third, bool exchange) {
  u32 al = LoadBe(block), ar = LoadBe(block + 4);
  u32 bl = LoadBe(block + 8), br = LoadBe(block + 12);
  u32 cl = LoadBe(block + 16), cr = LoadBe(block + 20);
  InitialPermutation(al, ar);
  InitialPermutation(bl, br);
  InitialPermutation(cl, cr);
  const std::uint8_t* stages[3] = {first, second, third};
  for (int stage = 0; stage < 3; ++stage) {
    Rounds3(al, ar, bl, br, cl, cr, stages[stage]);
    // After the rounds a block reads (r, l); C is never exchanged, so it stays in round form
    // and only its halves trade roles.
    std::swap(cl, cr);
    if (stage == 2 || !exchange) {
      std::swap(al, ar);
      std::swap(bl, br);
      continue;
    }
    FinalPermutation(ar, al);
    FinalPermutation(br, bl);
    // A now reads (ar, al) and B (br, bl): bytes 4-7 are al, bytes 8-11 are br.
    std::swap(al, br);
    al = std::exchange(ar, al);
    bl = std::exchange(br, bl);
    InitialPermutation(al, ar);
    InitialPermutation(bl, br);
  }
  FinalPermutation(al, ar);
  FinalPermutation(bl, br);
  FinalPermutation(cl, cr);
  StoreBe(block, al);
  StoreBe(block + 4, ar);
  StoreBe(block + 8, bl);
  StoreBe(block + 12, br);
  StoreBe(block + 16, cl);
  StoreBe(block + 20, cr);
}

void DesCryptWide16(std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second,
                    const std::uint8_t* third) {
  u32 al = LoadBe(block), ar = LoadBe(block + 4);
  u32 bl = LoadBe(block + 8), br = LoadBe(block + 12);
  InitialPermutation(al, ar);
  InitialPermutation(bl, br);
  const std::uint8_t* stages[3] = {first, second, third};
  for (int stage = 0; stage < 3; ++stage) {
    Rounds2(al, ar, bl, br, stages[stage]);
    FinalPermutation(ar, al);
    FinalPermutation(br, bl);
    // A reads (ar, al) and B (br, bl).
    if (stage < 2) std::swap(al, br);
    al = std::exchange(ar, al);
    bl = std::exchange(br, bl);
    if (stage < 2) {
      InitialPermutation(al, ar);
      InitialPermutation(bl, br);
    }
  }
  StoreBe(block, al);
  StoreBe(block + 4, ar);
  StoreBe(block + 8, bl);
  StoreBe(block + 12, br);
}

}  // namespace ostrel
