/*
 * Checks a hash that adds up 32-bit words, a cipher with 128-byte blocks and two text formats,
 * 1704 and 1705, both directly and through the registries that find them by name or number.
 * Expected digests and cipher bytes are small enough to work out by hand, and one test states the
 * cipher's byte rule again as a model to compare with. The registries are shared by the whole
 * process, so the test that removes the algorithms has to register them again before it ends.
 */
#include "crypto/sample.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/cipher_oracle.h"
#include "crypto/cipher_registry.h"
#include "crypto/hash_registry.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// Each string goes in with a call of its own, because for this hash the borders between calls can
// change the result.
std::string SampleDigest(const std::vector<std::string>& pieces) {
  THash_Sample h;
  h.StartDigest();
  for (const auto& p : pieces) h.AddData(p.data(), static_cast<int>(p.size()));
  h.FinishDigest();
  return ToHex(h.DigestBytes(), 8);
}

TEST(SampleHash, SumsLittleEndianWords) {
  // The sum has 64 bits and is written low byte first. FFFFFFFF + 1 carries into the upper half,
  // which gives the 01 in the fifth byte. In the second case 04030201 + 05 is 04030206, and four
  // words of FFFFFFFF make 3FFFFFFFC.
  struct Case {
    std::vector<std::string> pieces;
    const char* digest;
  } cases[] = {
      {{std::string("\xFF\xFF\xFF\xFF\x01\x00\x00\x00", 8)}, "0000000001000000"},
      {{std::string("\x01\x02\x03\x04\x05", 5)}, "0602030400000000"},
      // A short last group of a call is not joined with the next call's bytes.
      {{std::string("\x01", 1), std::string("\x02", 1)}, "0300000000000000"},
      {{std::string("\x01\x02", 2)}, "0102000000000000"},
      {{}, "0000000000000000"},
      {{std::string(16, '\xFF')}, "FCFFFFFF03000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(SampleDigest(c.pieces), c.digest);
  THash_Sample h;
  h.StartDigest();
  // Compared without FinishDigest: the running sum already stands in the digest area when AddData
  // returns. Here it is 04030201 + 08070605 = 0C0A0806.
  h.AddData("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  EXPECT_EQ(std::memcmp(h.DigestBytes(), h.KnownAnswer(), 8), 0);
}

TEST(SampleHash, IsRegisteredAndHashesThroughTheManager) {
  EXPECT_EQ(HashClassByName("Sample Hash"), THash_Sample::Class());
  EXPECT_EQ(HashClassEntryText(THash_Sample::Class()), "Sample Hash=see Unit \"Sample\"");
  // The word 2 and the short group 3 add up to 5, printed low byte first in format 16.
  EXPECT_EQ(
      THash_Sample::Class()->DigestOfText(std::string("\x02\x00\x00\x00\x03", 5), nullptr, 16),
      "0500000000000000");
}

// Each call gives a new object, so a sender and a receiver have nothing in common but the key.
std::unique_ptr<TCipher> SampleCipher(const Bytes& key) {
  auto c = TCipher_Sample::Class()->Create();
  c->Init(key.data(), static_cast<int>(key.size()));
  c->SetMode(cmECB);
  return c;
}

TEST(SampleCipher, SecondObjectWithTheSameKeyDecrypts) {
  const Bytes key = Pattern(12, 1);
  auto sender = SampleCipher(key);
  auto receiver = SampleCipher(key);
  const Bytes plain = Pattern(128, 2);
  Bytes block = plain;
  sender->ProcessBuffer(block.data(), 128, ActEncrypt);
  EXPECT_NE(block, plain);
  // Kept because decrypting works in place and overwrites the block.
  const Bytes first = block;
  receiver->ProcessBuffer(block.data(), 128, ActDecrypt);
  EXPECT_EQ(block, plain);
  // Every pass starts from the state Init left.
  Bytes again = plain;
  sender->ProcessBuffer(again.data(), 128, ActEncrypt);
  EXPECT_EQ(again, first);
}

TEST(SampleCipher, ByteRuleAndKeyLayout) {
  // s, m and a from the key, least significant byte first.
  const std::uint32_t s0 = 0x00001200, m = 3, a = 1;
  Bytes key(12);
  for (int i = 0; i < 4; ++i) {
    key[i] = static_cast<std::uint8_t>(s0 >> (8 * i));
    key[4 + i] = static_cast<std::uint8_t>(m >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(a >> (8 * i));
  }
  const Bytes iv(128, 0);  // keeps Init from advancing the state
  TCipher_Sample c;
  c.Init(key.data(), 12, iv.data());
  Bytes block(128, 0x41);
  c.EncryptBlock(block.data());
  std::uint32_t s = s0;
  for (int i = 0; i < 128; ++i) {
    const std::uint8_t expected = 0x41 ^ static_cast<std::uint8_t>(s >> 8);
    ASSERT_EQ(block[i], expected) << i;
    // The coded byte feeds the next state, so each byte depends on those before it. The arithmetic
    // wraps at 32 bits.
    s = (expected + s) * m + a;
  }
}

TEST(SampleCipher, RoundTripsInTheChainingModes) {
  for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB}) {
    auto c = TCipher_Sample::Class()->Create();
    c->InitKey("sample key");
    c->SetMode(mode);
    // Covers no data, less than one block, exactly one, one byte more, and 300 bytes, which are
    // two blocks and 44 bytes.
    for (int size : {0, 1, 127, 128, 129, 300}) {
      const std::string text = PatternText(static_cast<std::size_t>(size), 3);
      const std::string sealed = c->ProcessText(text, ActEncrypt, -1);
      EXPECT_EQ(c->ProcessText(sealed, ActDecrypt, -1), text) << mode << " " << size;
    }
  }
}

TEST(SampleFormats, HexView) {
  EXPECT_EQ(BinaryToFormat(std::string("A\0B", 3), 1705), "410042,{A.B}");
  EXPECT_EQ(FormatToBinary("410042,{A.B}", 1705), std::string("A\0B", 3));
  EXPECT_EQ(FormatToBinary("4142", 1705), "AB");
  // The right-hand part shows a dot for the first five bytes here, but 02 passes unchanged; the
  // digits on the left are what is read back.
  EXPECT_EQ(BinaryToFormat(std::string("\x01\x08\x09\x0A\x0D\x02 ", 7), 1705),
            "0108090A0D0220,{.....\x02 }");
  EXPECT_THROW(FormatToBinary("4G,{}", 1705), EStringFormat);
  EXPECT_EQ(FindStringFormat(1705)->DisplayName(), "HEX-View, see Sample");
}

TEST(SampleFormats, SampleListsEveryOtherFormat) {
  const std::string listing = BinaryToFormat("ab", 1704);
  TStringFormatList formats;
  GetStringFormats(&formats);
  std::string expected;
  for (const auto& line : formats) {
    // The listing leaves itself out, since a listing that contained itself would have no end.
    if (line.object->FormatNumber() == 1704) continue;
    expected += line.text + ":\r\n\" " + line.object->BinaryToText("ab", 2) + " \"\r\n\r\n";
  }
  EXPECT_EQ(listing, expected);
  EXPECT_NE(listing.find("Hexadecimal:\r\n\" 6162 \"\r\n\r\n"), std::string::npos);
  EXPECT_NE(listing.find("HEX-View, see Sample:\r\n\" 6162,{ab} \"\r\n\r\n"), std::string::npos);
  EXPECT_EQ(listing.find("Sample see Sample"), std::string::npos);
  // The listing cannot be read back: any text gives an empty result and no error.
  EXPECT_EQ(FormatToBinary("anything at all", 1704), "");
}

TEST(SampleFormats, RegisteredAfterTheBuiltInFormats) {
  TStringFormatList formats;
  GetStringFormats(&formats);
  std::vector<int> numbers;
  for (const auto& line : formats) numbers.push_back(line.object->FormatNumber());
  // The complete list is compared, so a change of order or an additional format fails here.
  EXPECT_EQ(numbers, (std::vector<int>{1, 16, 1016, 4196, 21845, 22616, 1704, 1705}));
}

TEST(SampleAlgorithms, RemovedAtShutdownExceptTheFormats) {
  RemoveSampleAlgorithms();
  EXPECT_EQ(HashClassByName("Sample Hash"), nullptr);
  EXPECT_EQ(CipherClassByName("Sample Cipher"), nullptr);
  EXPECT_NE(FindStringFormat(1704), nullptr);
  // Later tests in the same process look these classes up again.
  RegisterSampleAlgorithms();
  EXPECT_EQ(CipherClassByName("Sample Cipher"), TCipher_Sample::Class());
  EXPECT_EQ(GetCipherClasses().back().cipher_class, TCipher_Sample::Class());
}

}  // namespace
}  // namespace ostrel
