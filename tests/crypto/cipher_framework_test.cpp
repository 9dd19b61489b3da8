// TCipher outside the modes: wiping, keying, the chain resets of a pass, the chained
// protection and the errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "crypto/cipher.h"
#include "crypto/cipher_oracle.h"
#include "crypto/des_cipher.h"
#include "crypto/hash_md4.h"
#include "crypto/hash_registry.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// Opens KeySchedule and BeginInit to the tests and adds no state, so what holds for it holds for
// TCipher_3TDES.
struct Exposed3TDES : TCipher_3TDES {
  using TCipher_3TDES::TCipher_3TDES;
  const std::uint8_t* Schedule() const { return KeySchedule(); }
  void CallBeginInit(int& size) { BeginInit(size); }
};

Bytes Area(const std::uint8_t* p, int n) { return Bytes(p, p + n); }

// The fills differ by area: start vector and chain register hold FF, scratch block and key
// schedule hold zero. Both flags must be down as well, so a wiped object needs keying before it
// codes again.
void ExpectWiped(const Exposed3TDES& c) {
  EXPECT_EQ(Area(c.StartVector(), 24), Bytes(24, 0xFF));
  EXPECT_EQ(Area(c.ChainRegister(), 24), Bytes(24, 0xFF));
  EXPECT_EQ(Area(c.ScratchBlock(), 24), Bytes(24, 0x00));
  EXPECT_EQ(Area(c.Schedule(), 768), Bytes(768, 0x00));
  EXPECT_FALSE(c.HasStateFlag(TCipher::kFlagKeyFromText));
  EXPECT_FALSE(c.HasStateFlag(TCipher::kFlagInitialized));
}

// The class name is passed in because the message begins with it. Just ECipherException is caught;
// another exception type escapes and fails the calling test.
void ExpectNotInitialized(const std::function<void()>& f, const std::string& name) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorNumber(), 3);
    EXPECT_EQ(e.Message(), name + " is not initialized call Init() or InitKey() before.");
  }
}

TEST(CipherFramework, NewAndWipedObjectsHoldTheFills) {
  Exposed3TDES c;
  ExpectWiped(c);
  EXPECT_EQ(c.Mode(), cmCTS);
  EXPECT_EQ(c.KeyHashClass(), DefaultHashClass());
  // Keying in between raises both flags, so the second ExpectWiped proves that WipeState cleared
  // them and not that they were never set.
  c.InitKey("key");
  EXPECT_TRUE(c.HasStateFlag(TCipher::kFlagKeyFromText));
  EXPECT_TRUE(c.HasStateFlag(TCipher::kFlagInitialized));
  c.WipeState();
  ExpectWiped(c);
}

TEST(CipherFramework, CodingWithoutKeyFails) {
  TCipher_3TDES c;
  Bytes data(30, 1);
  ExpectNotInitialized([&] { c.EncryptBuffer(data.data(), data.data(), 30); }, "TCipher_3TDES");
  // A size of 0 does not excuse the missing key: the state is checked even when there is nothing
  // to code.
  ExpectNotInitialized([&] { c.DecryptBuffer(data.data(), data.data(), 0); }, "TCipher_3TDES");
  ExpectNotInitialized([&] { c.ProcessBuffer(data.data(), 30, ActEncrypt); }, "TCipher_3TDES");
  ExpectNotInitialized([&] { c.ProcessText("abc", ActEncrypt, -1); }, "TCipher_3TDES");
  EXPECT_EQ(data, Bytes(30, 1));
  EXPECT_EQ(c.ProcessText("", ActEncrypt, -1), "");
  // The base class never becomes initialised.
  TCipher base;
  EXPECT_EQ(base.BlockLength(), 0);
  ExpectNotInitialized([&] { base.InitKey("x"); }, "TCipher");
}

TEST(CipherFramework, StartVectorIsTheEncryptedFfBlockOrTheGivenVector) {
  const Bytes key = Pattern(24, 1);
  TCipher_3TDES c;
  c.Init(key.data(), 24);
  Bytes ff(24, 0xFF);
  // The whole 24 bytes go through one wide block. After the first stage A, B and C all hold the
  // same X; the exchange then makes A X0-3 twice and B X4-7 twice, so the start vector is not one
  // 8-byte result repeated three times.
  Oracle3TDes(key.data())(ff.data());
  EXPECT_EQ(Area(c.StartVector(), 24), ff);
  EXPECT_EQ(Area(c.ChainRegister(), 24), ff);
  const Bytes iv = Pattern(24, 2);
  // A vector handed to Init is taken as it is, without encryption, and replaces the one derived
  // from the FF block.
  c.Init(key.data(), 24, iv.data());
  EXPECT_EQ(Area(c.StartVector(), 24), iv);
  EXPECT_EQ(Area(c.ChainRegister(), 24), iv);
  EXPECT_FALSE(c.HasStateFlag(TCipher::kFlagKeyFromText));
}

TEST(CipherFramework, BeginInitClampsTheKeySize) {
  Exposed3TDES c;
  // BeginInit corrects the size through its reference: -7 becomes 0, 25 and 900 become 24, and 0
  // to 24 pass unchanged.
  for (auto [given, expected] :
       {std::pair{-7, 0}, {0, 0}, {16, 16}, {24, 24}, {25, 24}, {900, 24}}) {
    int size = given;
    c.CallBeginInit(size);
    EXPECT_EQ(size, expected) << given;
  }
}

TEST(CipherFramework, KeyLengthCheckRaisesErrorTwo) {
  const Bytes key(30, 7);
  TCipher_3TDES c;
  SetCipherKeyLengthCheck(true);
  try {
    c.Init(key.data(), 30);
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorNumber(), 2);
    EXPECT_EQ(e.Message(),
              "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_3TDES must be to "
              "0-24 bytes");
  }
  // 24 is the upper bound of the permitted range and must still pass while the check is on.
  EXPECT_NO_THROW(c.Init(key.data(), 24));
  // The check is set by a free function and not on the object, so it has to be turned off again;
  // otherwise later tests that key with overlong data would throw. With it off, 30 bytes are
  // accepted.
  SetCipherKeyLengthCheck(false);
  EXPECT_NO_THROW(c.Init(key.data(), 30));
}

TEST(CipherFramework, InitKeyKeysWithTheHashDigest) {
  TCipher_3TDES by_text, by_bytes;
  by_text.SetKeyHashClass(THash_MD5::Class());
  by_text.InitKey("session");
  const Bytes digest = OracleMd5("session");
  // MD5 yields 16 bytes, fewer than the 24 the cipher can take, so the direct Init must also be
  // told 16 for the two keys to match.
  by_bytes.Init(digest.data(), 16);
  EXPECT_EQ(Area(by_text.StartVector(), 24), Area(by_bytes.StartVector(), 24));
  EXPECT_EQ(Area(by_text.ChainRegister(), 24), Area(by_text.StartVector(), 24));
  // The hash's copy of the digest is overwritten with its encryption (a 16-byte tail).
  Bytes encrypted = digest;
  // Repeats on the second object what InitKey did to the digest. 16 bytes are less than one
  // 24-byte block, so the tail rule applies: the encrypted register is XORed over them and the
  // whole register moves. That moved register is what the last check below expects to find.
  by_bytes.EncryptBuffer(encrypted.data(), encrypted.data(), 16);
  EXPECT_EQ(Area(by_text.KeyHash().DigestBytes(), 16), encrypted);
  EXPECT_NE(encrypted, digest);
  // After InitKey the scratch block holds the chain register that step moved.
  EXPECT_EQ(Area(by_text.ScratchBlock(), 24), Area(by_bytes.ChainRegister(), 24));
}

TEST(CipherFramework, KeyHashClassChanges) {
  TCipher_3TDES c;
  // Kept to compare addresses. It is not used after the class changes, when the object behind it
  // may be gone.
  THash* first = &c.KeyHash();
  EXPECT_EQ(first->ClassType(), DefaultHashClass());
  c.SetKeyHashClass(DefaultHashClass());
  EXPECT_EQ(&c.KeyHash(), first);  // the same class keeps the hash object
  c.SetKeyHashClass(THash_MD5::Class());
  EXPECT_EQ(c.KeyHash().ClassType(), THash_MD5::Class());
  // A null class selects the default hash class; it does not leave the cipher without a hash.
  c.SetKeyHashClass(nullptr);
  EXPECT_EQ(c.KeyHashClass(), DefaultHashClass());
}

TEST(CipherFramework, ResetChainKeepsTheOldRegisterInTheScratchBlock) {
  TCipher_1DES c;
  const Bytes key = Pattern(8, 3);
  c.Init(key.data(), 8);
  // Init leaves the register equal to the start vector. ResetChain then has nothing to restore and
  // must leave the scratch block alone, or a result kept there would be lost by a second reset.
  const Bytes scratch_before = Area(c.ScratchBlock(), 8);
  c.ResetChain();  // equal: nothing happens
  EXPECT_EQ(Area(c.ScratchBlock(), 8), scratch_before);
  Bytes data = Pattern(16, 4);
  c.EncryptBuffer(data.data(), data.data(), 16);
  const Bytes moved = Area(c.ChainRegister(), 8);
  // The two coded blocks moved the register, so this reset first saves it in the scratch block and
  // then restores the start vector. The MAC modes depend on that order, because their result is
  // read from the scratch block after a pass.
  c.ResetChain();
  EXPECT_EQ(Area(c.ScratchBlock(), 8), moved);
  EXPECT_EQ(Area(c.ChainRegister(), 8), Area(c.StartVector(), 8));
}

TEST(CipherFramework, EveryPassStartsAndEndsAtTheStartVector) {
  TCipher_3TDES c;
  c.InitKey("k");
  // 50 bytes are two 24-byte blocks and a 2-byte tail, so both coding paths take part in the
  // comparison.
  const Bytes plain = Pattern(50, 5);
  Bytes first = plain;
  c.ProcessBuffer(first.data(), 50, ActEncrypt);
  EXPECT_EQ(Area(c.ChainRegister(), 24), Area(c.StartVector(), 24));
  Bytes junk(7, 1);
  c.EncryptBuffer(junk.data(), junk.data(), 7);  // moves the chain outside a pass
  Bytes second = plain;
  c.ProcessBuffer(second.data(), 50, ActEncrypt);
  EXPECT_EQ(second, first);
  Bytes scrambled = plain;
  // ActScramble gives the same bytes as ActEncrypt under the same key and start vector.
  c.ProcessBuffer(scrambled.data(), 50, ActScramble);
  EXPECT_EQ(scrambled, first);
  c.ProcessBuffer(second.data(), 50, ActDecrypt);
  EXPECT_EQ(second, plain);
}

TEST(CipherFramework, CalcPassesContinueTheChainAndWipePassesRandomiseIt) {
  TCipher_1DES c;
  c.InitKey("k");
  Bytes a = Pattern(16, 6), b = a;
  // Unlike an encrypting pass, ActCalc does not put the register back at its end, so a following
  // piece can continue from it.
  c.ProcessBuffer(a.data(), 16, ActCalc);
  const Bytes after_calc = Area(c.ChainRegister(), 8);
  EXPECT_NE(after_calc, Area(c.StartVector(), 8));
  c.ResetChain();
  c.EncryptBuffer(b.data(), b.data(), 16);
  EXPECT_EQ(a, b);  // ActCalc encrypts
  // The explicit ResetChain above saved the register left by ActCalc, and encrypting two whole
  // blocks since then has not disturbed it.
  EXPECT_EQ(Area(c.ScratchBlock(), 8), after_calc);
  c.ProcessBuffer(a.data(), 16, ActWipe);
  EXPECT_NE(Area(c.ChainRegister(), 8), Area(c.StartVector(), 8));
}

// Records what reaches it, and fails on demand.
struct Recorder : TProtection {
  std::vector<std::string> log;
  // When set, CodePiece throws before it logs, so a failed piece leaves no entry, while begin and
  // end are still recorded.
  bool fail = false;
  void BeginCoding(CodingAction a) override { log.push_back("begin " + std::to_string(a)); }
  void EndCoding(CodingAction a) override { log.push_back("end " + std::to_string(a)); }
  // Copies the bytes as they are at the moment of the call and does not change them, so the log
  // shows which side of the cipher the protection sits on.
  void CodePiece(void* data, int size, CodingAction) override {
    if (fail) throw EProtection("recorder failed");
    log.push_back(std::string(static_cast<char*>(data), static_cast<std::size_t>(size)));
  }
};

TEST(CipherFramework, ChainedProtectionSeesPlainBytesInBothDirections) {
  auto recorder = std::make_shared<Recorder>();
  TCipher_3TDES c(recorder);
  c.InitKey("k");
  std::string data = "plain text for the chain";
  // When encrypting, the recorder is called before the cipher codes the piece; when decrypting,
  // after it. Both entries are therefore plaintext, and the 0 and 1 in the log are the numeric
  // values of the two actions.
  c.ProcessBuffer(data.data(), static_cast<int>(data.size()), ActEncrypt);
  c.ProcessBuffer(data.data(), static_cast<int>(data.size()), ActDecrypt);
  EXPECT_EQ(data, "plain text for the chain");
  EXPECT_EQ(recorder->log,
            (std::vector<std::string>{"begin 0", "plain text for the chain", "end 0", "begin 1",
                                      "plain text for the chain", "end 1"}));
}

TEST(CipherFramework, ActionsNotAllowedSkipOnlyTheCiphersOwnWork) {
  auto recorder = std::make_shared<Recorder>();
  TCipher_3TDES c(recorder);
  c.InitKey("k");
  // Encryption is missing from the set, so the cipher leaves the data alone, yet the piece still
  // travels down the chain: entry 0 of the log is the begin, entry 1 the data.
  c.SetAllowedActions(TCodingActions({ActDecrypt}));
  std::string data = "unchanged";
  c.ProcessBuffer(data.data(), 9, ActEncrypt);
  EXPECT_EQ(data, "unchanged");
  EXPECT_EQ(recorder->log.at(1), "unchanged");
}

// A pass that cannot begin (no key) stops there: nothing was begun down the chain, so nothing
// is ended there either, and the data stay as they were.
TEST(CipherFramework, APassThatCannotBeginEndsNothing) {
  auto recorder = std::make_shared<Recorder>();
  TCipher_3TDES c(recorder);
  TMemoryStream stream(std::string(100, 'x'));
  EXPECT_THROW(c.ProcessStream(&stream, nullptr, -1, ActEncrypt), ECipherException);
  std::string data(30, 'y');
  EXPECT_THROW(c.ProcessBuffer(data.data(), 30, ActDecrypt), ECipherException);
  EXPECT_EQ(recorder->log, std::vector<std::string>{});
  EXPECT_EQ(stream.Bytes(), std::string(100, 'x'));
  EXPECT_EQ(data, std::string(30, 'y'));
}

TEST(CipherFramework, AFailedPassStillResetsTheChain) {
  auto recorder = std::make_shared<Recorder>();
  TCipher_1DES c(recorder);
  c.InitKey("k");
  Bytes junk(5, 1);
  // Moves the register away from the start vector beforehand. If they are equal after the
  // exception, the failed pass must have reset the chain.
  c.EncryptBuffer(junk.data(), junk.data(), 5);
  recorder->fail = true;
  Bytes data(20, 2);
  EXPECT_THROW(c.ProcessBuffer(data.data(), 20, ActEncrypt), EProtection);
  EXPECT_EQ(Area(c.ChainRegister(), 8), Area(c.StartVector(), 8));
}

// Streams and files go through the same 4096-byte pieces as texts.
TEST(CipherFramework, StreamAndFilePassesMatchTheTextPass) {
  TCipher_3TDES c;
  c.InitKey("file key");
  // 10000 bytes make pieces of 4096, 4096 and 1808. 4096 is 170 blocks of 24 plus 16, so each
  // piece ends in a tail, and a different piece size would give different ciphertext.
  const std::string plain = PatternText(10000, 8);
  // ProcessText returns its output in a text format, so it is turned back into raw bytes before it
  // can be compared with a stream or a file.
  const std::string by_text = FormatToBinary(c.ProcessText(plain, ActEncrypt, -1), -1);
  TMemoryStream stream(plain);
  // A null destination codes the stream onto itself, and -1 takes its whole length.
  c.ProcessStream(&stream, nullptr, -1, ActEncrypt);
  EXPECT_EQ(stream.Bytes(), by_text);
  // The process id keeps test runs that share the temporary directory from using the same file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("ostrel_cipher_" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << plain;
  c.ProcessFile(path.string(), "", ActEncrypt);
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(), by_text);
  // Source and destination are the same path here, so the pass must be able to replace the file it
  // reads.
  c.ProcessFile(path.string(), path.string(), ActDecrypt);
  EXPECT_EQ(read(), plain);
  std::filesystem::remove(path);
}

TEST(CipherFramework, DescriptorsMakeObjects) {
  const std::string key = "descriptor key";
  // Create takes a pointer to the key text and keys the new object as InitKey would; without one
  // the object comes back unkeyed. Comparing start vectors is enough, since each is a block
  // encrypted under the key.
  auto keyed = TCipher_3TDES::Class()->Create(&key);
  EXPECT_TRUE(keyed->HasStateFlag(TCipher::kFlagInitialized));
  TCipher_3TDES direct;
  direct.InitKey(key);
  EXPECT_EQ(Area(keyed->StartVector(), 24), Area(direct.StartVector(), 24));
  EXPECT_FALSE(TCipher_3TDES::Class()->Create()->HasStateFlag(TCipher::kFlagInitialized));
}

}  // namespace
}  // namespace ostrel
