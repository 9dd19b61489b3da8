/*
 * Compresses message blocks for SHA-0 and SHA-1, which differ in a single rotation of the message
 * schedule. The hash classes hand whole blocks to ShaCompress, which chooses at run time between
 * portable code and the processor's SHA instructions. Both ways take and leave the five state
 * words in the same form, so the choice may change between calls, even within a message. rotate_
 * selects the schedule, and FinishDigest turns the words into digest bytes at the end.
 */
#include <atomic>
#include <bit>
#include <cstring>

#include "core/cpu_features.h"
#include "core/secret.h"
#include "crypto/byte_order.h"
#include "crypto/hash_md4.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTREL_SHA_X86 1
#endif

namespace ostrel {
namespace {

constexpr THashClassInfo kSHAInfo = MakeHashClassInfo<THash_SHA>("THash_SHA", 20);
constexpr THashClassInfo kSHA1Info = MakeHashClassInfo<THash_SHA1>("THash_SHA1", 20);

// The portable compression; Rotate selects SHA-1's schedule, without it SHA-0's. Five
// steps at a time with the roles of the words renamed instead of moved.
template <bool Rotate>
void ShaCompressPortable(std::uint32_t* h, const std::uint8_t* p, std::size_t count) {
  // A ring of the last sixteen schedule words, in place of all eighty.
  std::uint32_t w[16];
  for (; count > 0; --count, p += 64) {
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe(p + 4 * t);
    auto schedule = [&w](int t) {
      // Slot t & 15 still holds the word from sixteen steps back until it is overwritten here. For
      // t = 16 the sources are w[13], w[8], w[2] and w[0]. The calls must come once per step and
      // in order.
      std::uint32_t x = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
      if constexpr (Rotate) x = std::rotl(x, 1);
      return w[t & 15] = x;
    };
// The new leading word is built up in e, and the next step is called with the names moved round by
// one. After five steps each name has its old role again, so the loops can advance by five. f is
// evaluated before b is rotated, as it needs the old b.
#define OSTREL_SHA_STEP(a, b, c, d, e, f, k, t)                       \
  e += std::rotl(a, 5) + (f) + (k) + (t < 16 ? w[t] : schedule(t)); \
  b = std::rotl(b, 30)
#define OSTREL_SHA_FIVE(f, k, t)                           \
  OSTREL_SHA_STEP(a, b, c, d, e, f(b, c, d), k, (t));     \
  OSTREL_SHA_STEP(e, a, b, c, d, f(a, b, c), k, (t) + 1); \
  OSTREL_SHA_STEP(d, e, a, b, c, f(e, a, b), k, (t) + 2); \
  OSTREL_SHA_STEP(c, d, e, a, b, f(d, e, a), k, (t) + 3); \
  OSTREL_SHA_STEP(b, c, d, e, a, f(c, d, e), k, (t) + 4)
// Gives y where x has a 1 bit and z elsewhere, with three operations instead of four.
#define OSTREL_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define OSTREL_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define OSTREL_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#pragma GCC unroll 4
    for (int t = 0; t < 20; t += 5) { OSTREL_SHA_FIVE(OSTREL_CH, 0x5A827999u, t); }
#pragma GCC unroll 4
    for (int t = 20; t < 40; t += 5) { OSTREL_SHA_FIVE(OSTREL_PARITY, 0x6ED9EBA1u, t); }
#pragma GCC unroll 4
    for (int t = 40; t < 60; t += 5) { OSTREL_SHA_FIVE(OSTREL_MAJ, 0x8F1BBCDCu, t); }
#pragma GCC unroll 4
    for (int t = 60; t < 80; t += 5) { OSTREL_SHA_FIVE(OSTREL_PARITY, 0xCA62C1D6u, t); }
#undef OSTREL_SHA_STEP
#undef OSTREL_SHA_FIVE
#undef OSTREL_CH
#undef OSTREL_PARITY
#undef OSTREL_MAJ
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  Scrub(w, sizeof w);
}

#ifdef OSTREL_SHA_X86

bool CpuHasShaInstructions() {
  const TCpuFeatures& cpu = CpuFeatures();
  // These three match the target attributes of the functions below: besides the SHA instructions
  // they use a byte shuffle from SSSE3 and a lane extract from SSE4.1.
  return cpu.ssse3 && cpu.sse41 && cpu.sha;
}

// The next four schedule words from the last sixteen (w16 oldest, w4 newest).
template <bool Rotate>
__attribute__((target("sha,sse4.1,ssse3"))) inline __m128i Schedule(__m128i w16, __m128i w12,
                                                                      __m128i w8, __m128i w4) {
  // Gathers W[t-16], W[t-14] and W[t-8] for four words at once; W[t-3] is still to come from w4.
  __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(w16, w12), w8);
  if constexpr (Rotate) {
    return _mm_sha1msg2_epu32(x, w4);
  } else {
    // No rotation: W[t..t+2] take W[t-3..t-1]; W[t+3] takes the W[t] just made.
    x = _mm_xor_si128(x, _mm_slli_si128(w4, 4));
    // W[t+3] depends on W[t], which is in the top lane of the same register, so that lane is moved
    // down to the lowest and mixed in last.
    return _mm_xor_si128(x, _mm_srli_si128(x, 12));
  }
}

// Four schedule words in a register hold W[t] in the top lane down to W[t+3] in the lowest,
// the order the round instructions expect.
template <bool Rotate>
__attribute__((target("sha,sse4.1,ssse3"))) void ShaCompressNative(std::uint32_t* h,
                                                                     const std::uint8_t* p,
                                                                     std::size_t count) {
  // Reverses all sixteen bytes, which both converts the big-endian words and puts the first of
  // them in the top lane.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Reverses the lanes so that h[0] is on top; the same shuffle undoes it when the state is
  // stored.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i abcd_save = abcd, e_save = e0;
    // A window of the last four schedule groups, refilled as the rounds go; unrolled, so
    // the window lives in registers.
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                              byte_swap);
    }
    // The first group adds the fifth word as it is. Later groups derive it from an earlier state,
    // which is why the macro skips that step for group 0.
    __m128i e = _mm_add_epi32(e0, w[0]);
    __m128i prev = abcd;
// One group is four steps, and i & 3 is the slot of the oldest group, which the new one replaces.
// The fifth word of a group is the leading word from before the previous group, rotated by 30, so
// prev must be read before it is updated. f has to be a compile-time constant, hence the
// written-out calls.
#define OSTREL_SHA_ROUNDS(i, f)                                                   \
  if ((i) >= 4) w[(i) & 3] = Schedule<Rotate>(w[(i) & 3], w[((i) + 1) & 3],        \
                                              w[((i) + 2) & 3], w[((i) + 3) & 3]); \
  if ((i) > 0) e = _mm_sha1nexte_epu32(prev, w[(i) & 3]);                          \
  prev = abcd;                                                                     \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f)
    OSTREL_SHA_ROUNDS(0, 0); OSTREL_SHA_ROUNDS(1, 0); OSTREL_SHA_ROUNDS(2, 0);
    OSTREL_SHA_ROUNDS(3, 0); OSTREL_SHA_ROUNDS(4, 0);
    OSTREL_SHA_ROUNDS(5, 1); OSTREL_SHA_ROUNDS(6, 1); OSTREL_SHA_ROUNDS(7, 1);
    OSTREL_SHA_ROUNDS(8, 1); OSTREL_SHA_ROUNDS(9, 1);
    OSTREL_SHA_ROUNDS(10, 2); OSTREL_SHA_ROUNDS(11, 2); OSTREL_SHA_ROUNDS(12, 2);
    OSTREL_SHA_ROUNDS(13, 2); OSTREL_SHA_ROUNDS(14, 2);
    OSTREL_SHA_ROUNDS(15, 3); OSTREL_SHA_ROUNDS(16, 3); OSTREL_SHA_ROUNDS(17, 3);
    OSTREL_SHA_ROUNDS(18, 3); OSTREL_SHA_ROUNDS(19, 3);
#undef OSTREL_SHA_ROUNDS
    // The last fifth word comes from prev in the same way, and adding e_save in this step
    // completes the sum with the block's starting state.
    e0 = _mm_sha1nexte_epu32(prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

// Set during static initialization. A hash run earlier than that sees false and takes the portable
// way, with the same result.
const bool kCpuHasSha = CpuHasShaInstructions();
#else
const bool kCpuHasSha = false;
#endif

std::atomic<bool> sha_instructions_allowed{true};

template <bool Rotate>
void ShaCompress(std::uint32_t* h, const std::uint8_t* p, std::size_t count) {
#ifdef OSTREL_SHA_X86
  // Relaxed order is enough, since the flag guards no other data and either branch gives the same
  // words.
  if (kCpuHasSha && sha_instructions_allowed.load(std::memory_order_relaxed)) {
    ShaCompressNative<Rotate>(h, p, count);
    return;
  }
#endif
  ShaCompressPortable<Rotate>(h, p, count);
}

}  // namespace

void SetShaInstructionsAllowed(bool allowed) { sha_instructions_allowed = allowed; }

bool ShaInstructionsActive() { return kCpuHasSha && sha_instructions_allowed; }

THashClass THash_SHA::Class() { return &kSHAInfo; }
THashClass THash_SHA1::Class() { return &kSHA1Info; }

void THash_SHA::TransformBlock(const std::uint8_t* block) { TransformBlocks(block, 1); }

void THash_SHA::TransformBlocks(const std::uint8_t* blocks, std::size_t count) {
  // Tested once per call, so the compression loops carry no run-time test for the variant.
  if (rotate_ != 0) {
    ShaCompress<true>(words_, blocks, count);
  } else {
    ShaCompress<false>(words_, blocks, count);
  }
}

void THash_SHA::FinishDigest() {
  FinishBlocks();
  // Swapped in place, after the last block, because compression needs the words in host order.
  // From here on they are digest bytes and cannot take more data until a new start.
  for (int i = 0; i < 5; ++i) words_[i] = __builtin_bswap32(words_[i]);
  RunFinishHook();
}

void THash_SHA1::StartDigest() {
  // Must be set before the first block is compressed; a change within a message would mix the two
  // schedules.
  rotate_ = 1;
  THash_SHA::StartDigest();
}

}  // namespace ostrel
