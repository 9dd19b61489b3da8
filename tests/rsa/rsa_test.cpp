/*
 * Checks TRSA against numbers and texts worked out independently with GMP and OpenSSL. The text
 * coding tests need no key. The RsaKey fixture makes one key pair for its whole suite and gives
 * each test a fresh TRSA loaded with it, together with a list of the status events that the test
 * causes. The RsaComponent tests build their own object to show the state before any assignment
 * and a larger key size. Throughout, the key size is assigned before the keys, because the parts
 * of a key text are measured against it.
 */
#include "rsa/rsa.h"

#include <gtest/gtest.h>

#include <random>
#include <typeindex>
#include <typeinfo>

#include "rsa_oracle.h"

namespace ostrel {
namespace {

using test::Mpz;
using test::OracleDecode;
using test::OracleEncode;

// Forces about a quarter of the bytes to zero, so zeros at the start, inside and at the end of a
// text are common; code that stops at a zero byte or drops high zeros of a number would then fail.
std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
  return s;
}

// Bits are taken from the top in sixes, and a short last group is filled with zero bits without
// any '=' sign. FF gives 111111 and 110000, that is 63 and 48, the characters z and k.
TEST(RsaText, EncodingExamples) {
  struct {
    std::string bytes, text;
  } cases[] = {
      {std::string("\x00\x00\x01", 3), "+++-"},
      {"\xFF", "zk"},
      {"\xFF\xFF", "zzw"},
      {"", ""},
      {std::string("\x00", 1), "++"},
      {"\xFF\xFF\xFF", "zzzz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TRSA::EncodeRsaText(c.bytes), c.text);
    EXPECT_EQ(TRSA::DecodeRsaText(c.text), c.bytes) << c.text;
  }
}

TEST(RsaText, AgreesWithBase64InTheOtherAlphabet) {
  std::mt19937 rng(3);
  for (size_t n = 0; n < 300; ++n) {
    std::string bytes = RandomBytes(rng, n);
    std::string text = TRSA::EncodeRsaText(bytes);
    ASSERT_EQ(text, OracleEncode(bytes)) << n;
    // This is 4n/3 rounded up, the length without padding signs: 1 byte gives 2 characters, 2 give
    // 3, and 3 give 4.
    ASSERT_EQ(text.size(), (4 * n + 2) / 3);
    ASSERT_EQ(TRSA::DecodeRsaText(text), bytes) << n;
  }
}

TEST(RsaText, DecodingRules) {
  // A last single character gives nothing; leftover low bits are ignored.
  EXPECT_EQ(TRSA::DecodeRsaText("+++-z"), std::string("\x00\x00\x01", 3));
  // Two characters carry 12 bits: eight form FF and the last four are dropped, even though they
  // are ones here where the encoder would write zeros ("zk").
  EXPECT_EQ(TRSA::DecodeRsaText("zz"), "\xFF");
  EXPECT_EQ(TRSA::DecodeRsaText("zzz"), "\xFF\xFF");
  EXPECT_EQ(TRSA::DecodeRsaText("z"), "");
  // A character outside the alphabet is refused wherever it stands, also after a complete group,
  // and this includes the '=' and '/' of standard Base64. The explicit length 4 keeps the zero
  // byte in its string, which would otherwise end after "ab".
  for (const std::string& bad : std::vector<std::string>{"ab=c", "=", "ab cd", "abc/", std::string("ab\0c", 4), "ab\xE1", "+++-:"}) {
    try {
      TRSA::DecodeRsaText(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Error converting from Base64 - invalid character");
    }
  }
}

// The key pair is shared by the tests of the suite, since finding primes is slow, so tests must
// treat it as read-only. rsa_ and statuses_ belong to one test alone, because GoogleTest
// constructs a new fixture object for each.
class RsaKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixed seed gives the same key on every run with the same GMP, so a failure can be
    // repeated.
    key_ = new test::OracleKey;
    test::MakeOracleKey(*key_, 12345);
  }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    // The lambda holds a pointer to the fixture, which is valid as long as rsa_ is, since rsa_ is
    // its member.
    rsa_.SetOnStatusUpdate([this](TRSA& sender) {
      EXPECT_EQ(&sender, &rsa_);
      statuses_.push_back(sender.Status());
    });
    // The size must come first: while KeyWords is still 0, a key with a non-empty first part is
    // refused as too long.
    rsa_.SetKeyBits(kb0512);
    rsa_.SetPublicKey(key_->public_text);
    rsa_.SetPrivateKey(key_->private_text);
    // Setting the size and the keys has fired events of its own; dropping them lets a test compare
    // statuses_ with just what it caused.
    statuses_.clear();
  }

  // The cipher blocks of an encryption, as numbers.
  static std::vector<std::string> CipherBlocks(const std::string& cipher) {
    std::string bytes = OracleDecode(cipher);
    std::vector<std::string> blocks;
    for (size_t at = 0; at + 64 <= bytes.size(); at += 64) blocks.push_back(bytes.substr(at, 64));
    // A remainder marks the test as failed, but the whole blocks are still returned for
    // comparison.
    EXPECT_EQ(bytes.size() % 64, 0u);
    return blocks;
  }

  static test::OracleKey* key_;
  TRSA rsa_;
  std::vector<std::string> statuses_;
};

test::OracleKey* RsaKey::key_ = nullptr;

// The exponent's 4 bytes take 6 characters and 64 bytes take 86, so the public text has 6 + 1 + 86
// = 93 characters and the private text 86 + 1 + 86 = 173.
TEST_F(RsaKey, KeyTextsHaveTheSystemsLengths) {
  EXPECT_EQ(key_->public_text.size(), 93u);
  EXPECT_EQ(key_->private_text.size(), 173u);
  EXPECT_TRUE(rsa_.PublicKeyLoaded());
  EXPECT_TRUE(rsa_.PrivateKeyLoaded());
  EXPECT_EQ(rsa_.PublicKey(), key_->public_text);
  EXPECT_EQ(rsa_.PrivateKey(), key_->private_text);
  // The comparison spans all kNumberDigits digits, so leftovers above the key's own words would
  // fail it too.
  EXPECT_EQ(Mpz(rsa_.Modulus(), TRSA::kNumberDigits), key_->n);
  EXPECT_EQ(Mpz(rsa_.PublicExponent(), TRSA::kNumberDigits), key_->e);
}

// Each block is M^e mod n for M read from the padded text's bytes, first byte least significant.
TEST_F(RsaKey, PublicEncryptMatchesGmp) {
  std::mt19937 rng(5);
  // The pad is 63 - length % 63, hence 1 to 63 and never 0: a text of 63 bytes gets a whole extra
  // block of padding. For 300 bytes the remainder is 48 and the pad 15, which makes 315 bytes or 5
  // blocks.
  struct {
    size_t length, pad, blocks;
  } cases[] = {{0, 63, 1}, {1, 62, 1}, {62, 1, 1}, {63, 63, 2}, {64, 62, 2},
               {125, 1, 2}, {126, 63, 3}, {300, 15, 5}};
  for (const auto& c : cases) {
    std::string text = RandomBytes(rng, c.length);
    std::string cipher = rsa_.PublicEncrypt(text);
    // The blocks are encoded as one run of bytes: two blocks give 128 bytes and 171 characters,
    // where encoding them separately would give 172.
    EXPECT_EQ(cipher.size(), (4 * 64 * c.blocks + 2) / 3) << c.length;
    std::string padded = text + std::string(c.pad, static_cast<char>(c.pad));
    std::vector<std::string> blocks = CipherBlocks(cipher);
    ASSERT_EQ(blocks.size(), c.blocks) << c.length;
    for (size_t k = 0; k < blocks.size(); ++k) {
      Mpz m, want, got;
      // A plain block is one byte shorter than the modulus, so m is below 2^504 and always less
      // than n; that is what makes it recoverable.
      test::BlockNumber(m, padded.substr(63 * k, 63));
      mpz_powm(want, m, key_->e, key_->n);
      test::BlockNumber(got, blocks[k]);
      EXPECT_EQ(got, want) << "length " << c.length << " block " << k;
    }
  }
  EXPECT_TRUE(statuses_.empty()) << "a successful operation fires no event";
}

// The test builds plain blocks, encrypts them with GMP, and checks what PrivateDecrypt keeps.
TEST_F(RsaKey, PrivateDecryptMatchesGmp) {
  std::mt19937 rng(9);
  // The bytes kept are 63 * blocks - last, but not less than zero. The count may reach back over a
  // block border: 100 of 126 bytes leaves 26. A count of 0 removes nothing, and one larger than
  // the whole text leaves it empty.
  struct {
    unsigned char last;  // the pad count the last block says
    size_t blocks;
    size_t kept;
  } cases[] = {{1, 1, 62}, {63, 1, 0}, {0, 1, 63}, {62, 1, 1}, {64, 1, 0}, {255, 1, 0},
               {63, 2, 63}, {126, 2, 0}, {127, 2, 0}, {100, 2, 26}};
  for (const auto& c : cases) {
    std::string plain = RandomBytes(rng, 63 * c.blocks);
    // The bytes before the last one stay random, so these cases also show that the pad bytes are
    // not compared with the count.
    plain.back() = static_cast<char>(c.last);
    std::string cipher_bytes;
    for (size_t k = 0; k < c.blocks; ++k) {
      Mpz m, y;
      test::BlockNumber(m, plain.substr(63 * k, 63));
      mpz_powm(y, m, key_->e, key_->n);
      // The fixed width of 64 keeps high zero bytes of y; without it a small y would shift the
      // blocks after it.
      cipher_bytes += test::BlockBytes(y, 64);
    }
    std::string got = rsa_.PrivateDecrypt(OracleEncode(cipher_bytes));
    EXPECT_EQ(got, plain.substr(0, c.kept)) << int(c.last) << " " << c.blocks;
  }
  // Bytes after the last whole block are ignored.
  std::string text = RandomBytes(rng, 40);
  std::string cipher = rsa_.PublicEncrypt(text);
  // One block is 86 characters. Four more bring the decoded length to 67 bytes and a single one to
  // 65, so neither adds a whole block.
  EXPECT_EQ(rsa_.PrivateDecrypt(cipher + "zzzz"), text);
  EXPECT_EQ(rsa_.PrivateDecrypt(cipher + "z"), text);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(RsaKey, EveryTextRoundTrips) {
  std::mt19937 rng(11);
  // The range passes the block borders at 63, 126 and 189, where the padding grows from one byte
  // to a full block.
  for (size_t n = 0; n <= 200; ++n) {
    std::string text = RandomBytes(rng, n);
    ASSERT_EQ(rsa_.PrivateDecrypt(rsa_.PublicEncrypt(text)), text) << n;
  }
  // The first block is the number zero, and so is its cipher block; both must still be written at
  // full width.
  std::string zeros(63, '\0');
  EXPECT_EQ(rsa_.PrivateDecrypt(rsa_.PublicEncrypt(zeros)), zeros);
  EXPECT_EQ(rsa_.PublicEncrypt("abc"), rsa_.PublicEncrypt("abc")) << "deterministic";
}

TEST_F(RsaKey, AWrongKeyGivesBytesWithoutError) {
  test::OracleKey other;
  test::MakeOracleKey(other, 999);
  std::string cipher = rsa_.PublicEncrypt("session key");
  TRSA wrong;
  wrong.SetKeyBits(kb0512);
  wrong.SetPublicKey(other.public_text);
  wrong.SetPrivateKey(other.private_text);
  // Decryption has no check that the key fits, so an exception here would fail the test. Just
  // inequality is tested, since the length of the result depends on whatever its last byte turns
  // out to be.
  EXPECT_NE(wrong.PrivateDecrypt(cipher), "session key");
}

enum class Action { kPublic, kPrivate, kSignature, kEncrypt, kDecrypt };

// One row of the failure table: the call to make, the state to make it in, and what must be seen
// afterwards. The expected status and message are separate because they can differ for the same
// failure.
struct FailureCase {
  const char* name;
  Action action;
  std::string input;
  // When false, the object has a key size but neither key.
  bool keys_loaded;
  const char* status;
  // Holds the exact class, as a catch clause alone would also accept derived ones.
  std::type_index kind;
  const char* message;
};

TEST_F(RsaKey, EveryFailureSetsStatusFiresOnceAndRaises) {
  const std::string modulus = key_->public_text.substr(7);  // 86 characters, 64 bytes
  // 84 is a multiple of 4, so this part decodes without leftovers and fails on its length alone.
  const std::string short_part = modulus.substr(0, 84);     // 63 bytes
  const std::string long_part = modulus + "++++";           // 67 bytes
  const std::string d_part = key_->private_text.substr(87);
  const std::type_index convert = typeid(EConvertError), invalid = typeid(EInvalidKey),
                        no_key = typeid(ENoKeyLoaded);
  // "++2++E" is 00 01 00 01, the exponent 65537. That first part may be shorter than the key,
  // while a modulus must have its exact length. The text is split at the first colon, so a second
  // colon counts as a bad character of the second part. The private text starts with the modulus,
  // which is why errors in its first part are reported as errors of the public key. An empty
  // cipher is refused for its length, just like one shorter than a block.
  const FailureCase cases[] = {
      {"encrypt without key", Action::kEncrypt, "x", false, "Public key not loaded", no_key, "Public key not loaded"},
      {"decrypt without key", Action::kDecrypt, modulus, false, "Private key not loaded", no_key, "Private key not loaded"},
      {"decrypt bad character", Action::kDecrypt, modulus + "=", true, "String not valid", convert, "String not valid"},
      {"decrypt 63 bytes", Action::kDecrypt, short_part, true, "String not valid", convert, "String has incorrect length"},
      {"decrypt empty", Action::kDecrypt, "", true, "String not valid", convert, "String has incorrect length"},
      {"public no colon", Action::kPublic, "++2++E" + modulus, true, "Public key not valid", invalid, "Public key not valid"},
      {"public bad first", Action::kPublic, "++2+=E:" + modulus, true, "Public key not valid", convert, "Public key not valid"},
      {"public long first", Action::kPublic, long_part + ":" + modulus, true, "Public key has incorrect length", invalid, "Public key has incorrect length"},
      {"public bad second", Action::kPublic, "++2++E:" + modulus + ":", true, "Public key not valid", convert, "Public key not valid"},
      {"public short second", Action::kPublic, "++2++E:" + short_part, true, "Public key has incorrect length", invalid, "Public key has incorrect length"},
      {"public long second", Action::kPublic, "++2++E:" + long_part, true, "Public key has incorrect length", invalid, "Public key has incorrect length"},
      {"private no colon", Action::kPrivate, modulus + d_part, true, "Public key not valid", invalid, "Public key not valid"},
      {"private bad first", Action::kPrivate, "a.b:" + d_part, true, "Public key not valid", convert, "Public key not valid"},
      {"private long first", Action::kPrivate, long_part + ":" + d_part, true, "Public key has incorrect length", invalid, "Public key has incorrect length"},
      {"private bad second", Action::kPrivate, modulus + ":" + d_part + "!", true, "Private key not valid", convert, "Private key not valid"},
      {"private short second", Action::kPrivate, modulus + ":" + short_part, true, "Private key has incorrect length", invalid, "Private key has incorrect length"},
      {"signature bad", Action::kSignature, "ab=", true, "Signature not valid", convert, "Signature not valid"},
      {"signature short", Action::kSignature, short_part, true, "Signature has incorrect length", convert, "Signature has incorrect length"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRSA rsa;
    std::vector<std::string> seen;
    // The size and the valid keys are set before the event is attached, so seen starts empty and
    // records the failing call alone.
    rsa.SetKeyBits(kb0512);
    if (c.keys_loaded) {
      rsa.SetPublicKey(key_->public_text);
      rsa.SetPrivateKey(key_->private_text);
      // Any 64 bytes serve as a signature at this key size, so the modulus text is reused.
      rsa.SetSignature(modulus);
    }
    // The event sees the new status: it fires after the status is set, before the raise.
    rsa.SetOnStatusUpdate([&seen](TRSA& sender) { seen.push_back(sender.Status()); });
    bool raised = false;
    try {
      switch (c.action) {
        case Action::kPublic: rsa.SetPublicKey(c.input); break;
        case Action::kPrivate: rsa.SetPrivateKey(c.input); break;
        case Action::kSignature: rsa.SetSignature(c.input); break;
        case Action::kEncrypt: rsa.PublicEncrypt(c.input); break;
        case Action::kDecrypt: rsa.PrivateDecrypt(c.input); break;
      }
    } catch (const Exception& e) {
      raised = true;
      // typeid on the caught reference gives the class that was actually thrown, not the base
      // Exception.
      EXPECT_EQ(std::type_index(typeid(e)), c.kind);
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(rsa.Status(), c.status);
    // Comparing with a one-element list checks the text and that the event fired exactly once.
    EXPECT_EQ(seen, std::vector<std::string>{c.status});
    // A failed assignment keeps the text and leaves that key unloaded.
    if (c.keys_loaded) {
      switch (c.action) {
        case Action::kPublic:
          EXPECT_EQ(rsa.PublicKey(), key_->public_text);
          EXPECT_FALSE(rsa.PublicKeyLoaded());
          EXPECT_TRUE(rsa.PrivateKeyLoaded());
          break;
        case Action::kPrivate:
          EXPECT_EQ(rsa.PrivateKey(), key_->private_text);
          EXPECT_FALSE(rsa.PrivateKeyLoaded());
          EXPECT_TRUE(rsa.PublicKeyLoaded());
          break;
        case Action::kSignature:
          EXPECT_EQ(rsa.Signature(), modulus);
          EXPECT_FALSE(rsa.SignatureLoaded());
          break;
        default:
          break;
      }
    }
  }
}

TEST_F(RsaKey, AssignmentsClearWhatTheySay) {
  // A failed public key leaves the modulus cleared, and a failed second part the exponent.
  EXPECT_THROW(rsa_.SetPublicKey("++2++E:" + key_->public_text.substr(7, 84)), EInvalidKey);
  EXPECT_EQ(Mpz(rsa_.Modulus(), TRSA::kNumberDigits), Mpz(0));
  EXPECT_EQ(Mpz(rsa_.PublicExponent(), TRSA::kNumberDigits), key_->e);
  // An undecodable second part goes further than one of the wrong length: above, the exponent was
  // kept as 65537, while here it ends up zero.
  EXPECT_THROW(rsa_.SetPublicKey("++2++E:ab=c"), EConvertError);
  EXPECT_EQ(Mpz(rsa_.PublicExponent(), TRSA::kNumberDigits), Mpz(0));
  // The two loaded flags are independent, so failed public assignments do not unset the private
  // one.
  EXPECT_TRUE(rsa_.PrivateKeyLoaded());

  // The private key's second part failing to decode leaves its modulus in place.
  rsa_.SetPublicKey(key_->public_text);
  // The added sign belongs to the second part, so the modulus part before the colon is still read.
  // Both texts carry the same n, and finding it afterwards shows that the failure did not clear
  // it.
  EXPECT_THROW(rsa_.SetPrivateKey(key_->private_text + "="), EConvertError);
  EXPECT_EQ(Mpz(rsa_.Modulus(), TRSA::kNumberDigits), key_->n);
  EXPECT_TRUE(rsa_.PublicKeyLoaded());
}

TEST_F(RsaKey, KeyNumbersReadWordsMostSignificantByteFirst) {
  // The exponent part decodes to 01 02 03 04 05.
  std::string exponent = OracleEncode(std::string("\x01\x02\x03\x04\x05", 5));
  // Position 6 is the colon, so just the exponent part is replaced.
  rsa_.SetPublicKey(exponent + key_->public_text.substr(6));
  // The first word of the text is the least significant digit, although the bytes within a word
  // run from the most significant down.
  EXPECT_EQ(rsa_.PublicExponent()[0], 0x01020304u);
  // An incomplete last word is read as a short number: the single byte 05 gives 5, not 0x05000000.
  EXPECT_EQ(rsa_.PublicExponent()[1], 5u);
  EXPECT_EQ(rsa_.PublicExponent()[2], 0u);
  EXPECT_EQ(statuses_, std::vector<std::string>{"Public key loaded OK"});
}

TEST_F(RsaKey, SignatureIsStoredInBlockOrderWithoutStatus) {
  std::string bytes(64, '\0');
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<char>(i + 1);
  // A known text is put in first so that a status written by SetSignature would show.
  rsa_.SetStatus("unchanged");
  rsa_.SetSignature(OracleEncode(bytes));
  EXPECT_TRUE(rsa_.SignatureLoaded());
  // The byte order is the reverse of that in key numbers: bytes 01 02 03 04 give 0x04030201, and
  // digit 15 holds bytes 3D to 40 in the same way.
  EXPECT_EQ(rsa_.SignatureValue()[0], 0x04030201u);
  EXPECT_EQ(rsa_.SignatureValue()[15], 0x403F3E3Du);
  EXPECT_EQ(rsa_.Status(), "unchanged");
  EXPECT_TRUE(statuses_.empty()) << "neither the signature nor a direct status write fires";
}

TEST_F(RsaKey, KeyBitsSetsSizeAndStatusAndKeepsKeys) {
  // The word count is the number of bits divided by 32.
  struct {
    TKeyBits bits;
    int words;
    const char* status;
  } cases[] = {{kb1024, 32, "TRSA using 1024 bit key"},
               {kb2048, 64, "TRSA using 2048 bit key"},
               {kb0512, 16, "TRSA using 512 bit key"}};
  for (const auto& c : cases) {
    statuses_.clear();
    rsa_.SetKeyBits(c.bits);
    EXPECT_EQ(rsa_.KeyBits(), c.bits);
    EXPECT_EQ(rsa_.KeyWords(), c.words);
    EXPECT_EQ(statuses_, std::vector<std::string>{c.status});
    // The flags survive a change of size, so a loaded flag does not tell which size the key was
    // read with.
    EXPECT_TRUE(rsa_.PublicKeyLoaded());
    EXPECT_TRUE(rsa_.PrivateKeyLoaded());
  }
  rsa_.SetSymKeyLength(sk192);
  EXPECT_EQ(rsa_.SymKeyLength(), sk192);
}

TEST(RsaComponent, ANewComponentHasNoKeyAndNoSize) {
  test::OracleKey key;
  test::MakeOracleKey(key, 77);
  TRSA rsa;
  int events = 0;
  rsa.SetOnStatusUpdate([&events](TRSA&) { ++events; });
  EXPECT_EQ(rsa.KeyBits(), kb0512);
  // KeyBits already reads as 512 bits, but the word count is set by SetKeyBits alone, so the call
  // is needed even for that size.
  EXPECT_EQ(rsa.KeyWords(), 0);
  EXPECT_FALSE(rsa.PublicKeyLoaded() || rsa.PrivateKeyLoaded() || rsa.SignatureLoaded());
  // Until KeyBits is assigned every key with a non-empty first part is too long.
  try {
    rsa.SetPublicKey(key.public_text);
    ADD_FAILURE();
  } catch (const EInvalidKey& e) {
    EXPECT_STREQ(e.what(), "Public key has incorrect length");
  }
  EXPECT_EQ(events, 1);
  // A key of empty parts loads, but no operation runs without a key size.
  rsa.SetPublicKey(":");
  rsa.SetPrivateKey(":");
  EXPECT_TRUE(rsa.PublicKeyLoaded() && rsa.PrivateKeyLoaded());
  EXPECT_THROW(rsa.PublicEncrypt("x"), ENoKeyLoaded);
  EXPECT_THROW(rsa.PrivateDecrypt("++++"), ENoKeyLoaded);
  // In the right order it works.
  rsa.SetKeyBits(kb0512);
  rsa.SetPublicKey(key.public_text);
  rsa.SetPrivateKey(key.private_text);
  EXPECT_EQ(rsa.Status(), "Private key loaded OK");
  EXPECT_EQ(rsa.PrivateDecrypt(rsa.PublicEncrypt("")), "");
  // Even an empty text becomes one block of 63 pad bytes, and its 64 cipher bytes take 86
  // characters.
  EXPECT_EQ(rsa.PublicEncrypt("").size(), 86u);
}

TEST(RsaComponent, LargerKeySizesUseTheirBlockSizes) {
  // A 1024-bit modulus: 128-byte cipher blocks, 127-byte plain blocks.
  test::OracleKey key;
  test::MakeOracleKey(key, 4);
  Mpz n2, d2;
  mpz_mul(n2, key.n, key.n);  // not an RSA modulus, but a 1024-bit one to encrypt under
  TRSA rsa;
  rsa.SetKeyBits(kb1024);
  // The modulus is written as 32 words, the 128 bytes that the new size demands, while the
  // exponent stays at one word.
  rsa.SetPublicKey(OracleEncode(test::KeyNumberBytes(key.e, 1)) + ":" +
                   OracleEncode(test::KeyNumberBytes(n2, 32)));
  // 127 bytes fill a plain block exactly, so a second block of padding follows and the cipher has
  // 256 bytes.
  std::string cipher = rsa.PublicEncrypt(std::string(127, 'a'));
  std::string bytes = OracleDecode(cipher);
  ASSERT_EQ(bytes.size(), 256u);
  Mpz m, want, got;
  test::BlockNumber(m, std::string(127, 'a'));
  mpz_powm(want, m, key.e, n2);
  // Comparing the first block is enough to prove the block width, as a wrong split would change m.
  test::BlockNumber(got, bytes.substr(0, 128));
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostrel
