/*
 * Tests the seven DES-based cipher classes one block at a time, then whole texts in cmCBC through
 * TCipherManager. Keyed creates a cipher from its class and keys it, EncryptBlock works on a copy,
 * and the result is compared with published answers or with a model composed from oracle DES
 * functions. The tests also fix the layout of the key schedule, the treatment of keys of the wrong
 * length, and which key bits count. A cipher has to be given its key through Init before it
 * handles a block.
 */
#include "crypto/des_cipher.h"

#include <gtest/gtest.h>

#include <set>

#include "crypto/cipher_manager.h"
#include "crypto/cipher_oracle.h"
#include "crypto/des.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// Gives a test the key schedule area of a class.
template <typename T>
struct Exposed : T {
  using T::T;
  // KeySchedule is named through this because the base class is a template parameter; an
  // unqualified name would not be looked up there.
  const std::uint8_t* Schedule() const { return this->KeySchedule(); }
};

// The whole key is handed over with its real size, so cutting or completing it is left to Init.
std::unique_ptr<TCipher> Keyed(TCipherClass cls, const Bytes& key) {
  auto c = cls->Create();
  c->Init(key.data(), static_cast<int>(key.size()));
  return c;
}

// The cipher works in place, but block is passed by value, so the caller's plain text stays as it
// was for later comparison.
Bytes EncryptBlock(TCipher& c, Bytes block) {
  c.EncryptBlock(block.data());
  return block;
}

const TCipherClass kFamily[] = {
    TCipher_1DES::Class(),  TCipher_2DES::Class(),  TCipher_2DDES::Class(), TCipher_3DES::Class(),
    TCipher_3DDES::Class(), TCipher_3TDES::Class(), TCipher_DESX::Class()};

// One DES schedule takes 128 bytes, and each key part needs one per direction: one part gives 256,
// two give 512, three give 768. TCipher_DESX has 256 + 16, which leaves room for two 8-byte
// whitening values. The sizes are read from an object and from its class, and both must agree.
TEST(DesCipher, ClassSizes) {
  struct Case {
    TCipherClass cls;
    const char* name;
    int block, key, schedule;
  } cases[] = {{TCipher_1DES::Class(), "TCipher_1DES", 8, 8, 256},
               {TCipher_2DES::Class(), "TCipher_2DES", 8, 16, 512},
               {TCipher_2DDES::Class(), "TCipher_2DDES", 16, 16, 512},
               {TCipher_3DES::Class(), "TCipher_3DES", 8, 24, 768},
               {TCipher_3DDES::Class(), "TCipher_3DDES", 16, 24, 768},
               {TCipher_3TDES::Class(), "TCipher_3TDES", 24, 24, 768},
               {TCipher_DESX::Class(), "TCipher_DESX", 8, 16, 272}};
  for (const Case& c : cases) {
    auto cipher = c.cls->Create();
    EXPECT_EQ(cipher->ClassName(), c.name);
    EXPECT_EQ(cipher->BlockLength(), c.block) << c.name;
    EXPECT_EQ(cipher->KeyLength(), c.key) << c.name;
    EXPECT_EQ(cipher->ScheduleLength(), c.schedule) << c.name;
    EXPECT_EQ(cipher->StateFlags(), 0u) << c.name;
    const TCipherSizes sizes = c.cls->CipherSizes();
    EXPECT_EQ(sizes.block_length, c.block) << c.name;
    EXPECT_EQ(sizes.key_length, c.key) << c.name;
    EXPECT_EQ(sizes.schedule_length, c.schedule) << c.name;
  }
}

TEST(DesCipher, SingleDesGivesThePublishedAnswers) {
  TCipher_1DES des;
  for (const auto& v : ReadVectors("des.vec")) {
    // One object is keyed again for every vector, so a remnant of the previous key would show up
    // as a wrong answer.
    des.Init(v.fields[0].data(), 8);
    EXPECT_EQ(ToHex(EncryptBlock(des, v.fields[1])), ToHex(v.fields[2])) << "line " << v.line;
    Bytes back = v.fields[2];
    des.DecryptBlock(back.data());
    EXPECT_EQ(ToHex(back), ToHex(v.fields[1])) << "line " << v.line;
  }
}

// Pins the order of the 128-byte schedules. The first half of the area serves encryption and the
// second half decryption, so a change of layout must be made in key setup and block functions
// together.
TEST(DesCipher, SchedulesSitInTheirSlots) {
  const Bytes key = Pattern(24, 4);
  auto slot = [&](int part, bool decrypt) {
    Bytes s(128);
    BuildDesSchedule(key.data() + 8 * part, decrypt, s.data());
    return ToHex(s);
  };
  auto slots_of = [](const std::uint8_t* schedule, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(ToHex(schedule + 128 * i, 128));
    return out;
  };
  Exposed<TCipher_1DES> one;
  one.Init(key.data(), 24);  // cut to 8
  EXPECT_EQ(slots_of(one.Schedule(), 2), (std::vector{slot(0, false), slot(0, true)}));
  Exposed<TCipher_2DES> two;
  two.Init(key.data(), 16);
  // Two keys need two slots per direction, since the third stage uses K1 again: K1 encrypting and
  // K2 decrypting, then K1 decrypting and K2 encrypting.
  EXPECT_EQ(slots_of(two.Schedule(), 4),
            (std::vector{slot(0, false), slot(1, true), slot(0, true), slot(1, false)}));
  Exposed<TCipher_3TDES> three;
  three.Init(key.data(), 24);
  // Decryption undoes the last stage first, so its half starts with K3 and ends with K1, each in
  // the opposite direction.
  EXPECT_EQ(slots_of(three.Schedule(), 6),
            (std::vector{slot(0, false), slot(1, true), slot(2, false), slot(2, true),
                         slot(1, false), slot(0, true)}));
}

TEST(DesCipher, DecryptBlockUndoesEncryptBlockInEveryClass) {
  for (TCipherClass cls : kFamily) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
      auto c = Keyed(cls, Pattern(static_cast<std::size_t>(cls->key_length), seed));
      const Bytes plain = Pattern(static_cast<std::size_t>(cls->block_length), seed + 50);
      Bytes block = EncryptBlock(*c, plain);
      // Without this check a cipher that changed nothing in either direction would pass the round
      // trip.
      EXPECT_NE(block, plain) << cls->class_name;
      c->DecryptBlock(block.data());
      ASSERT_EQ(block, plain) << cls->class_name << " " << seed;
    }
  }
}

TEST(DesCipher, TripleDesIsThreeKeyEdeOfOpenssl) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const Bytes key = Pattern(24, seed);
    auto c = Keyed(TCipher_3DES::Class(), key);
    Bytes expected = Pattern(8, seed + 7);
    // The cipher's result is taken before the oracle overwrites expected, which until then holds
    // the plain text.
    const Bytes got = EncryptBlock(*c, expected);
    OracleEde(key.data())(expected.data());
    ASSERT_EQ(ToHex(got), ToHex(expected)) << seed;
  }
}

// With all parts equal, the decrypting middle stage cancels the first one, and E(D(E(x))) is just
// E(x).
TEST(DesCipher, EqualKeyPartsReduceToSingleDes) {
  const Bytes part = Hex("0123456789ABCDEF");
  Bytes two = part, three = part;
  two.insert(two.end(), part.begin(), part.end());
  three.insert(three.end(), two.begin(), two.end());
  const Bytes plain = Hex("4E6F772069732074");
  auto single = Keyed(TCipher_1DES::Class(), part);
  const Bytes expected = EncryptBlock(*single, plain);
  // A fixed value ties the single DES result down, so the two comparisons below can't agree on a
  // common wrong answer.
  EXPECT_EQ(ToHex(expected), "3FA40E8A984D4815");
  EXPECT_EQ(EncryptBlock(*Keyed(TCipher_2DES::Class(), two), plain), expected);
  EXPECT_EQ(EncryptBlock(*Keyed(TCipher_3DES::Class(), three), plain), expected);
}

TEST(DesCipher, TwoKeyTripleDesIsEncryptDecryptEncrypt) {
  const Bytes key = Pattern(16, 3);
  Bytes key24 = key;
  // Appending the first eight bytes gives the oracle K1, K2, K1, the three-key form of two-key
  // triple DES.
  key24.insert(key24.end(), key.begin(), key.begin() + 8);
  Bytes expected = Pattern(8, 9);
  const Bytes got = EncryptBlock(*Keyed(TCipher_2DES::Class(), key), expected);
  OracleEde(key24.data())(expected.data());
  EXPECT_EQ(ToHex(got), ToHex(expected));
}

TEST(DesCipher, WideBlocksMatchTheComposedModel) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const Bytes key = Pattern(24, seed);
    Bytes block = Pattern(24, seed + 1);
    const Bytes got = EncryptBlock(*Keyed(TCipher_3TDES::Class(), key), block);
    Oracle3TDes(key.data())(block.data());
    ASSERT_EQ(ToHex(got), ToHex(block)) << seed;
  }
}

TEST(DesCipher, TwentyFourByteBlockKeepsItsLastThirdApart) {
  const Bytes key = Pattern(24, 21);
  auto c = Keyed(TCipher_3TDES::Class(), key);
  const Bytes plain = Pattern(24, 22);
  const Bytes cipher = EncryptBlock(*c, plain);
  // The last third is run through plain three-key DES by itself; equality shows that nothing from
  // the first 16 bytes enters it.
  Bytes c_alone(plain.begin() + 16, plain.end());
  OracleEde(key.data())(c_alone.data());
  EXPECT_EQ(ToHex(cipher.data() + 16, 8), ToHex(c_alone));
  for (int i = 0; i < 16; ++i) {
    Bytes changed = plain;
    changed[i] ^= 0x80;
    const Bytes out = EncryptBlock(*c, changed);
    EXPECT_EQ(ToHex(out.data() + 16, 8), ToHex(cipher.data() + 16, 8)) << i;
    // The exchanges spread the change over both A and B.
    EXPECT_NE(ToHex(out.data(), 8), ToHex(cipher.data(), 8)) << i;
    // A change in A alters all of A in the first stage, and the exchange then carries bytes 4 to 7
    // into B; a change in B reaches A through bytes 8 to 11.
    EXPECT_NE(ToHex(out.data() + 8, 8), ToHex(cipher.data() + 8, 8)) << i;
  }
}

TEST(DesCipher, SixteenByteBlocksExchangeBetweenStages) {
  for (TCipherClass cls : {TCipher_2DDES::Class(), TCipher_3DDES::Class()}) {
    auto c = Keyed(cls, Pattern(static_cast<std::size_t>(cls->key_length), 31));
    const Bytes plain = Pattern(16, 32);
    const Bytes cipher = EncryptBlock(*c, plain);
    // These are the first and last byte of each half, so a change is followed from either side of
    // the exchange.
    for (int i : {0, 7, 8, 15}) {
      Bytes changed = plain;
      changed[i] ^= 1;
      const Bytes out = EncryptBlock(*c, changed);
      EXPECT_NE(ToHex(out.data(), 8), ToHex(cipher.data(), 8)) << cls->class_name << i;
      EXPECT_NE(ToHex(out.data() + 8, 8), ToHex(cipher.data() + 8, 8)) << cls->class_name << i;
    }
  }
  // TCipher_2DDES against the model: K1, exchange, K2 decrypting, exchange, K1.
  const Bytes key = Pattern(16, 33);
  Bytes block = Pattern(16, 34);
  const Bytes got = EncryptBlock(*Keyed(TCipher_2DDES::Class(), key), block);
  OracleDes k1(key.data()), k2(key.data() + 8);
  auto exchange = [&] {
    for (int i = 0; i < 4; ++i) std::swap(block[4 + i], block[8 + i]);
  };
  // Each stage runs on both 8-byte halves before the exchange, because the exchange mixes bytes
  // from the two finished results.
  k1.Crypt(block.data(), true), k1.Crypt(block.data() + 8, true);
  exchange();
  k2.Crypt(block.data(), false), k2.Crypt(block.data() + 8, false);
  exchange();
  k1.Crypt(block.data(), true), k1.Crypt(block.data() + 8, true);
  EXPECT_EQ(ToHex(got), ToHex(block));
}

TEST(DesCipher, ShortKeysAreCompletedWithZerosAndLongKeysCut) {
  const Bytes key16 = Pattern(16, 41);
  Bytes key24 = key16;
  key24.resize(24, 0);
  Bytes key30 = key24;
  // Bytes 24 to 29 are set to 0x77, so reading past the 24-byte key would change the result.
  key30.resize(30, 0x77);
  const Bytes plain = Pattern(24, 42);
  const Bytes expected = EncryptBlock(*Keyed(TCipher_3TDES::Class(), key24), plain);
  EXPECT_EQ(EncryptBlock(*Keyed(TCipher_3TDES::Class(), key16), plain), expected);
  EXPECT_EQ(EncryptBlock(*Keyed(TCipher_3TDES::Class(), key30), plain), expected);
  // A negative size is an empty key; DESX takes at most 16 bytes whatever it is given.
  const Bytes zeros(24, 0), block(plain.begin(), plain.begin() + 8);
  for (TCipherClass cls : {TCipher_1DES::Class(), TCipher_DESX::Class()}) {
    auto negative = cls->Create();
    // Init gets a real pointer with size -3, and none of the key's bytes may be used: the result
    // must equal that of a key of zeros.
    negative->Init(key24.data(), -3);
    EXPECT_EQ(EncryptBlock(*negative, block), EncryptBlock(*Keyed(cls, zeros), block))
        << cls->class_name;
  }
  // The two keys share their first 16 bytes and differ in length alone, so equal results show that
  // the rest is cut off.
  EXPECT_EQ(EncryptBlock(*Keyed(TCipher_DESX::Class(), key30), block),
            EncryptBlock(*Keyed(TCipher_DESX::Class(), key16), block));
}

TEST(DesCipher, ParityBitsMakeNoDifference) {
  for (TCipherClass cls : kFamily) {
    // In TCipher_DESX these bits do count, so the class is left out here and tested separately
    // below.
    if (cls == TCipher_DESX::Class()) continue;
    const Bytes key = Pattern(static_cast<std::size_t>(cls->key_length), 51);
    Bytes flipped = key;
    for (std::size_t i = 0; i < flipped.size(); i += 2) flipped[i] ^= 1;
    const Bytes plain = Pattern(static_cast<std::size_t>(cls->block_length), 52);
    EXPECT_EQ(EncryptBlock(*Keyed(cls, key), plain), EncryptBlock(*Keyed(cls, flipped), plain))
        << cls->class_name;
  }
  // DESX feeds every bit of its DES key into the post-whitening key as well.
  const Bytes key = Pattern(16, 53);
  Bytes flipped = key;
  // This bit is a parity bit of the DES key and lies outside the pre-whitening bytes 8 to 15, so
  // any difference in the output comes from the post-whitening key.
  flipped[0] ^= 1;
  const Bytes plain = Pattern(8, 54);
  EXPECT_NE(EncryptBlock(*Keyed(TCipher_DESX::Class(), key), plain),
            EncryptBlock(*Keyed(TCipher_DESX::Class(), flipped), plain));
}

TEST(DesCipher, DesxWhitensAroundSingleDes) {
  const std::uint8_t* t = DesxWhiteningTable();
  EXPECT_EQ(std::set<std::uint8_t>(t, t + 256).size(), 256u);  // a permutation
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    const Bytes key = Pattern(16, seed);
    // The post-whitening key: 8 zero bytes taking in K, then W1.
    Bytes w2(8, 0);
    for (std::uint8_t x : key) {
      // Computed before the window moves, since it needs the two oldest bytes. The first step
      // gives t[0] ^ key[0]; after 16 steps the eight starting zeros and the first eight results
      // have been pushed out, and the last eight results remain.
      const std::uint8_t next = t[w2[0] ^ w2[1]] ^ x;
      w2.erase(w2.begin());
      w2.push_back(next);
    }
    Bytes expected = Pattern(8, seed + 9);
    const Bytes got = EncryptBlock(*Keyed(TCipher_DESX::Class(), key), expected);
    // The second half of the key is applied as it stands before DES, while the derived w2 is
    // applied after it.
    for (int i = 0; i < 8; ++i) expected[i] ^= key[8 + i];
    OracleSingle(key.data())(expected.data());
    for (int i = 0; i < 8; ++i) expected[i] ^= w2[i];
    ASSERT_EQ(ToHex(got), ToHex(expected)) << seed;
  }
}

// Known answers of whole texts in cmCBC through the manager, keyed with MD5 like the system.
TEST(DesCipher, CbcTextsMatchTheIndependentModel) {
  const std::string key_text = "cbc session key";
  Bytes digest = OracleMd5(key_text);
  struct Case {
    const char* algorithm;
    BlockFn e;
  } cases[] = {{"DES Single 8byte", OracleSingle(digest.data())}, {"DES Triple 8byte", [&] {
                                                                     // A copy is extended because the other case uses
                                                                     // digest unchanged. The returned function outlives
                                                                     // k, so OracleEde has to take in the key bytes while
                                                                     // k exists.
                                                                     Bytes k = digest;
                                                                     k.resize(24, 0);
                                                                     return OracleEde(k.data());
                                                                   }()}};
  for (const Case& c : cases) {
    THashManager hashes;
    hashes.SetAlgorithm("Message Digest 5");
    TCipherManager ciphers;
    ciphers.SetHashManager(&hashes);
    ciphers.SetAlgorithm(c.algorithm);
    ciphers.SetMode(cmCBC);
    ciphers.InitKey(key_text);
    // The start vector comes from the same keyed block function as the text, so it differs between
    // the two algorithms.
    const Bytes sv = OracleStartVector(c.e, 8);
    // Sizes 7, 8 and 9 surround the 8-byte block, 23 to 25 surround three blocks, and 5000 goes
    // past one 4096-byte piece.
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 23u, 24u, 25u, 100u, 5000u}) {
      const std::string text = PatternText(size, static_cast<std::uint32_t>(size) + 3);
      EXPECT_EQ(ciphers.EncryptText(text), OracleBase64(OracleTextEncrypt(c.e, 8, false, sv, text)))
          << c.algorithm << " " << size;
      // The model only covers encryption, so decryption is checked by a round trip, on a manager
      // that has just encrypted the same text.
      EXPECT_EQ(ciphers.DecryptText(ciphers.EncryptText(text)), text) << c.algorithm << size;
    }
  }
}

}  // namespace
}  // namespace ostrel
