/*
 * Checks the DES block functions against published answers, against OpenSSL and against each
 * other. Schedule builds one direction's round keys, and the block calls then change their buffer
 * in place, so each test keeps a copy of whatever it still needs. Once single blocks agree with
 * the outside sources, they serve as the model for the many-block, three-stage and wide-block
 * functions.
 */
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>

#include "crypto/cipher_test_support.h"
#include "crypto/des.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::Pattern;
using testing::ToHex;

// The direction lies in the schedule and not in the block call: DesCryptBlock encrypts or decrypts
// according to the value of decrypt given here.
Bytes Schedule(const Bytes& key, bool decrypt) {
  Bytes s(kDesScheduleBytes);
  BuildDesSchedule(key.data(), decrypt, s.data());
  return s;
}

// Single DES through OpenSSL, the oracle.
Bytes OpensslDes(const Bytes& key, Bytes block, bool encrypt) {
  DES_cblock k;
  std::memcpy(k, key.data(), 8);
  DES_key_schedule ks;
  // The unchecked variant accepts keys of any parity, and weak ones, which the pseudo-random keys
  // of these tests require.
  DES_set_key_unchecked(&k, &ks);
  DES_cblock in, out;
  std::memcpy(in, block.data(), 8);
  DES_ecb_encrypt(&in, &out, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  std::memcpy(block.data(), out, 8);
  return block;
}

TEST(DesBlock, PublishedKnownAnswers) {
  const auto vectors = testing::ReadVectors("des.vec");
  // The parts add up as 1 + 64 + 56 + 32 + 19 = 172. A fixed count keeps a shortened data file
  // from passing unnoticed.
  ASSERT_EQ(vectors.size(), 172u);  // A, B.1 (64), B.2 (56), B.3 (32), B.4 (19)
  for (const auto& v : vectors) {
    ASSERT_EQ(v.fields.size(), 3u) << "line " << v.line;
    const Bytes& key = v.fields[0];
    Bytes block = v.fields[1];
    DesCryptBlock(block.data(), Schedule(key, false).data());
    EXPECT_EQ(ToHex(block), ToHex(v.fields[2])) << "encrypt, line " << v.line;
    // The block still holds the cipher text of the step before, so this call has to lead back to
    // the plain text in field 1.
    DesCryptBlock(block.data(), Schedule(key, true).data());
    EXPECT_EQ(ToHex(block), ToHex(v.fields[1])) << "decrypt, line " << v.line;
  }
}

// Rivest's recurrence X(i+1) = E(Xi, Xi) for even i, D(Xi, Xi) for odd i, which catches every
// single fault of the tables he lists.
TEST(DesBlock, RivestRecurrence) {
  Bytes x = Hex("9474B8E8C73BCA7D");
  for (int i = 0; i < 16; ++i) {
    // Key and data are the same eight bytes, and the block is overwritten in place, so the key is
    // copied out first.
    const Bytes key = x;
    DesCryptBlock(x.data(), Schedule(key, i % 2 == 1).data());
  }
  EXPECT_EQ(ToHex(x), "1B1A2DDB4C642438");
}

TEST(DesBlock, MatchesOpensslOnRandomKeysAndBlocks) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const Bytes key = Pattern(8, seed);
    const Bytes plain = Pattern(8, seed * 7 + 3);
    Bytes block = plain;
    DesCryptBlock(block.data(), Schedule(key, false).data());
    ASSERT_EQ(ToHex(block), ToHex(OpensslDes(key, plain, true))) << seed;
    DesCryptBlock(block.data(), Schedule(key, true).data());
    ASSERT_EQ(ToHex(block), ToHex(plain)) << seed;
  }
}

TEST(DesBlock, ParityBitsAreIgnored) {
  const Bytes key = Hex("133457799BBCDFF1");
  Bytes flipped = key;
  // Flips the lowest bit of bytes 0, 3 and 6. DES leaves that bit of every key byte out of its key
  // selection, so even the schedules must be equal, not just the cipher text.
  for (std::size_t i = 0; i < flipped.size(); i += 3) flipped[i] ^= 1;
  EXPECT_EQ(ToHex(Schedule(key, false)), ToHex(Schedule(flipped, false)));
}

TEST(DesBlock, ManyBlocksEqualOneAtATime) {
  const Bytes key = Hex("0123456789ABCDEF");
  const Bytes schedule = Schedule(key, false);
  // A count of 0 must leave the data alone; the small odd and even counts would show a block
  // skipped or done twice at the end.
  for (long count : {0L, 1L, 2L, 3L, 4L, 7L, 64L}) {
    Bytes data = Pattern(8 * count, static_cast<std::uint32_t>(count));
    Bytes expected = data;
    for (long i = 0; i < count; ++i) DesCryptBlock(expected.data() + 8 * i, schedule.data());
    DesCryptBlocks(data.data(), count, schedule.data());
    EXPECT_EQ(ToHex(data), ToHex(expected)) << count;
  }
}

TEST(DesBlock, ThreeStagesEqualThreeSingleBlocks) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    const Bytes k1 = Pattern(8, seed), k2 = Pattern(8, seed + 100), k3 = Pattern(8, seed + 200);
    // The middle schedule is built for decryption, which makes the three stages encrypt, decrypt,
    // encrypt.
    const Bytes s1 = Schedule(k1, false), s2 = Schedule(k2, true), s3 = Schedule(k3, false);
    Bytes block = Pattern(8, seed + 300), expected = block;
    DesCryptBlock(expected.data(), s1.data());
    DesCryptBlock(expected.data(), s2.data());
    DesCryptBlock(expected.data(), s3.data());
    DesCryptBlock3Stage(block.data(), s1.data(), s2.data(), s3.data());
    ASSERT_EQ(ToHex(block), ToHex(expected)) << seed;
    // Many blocks at once.
    Bytes many = Pattern(8 * (seed % 8), seed), one_by_one = many;
    // The buffer has seed % 8 blocks, from 0 to 7, so seeds such as 8 and 16 also try an empty
    // run.
    for (std::size_t i = 0; i < many.size(); i += 8) {
      DesCryptBlock3Stage(one_by_one.data() + i, s1.data(), s2.data(), s3.data());
    }
    DesCryptBlocks3Stage(many.data(), static_cast<long>(many.size() / 8), s1.data(), s2.data(),
                         s3.data());
    ASSERT_EQ(ToHex(many), ToHex(one_by_one)) << seed;
  }
}

// The wide blocks composed by hand from single DES: passes on each 8-byte block and the raw
// exchange of bytes 4-7 with bytes 8-11 between passes.
void ExchangeMiddle(Bytes& b) {
  // In a 24-byte block, bytes 16 to 23 take no part in this, so the last third stays separate.
  for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
}

TEST(DesBlock, WideBlocksEqualComposedSingleDes) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const Bytes s1 = Schedule(Pattern(8, seed), false);
    const Bytes s2 = Schedule(Pattern(8, seed + 1), true);
    const Bytes s3 = Schedule(Pattern(8, seed + 2), false);
    const std::uint8_t* stages[3] = {s1.data(), s2.data(), s3.data()};
    for (std::size_t width : {16u, 24u}) {
      for (bool exchange : {true, false}) {
        // DesCryptWide16 has no exchange argument and exchanges in every call, so there is nothing
        // to compare for this combination.
        if (width == 16 && !exchange) continue;
        Bytes block = Pattern(width, seed + 3), expected = block;
        for (int stage = 0; stage < 3; ++stage) {
          for (std::size_t off = 0; off < width; off += 8) {
            DesCryptBlock(expected.data() + off, stages[stage]);
          }
          // Three stages have two gaps between them; an exchange after the last stage would give a
          // different result.
          if (stage < 2 && exchange) ExchangeMiddle(expected);
        }
        if (width == 24) {
          DesCryptWide24(block.data(), s1.data(), s2.data(), s3.data(), exchange);
        } else {
          DesCryptWide16(block.data(), s1.data(), s2.data(), s3.data());
        }
        ASSERT_EQ(ToHex(block), ToHex(expected)) << seed << " width " << width;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The ciphers take the other direction's schedule from the reversal, never from a second run.
TEST(DesBlock, ReversedScheduleIsTheOtherDirection) {
  for (std::uint8_t seed : {0x00, 0x01, 0x5A, 0xFE}) {
    const testing::Bytes key = testing::Pattern(8, seed);
    for (bool decrypt : {false, true}) {
      testing::Bytes reversed(kDesScheduleBytes);
      ReverseDesSchedule(Schedule(key, decrypt).data(), reversed.data());
      // Both directions are tried, so the reversal must work from an encrypting and from a
      // decrypting schedule. The cast prints the seed as a number, since a std::uint8_t would be
      // written as a character.
      EXPECT_EQ(reversed, Schedule(key, !decrypt)) << int(seed) << " " << decrypt;
    }
  }
}

}  // namespace
}  // namespace ostrel
