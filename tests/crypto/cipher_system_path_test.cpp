// The path every sealed message takes: MD5 of the session key text keys TCipher_3TDES, cmCTS
// from the encrypted all-FF start vector, 4096-byte pieces, MIME Base 64 text. The expected
// bytes are built independently from OpenSSL's single DES and MD5.
#include <gtest/gtest.h>

#include <memory>

#include "crypto/cipher_manager.h"
#include "crypto/cipher_oracle.h"
#include "crypto/des_cipher.h"
#include "crypto/hash_md4.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// SystemPath takes this key text by default, so two default instances hold equal keys and can open
// each other's texts.
const std::string kSessionKey = "3F8A1C07D2B94E65";

// A manager set up exactly as the transport does it.
struct SystemPath {
  // Declared before ciphers on purpose: ciphers is given the address of hashes, and members are
  // destroyed in reverse order, so the hash manager outlives its user.
  THashManager hashes;
  TCipherManager ciphers;
  explicit SystemPath(const std::string& key_text = kSessionKey) {
    hashes.SetAlgorithm("Message Digest 5");
    ciphers.SetHashManager(&hashes);
    ciphers.SetAlgorithm("DES Triple 24byte");
    // InitKey comes last because a change to another cipher class after it discards the key.
    ciphers.InitKey(key_text);
  }
};

// Models EncryptText without the manager. The 24 and the true passed to OracleTextEncrypt pick the
// block size and cmCTS; the CBC model elsewhere passes 8 and false. The same block function makes
// both the start vector and the text.
std::string OracleSeal(const std::string& key_text, const std::string& text) {
  Bytes key = OracleMd5(key_text);
  key.resize(24, 0);  // K3 is the all-zero DES key
  const BlockFn e = Oracle3TDes(key.data());
  return OracleBase64(OracleTextEncrypt(e, 24, true, OracleStartVector(e, 24), text));
}

TEST(CipherSystemPath, EncryptTextMatchesTheIndependentModel) {
  SystemPath path;
  // The sizes cover empty text, less than one 24-byte block, both sides of a block border, and
  // 5000, which needs a second piece after the first 4096 bytes.
  for (std::size_t size : {0u, 1u, 23u, 24u, 25u, 100u, 5000u}) {
    const std::string text = PatternText(size, static_cast<std::uint32_t>(size) + 11);
    EXPECT_EQ(path.ciphers.EncryptText(text), OracleSeal(kSessionKey, text)) << size;
  }
}

TEST(CipherSystemPath, KeyTextsOfEveryShape) {
  // The last key starts with a zero byte, so its length 3 is given explicitly; built from the bare
  // literal it would be an empty string.
  for (const std::string& key :
       {std::string(), std::string("a"), std::string(200, 'k'), std::string("\x00\xFF\x9A", 3)}) {
    SystemPath path(key);
    const std::string text = PatternText(77, 5);
    EXPECT_EQ(path.ciphers.EncryptText(text), OracleSeal(key, text)) << key.size();
  }
}

TEST(CipherSystemPath, RoundTripsForEveryLength) {
  SystemPath path;
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 100; ++n) sizes.push_back(n);
  // These sizes straddle the 4096-byte piece border, and 8217 gives two full pieces plus 25 bytes,
  // one more than a cipher block.
  sizes.insert(sizes.end(), {4095u, 4096u, 4097u, 5000u, 8192u + 25u});
  for (std::size_t size : sizes) {
    const std::string text = PatternText(size, static_cast<std::uint32_t>(size));
    const std::string sealed = path.ciphers.EncryptText(text);
    // Cipher text is as long as the plain text, and Base 64 turns each started group of three
    // bytes into four characters: 25 bytes give 4 * (27 / 3) = 36, and 0 bytes give 0.
    EXPECT_EQ(sealed.size(), 4 * ((size + 2) / 3)) << size;
    EXPECT_EQ(path.ciphers.DecryptText(sealed), text) << size;
  }
}

TEST(CipherSystemPath, EqualTextsGiveEqualResults) {
  SystemPath first, second;
  const std::string text = "Zůstatek na účtu: 1200 Kč";
  const std::string sealed = first.ciphers.EncryptText(text);
  // Sealing again with the same object must not continue the chain of the first call, or equal
  // texts would differ.
  EXPECT_EQ(first.ciphers.EncryptText(text), sealed);
  EXPECT_EQ(second.ciphers.EncryptText(text), sealed);
  EXPECT_EQ(second.ciphers.DecryptText(sealed), text);
  SystemPath other("another session key");
  EXPECT_NE(other.ciphers.EncryptText(text), sealed);
}

TEST(CipherSystemPath, LengthsOfTheResult) {
  SystemPath path;
  EXPECT_EQ(path.ciphers.EncryptText("x").size(), 4u);  // one cipher byte
  // 24 bytes fill one block and 25 run one byte over it; neither result grows, since cmCTS adds no
  // padding.
  EXPECT_EQ(FormatToBinary(path.ciphers.EncryptText(std::string(24, 'a')), -1).size(), 24u);
  EXPECT_EQ(FormatToBinary(path.ciphers.EncryptText(std::string(25, 'a')), -1).size(), 25u);
}

// Two pieces each end in a tail, so the result differs from one call over all 5000 bytes.
TEST(CipherSystemPath, PiecesEachEndInATail) {
  SystemPath path;
  const std::string text = PatternText(5000, 99);
  const std::string by_pass = FormatToBinary(path.ciphers.EncryptText(text), -1);
  std::string by_one_call = text;
  TCipher& c = path.ciphers.CipherInstance();
  // The manager's own keyed cipher is used here, so key and mode are equal and only the division
  // into pieces differs. The call relies on EncryptText having left the chain at its start.
  c.EncryptBuffer(by_one_call.data(), by_one_call.data(), 5000);
  c.ResetChain();
  // A 4096-byte piece holds 170 whole blocks of 24, which is 4080 bytes, and a 16-byte tail. Up to
  // 4080 both ways do the same work; from there the single call goes on with whole blocks.
  EXPECT_EQ(by_pass.substr(0, 4080), by_one_call.substr(0, 4080));
  EXPECT_NE(by_pass.substr(4080), by_one_call.substr(4080));
}

TEST(CipherSystemPath, UnkeyedManagerFailsWithTheClassName) {
  THashManager hashes;
  hashes.SetAlgorithm("Message Digest 5");
  TCipherManager ciphers;
  ciphers.SetHashManager(&hashes);
  ciphers.SetAlgorithm("DES Triple 24byte");
  // Empty text returns empty before the lack of a key matters, so the exception needs at least
  // some data.
  EXPECT_EQ(ciphers.EncryptText(""), "");
  EXPECT_EQ(ciphers.DecryptText(""), "");
  for (bool encrypt : {true, false}) {
    try {
      // "YWJj" is valid Base 64 for "abc", so decoding succeeds and the unkeyed cipher is what
      // raises the error.
      encrypt ? ciphers.EncryptText("abc") : ciphers.DecryptText("YWJj");
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.ErrorNumber(), 3);
      EXPECT_STREQ(e.what(), "TCipher_3TDES is not initialized call Init() or InitKey() before.");
    }
  }
}

TEST(CipherSystemPath, ChangingTheAlgorithmAfterInitKeyDiscardsTheKey) {
  SystemPath path;
  path.ciphers.SetAlgorithm("DES Triple 24byte");  // the same class keeps the key
  EXPECT_NO_THROW(path.ciphers.EncryptText("abc"));
  // Another class means a new, unkeyed cipher, and the message below therefore carries the name
  // TCipher_1DES.
  path.ciphers.SetAlgorithm("DES Single 8byte");
  try {
    path.ciphers.EncryptText("abc");
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorNumber(), 3);
    EXPECT_STREQ(e.what(), "TCipher_1DES is not initialized call Init() or InitKey() before.");
  }
}

TEST(CipherSystemPath, DecryptTextRejectsWhatIsNotMimeBase64) {
  SystemPath path;
  // The character # is outside the Base 64 alphabet, so the text fails in decoding with
  // EStringFormat and not with ECipherException.
  EXPECT_THROW(path.ciphers.DecryptText("not#base64"), EStringFormat);
  // Filler characters are no error.
  const std::string sealed = path.ciphers.EncryptText("hello");
  EXPECT_EQ(path.ciphers.DecryptText(sealed + "\r\n"), "hello");
}

// The format carries no check value, so a receiver can't tell a wrong key from the result. Only
// the length survives: 17 bytes in, 17 bytes out.
TEST(CipherSystemPath, WrongKeyGivesWrongBytesWithoutError) {
  SystemPath sender, receiver("the wrong key");
  const std::string sealed = sender.ciphers.EncryptText("payment of 500 Kc");
  std::string opened;
  EXPECT_NO_THROW(opened = receiver.ciphers.DecryptText(sealed));
  EXPECT_EQ(opened.size(), 17u);
  EXPECT_NE(opened, "payment of 500 Kc");
}

TEST(CipherSystemPath, TheManagerReadsAsTheTransportSetsIt) {
  SystemPath path;
  EXPECT_EQ(path.ciphers.Algorithm(), "DES Triple 24byte");
  EXPECT_EQ(path.ciphers.Description(), "192bit Key");
  // SystemPath makes no SetMode call, so cmCTS is what a manager uses unless told otherwise.
  EXPECT_EQ(path.ciphers.Mode(), cmCTS);
  EXPECT_EQ(path.ciphers.SelectedCipher(), TCipher_3TDES::Class());
  EXPECT_EQ(path.ciphers.CipherInstance().KeyHashClass(), THash_MD5::Class());
  EXPECT_EQ(path.ciphers.HashManager(), &path.hashes);
}

}  // namespace
}  // namespace ostrel
