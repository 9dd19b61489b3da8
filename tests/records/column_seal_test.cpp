// The seal of the secrets a database server keeps for us (records/column_seal.h): its format
// rebuilt from OpenSSL's triple DES and HMAC (oracles), what it refuses to open, its key's
// fingerprint, and the key file of the data folder.
#include "records/column_seal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "records/records_error.h"
#include "temp_folder.h"

namespace ostrel {
namespace {

// Reading each byte as unsigned char keeps values above 127 from giving a negative index: 0xfe
// becomes index 15, then 14, so "fe".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Digits are taken in pairs and a lone last character is left out. A key file's text, two digits a
// byte and a newline, therefore decodes to just the key. A pair that starts with no hex digit
// makes std::stoi throw.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Three-key triple DES on one block, by OpenSSL.
std::string OracleEde(const std::string& key, std::string block) {
  // The key must be 24 bytes and the block 8, since OpenSSL reads that many through the bare
  // pointers.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // Without padding, one whole block in gives exactly 8 bytes out, which is all the room out has,
  // and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(8, '\0');
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(block.data()), 8);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The sealed text as the header gives it: version, start vector, CBC of the whole blocks, the
// last short block XORed with the encryption of the last cipher block, and the HMAC-SHA1 tag over
// the bound's length and bytes, then the version, vector and cipher text.
TEST(ColumnSealTest, TheSealedTextIsTripleDesCbcThenHmacSha1AsDescribed) {
  // The step 37 is odd, so the bytes (11, 48, 85 and on) don't repeat within 256. The first 24 are
  // the cipher key and the rest the HMAC key; a mix-up of the two parts would show in the
  // comparisons below.
  std::string key;
  for (int i = 0; i < static_cast<int>(TColumnSeal::kKeyBytes); ++i) key += static_cast<char>(i * 37 + 11);
  const std::string cipherKey = key.substr(0, 24), macKey = key.substr(24);
  const TColumnSeal seal(key);
  const std::string bound = "the row's digest";
  // The lengths lie on and around multiples of the 8-byte block: nothing, less than one block,
  // exact blocks, and one byte to either side. 300 is 37 blocks and a tail of 4.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 24u, 25u, 40u, 48u, 300u}) {
    SCOPED_TRACE(n);
    std::string secret;
    for (std::size_t i = 0; i < n; ++i) secret += static_cast<char>(255 - i * 13);
    const std::string sealed = seal.Seal(secret, bound);
    // The layout is version at 0, vector at 1 to 8, n bytes of cipher text from 9, then a tag of
    // 20. A secret of 9 bytes thus seals to 38.
    ASSERT_EQ(sealed.size(), n + TColumnSeal::kOverhead);
    EXPECT_EQ(sealed[0], 1);
    const std::string vector = sealed.substr(1, 8), body = sealed.substr(0, 9 + n);
    // chain holds what the next block is XORed with: the start vector at first, then the cipher
    // block before it.
    std::string expected, chain = vector;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::string block = secret.substr(i, 8);
      for (int j = 0; j < 8; ++j) block[j] ^= chain[j];
      chain = OracleEde(cipherKey, block);
      expected += chain;
    }
    // For n = 9 the loop stops at i = 8 and one byte is XORed with the first byte of pad. For n
    // below 8 no block was made, so chain is still the start vector and the pad is its encryption.
    // Whole blocks, and an empty secret, need no pad.
    if (i < n) {
      const std::string pad = OracleEde(cipherKey, chain);
      for (std::size_t j = 0; i + j < n; ++j) expected += static_cast<char>(secret[i + j] ^ pad[j]);
    }
    EXPECT_EQ(Hex(sealed.substr(9, n)), Hex(expected));
    // The bound's length goes in front as four bytes, high byte first: 16 here, so 00 00 00 10. It
    // fixes where the bound ends and the version begins. Writing only the last byte from size()
    // holds for bounds under 256 bytes.
    const std::string macked = std::string("\0\0\0", 3) + static_cast<char>(bound.size()) + bound + body;
    unsigned char tag[20];
    unsigned int tagLength = 0;
    HMAC(EVP_sha1(), macKey.data(), static_cast<int>(macKey.size()), reinterpret_cast<const unsigned char*>(macked.data()),
         macked.size(), tag, &tagLength);
    EXPECT_EQ(Hex(sealed.substr(9 + n)), Hex(std::string(reinterpret_cast<char*>(tag), tagLength)));
    EXPECT_EQ(seal.Open(sealed, bound), secret);
    for (std::size_t at = 0; at + 8 <= n; ++at)
      EXPECT_EQ(sealed.find(secret.substr(at, 8)), std::string::npos) << "8 bytes of the secret at " << at;
  }
}

TEST(ColumnSealTest, OpensOnlyWhatItSealedUnchangedUnderItsBound) {
  const TColumnSeal seal(std::string(TColumnSeal::kKeyBytes, 'k'));
  // This key differs in its last byte only, which belongs to the HMAC part. The cipher key is the
  // same, so it is the tag that must refuse the text below.
  const TColumnSeal other(std::string(TColumnSeal::kKeyBytes - 1, 'k') + "j");
  const std::string secret = "a session key of 24 b\x00\xff!", bound = "digest";
  const std::string sealed = seal.Seal(secret, bound);
  EXPECT_EQ(seal.Open(sealed, bound), secret);
  // A fresh start vector each time: the same key never seals alike.
  EXPECT_NE(seal.Seal(secret, bound), sealed);
  // One flipped bit in each position covers version, vector, cipher text and tag in turn. Open
  // must throw for each and not return an altered secret.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_THROW(seal.Open(changed, bound), ERecordsError) << "byte " << i;
  }
  struct Refused {
    const char* name;
    std::string sealed, bound;
  };
  std::string otherVersion = sealed;
  otherVersion[0] = 2;
  const Refused refused[] = {
      {"another bound", sealed, "digesT"},
      {"no bound", sealed, ""},
      {"another version", otherVersion, bound},
      {"cut short", sealed.substr(0, sealed.size() - 1), bound},
      {"shorter than a seal", sealed.substr(0, TColumnSeal::kOverhead - 1), bound},
      {"one byte longer", sealed + "x", bound},
      {"nothing", "", bound},
      {"the secret itself", secret, bound},
  };
  for (const Refused& r : refused) EXPECT_THROW(seal.Open(r.sealed, r.bound), ERecordsError) << r.name;
  EXPECT_THROW(other.Open(sealed, bound), ERecordsError);
  EXPECT_THROW(TColumnSeal(std::string(TColumnSeal::kKeyBytes - 1, 'k')), ERecordsError);
  EXPECT_THROW(TColumnSeal(std::string(TColumnSeal::kKeyBytes + 1, 'k')), ERecordsError);
}

// The fingerprint differs for every other key (a store refuses a database sealed under
// another) and shows nothing of the key it is of.
TEST(ColumnSealTest, TheFingerprintDiffersForAnyOtherKeyAndShowsNoneOfIt) {
  std::string key;
  for (int i = 0; i < static_cast<int>(TColumnSeal::kKeyBytes); ++i) key += static_cast<char>(i * 37 + 11);
  const TColumnSeal seal(key);
  EXPECT_EQ(seal.Fingerprint().size(), TColumnSeal::kTagBytes);
  EXPECT_EQ(seal.Fingerprint(), TColumnSeal(key).Fingerprint());
  for (std::size_t at = 0; at < key.size(); ++at) {
    std::string other = key;
    // The lowest bit of a DES key byte is parity, which the cipher ignores. Flipping 0x40 changes
    // a bit that counts in both parts of the key.
    other[at] ^= 0x40;
    EXPECT_NE(TColumnSeal(other).Fingerprint(), seal.Fingerprint()) << "byte " << at << " of the key changed";
  }
  for (std::size_t at = 0; at + 4 <= key.size(); ++at)
    EXPECT_EQ(seal.Fingerprint().find(key.substr(at, 4)), std::string::npos) << "4 bytes of the key at " << at;
  // Not a tag that a seal of anything could carry.
  const std::string sealed = seal.Seal("", "");
  // With an empty secret the tag follows straight after the version and vector, and it is as long
  // as the fingerprint, so the two can be compared whole.
  EXPECT_NE(sealed.substr(sealed.size() - TColumnSeal::kTagBytes), seal.Fingerprint());
}

// A file that cannot be opened reads as an empty string, so callers notice it by the size or the
// text they expect.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ColumnSealTest, TheDataFolderKeepsTheKeyInAFileOfItsOwnersOnly) {
  testing::TempFolder folder;
  const std::string path = folder.File(kSealKeyFile);
  // The folder is empty, so this first call makes the key file that the checks below look at.
  const std::string sealed = TColumnSeal::OfFolder(folder.Path()).Seal("secret", "b");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = FileText(path);
  ASSERT_EQ(text.size(), 2 * TColumnSeal::kKeyBytes + 1);
  EXPECT_EQ(text.back(), '\n');
  // The first character that is no lower-case hex digit must be the closing newline, at index 2 *
  // kKeyBytes.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 2 * TColumnSeal::kKeyBytes);
  // Read again (a restart): the same key.
  EXPECT_EQ(TColumnSeal::OfFolder(folder.Path()).Open(sealed, "b"), "secret");
  EXPECT_EQ(TColumnSeal(Unhex(text)).Open(sealed, "b"), "secret");
  // Another folder: another key.
  testing::TempFolder elsewhere;
  EXPECT_THROW(TColumnSeal::OfFolder(elsewhere.Path()).Open(sealed, "b"), ERecordsError);
  EXPECT_NE(FileText(elsewhere.File(kSealKeyFile)), text) << "each folder's key is its own random one";
  EXPECT_EQ(FileText(path), text) << "the key file changed";

  // The first two rows hold a good key under a wrong mode, so only the permissions can be refused.
  // The others have mode 0600 and fail by their content. The field says is a piece of the expected
  // message.
  struct Bad {
    const char* name;
    std::string text;
    mode_t mode;
    const char* says;
  } bad[] = {
      {"the group may read it", text, 0640, "chmod 600"},
      {"others may read it", text, 0604, "chmod 600"},
      {"cut short", text.substr(0, 100) + "\n", 0600, "hex digits"},
      {"one digit short", text.substr(0, 2 * TColumnSeal::kKeyBytes - 1) + "\n", 0600, "hex digits"},
      {"one digit too many", text.substr(0, 2 * TColumnSeal::kKeyBytes) + "0\n", 0600, "hex digits"},
      {"the raw bytes", Unhex(text.substr(0, 2 * TColumnSeal::kKeyBytes)), 0600, "hex digits"},
      {"not hex", std::string(2 * TColumnSeal::kKeyBytes, 'x') + "\n", 0600, "hex digits"},
      {"empty", "", 0600, "hex digits"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    testing::TempFolder other;
    const std::string file = other.File(kSealKeyFile);
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode is set and OfFolder reads it.
    std::ofstream(file, std::ios::binary) << b.text;
    ASSERT_EQ(::chmod(file.c_str(), b.mode), 0);
    try {
      TColumnSeal::OfFolder(other.Path());
      ADD_FAILURE() << "taken";
    } catch (const ERecordsError& e) {
      EXPECT_NE(e.Message().find(b.says), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
    }
    // A new key written over a bad file would leave everything sealed under the old one impossible
    // to open, so the file must stay byte for byte.
    EXPECT_EQ(FileText(file), b.text) << "a bad key file was replaced";
  }
  EXPECT_THROW(TColumnSeal::OfFolder(folder.File("no such folder")), ERecordsError);
}

// Stores started at once in a folder without a key all take the one key that was put in place.
TEST(ColumnSealTest, MakersAtOnceAllTakeTheOneKey) {
  constexpr int kMakers = 8;
  for (int attempt = 0; attempt < 5; ++attempt) {
    testing::TempFolder folder;
    // Both vectors have their full size before the threads start and each thread writes only its
    // own slot, so no lock is needed.
    std::vector<std::string> sealed(kMakers), failure(kMakers);
    // The barrier lets the threads go only when all eight have arrived, so that they look for the
    // key at nearly the same moment.
    std::barrier start(kMakers);
    std::vector<std::thread> makers;
    for (int i = 0; i < kMakers; ++i) {
      makers.emplace_back([&, i] {
        start.arrive_and_wait();
        // An exception that left the thread's function would end the whole program, so its text is
        // kept and checked after the joins.
        try {
          sealed[i] = TColumnSeal::OfFolder(folder.Path()).Seal("secret " + std::to_string(i), "b");
        } catch (const std::exception& e) {
          failure[i] = e.what();
        }
      });
    }
    for (std::thread& t : makers) t.join();
    // This reads the key that stayed in the folder. A maker that had sealed under a key of its
    // own, later replaced, would fail to open here.
    const TColumnSeal seal = TColumnSeal::OfFolder(folder.Path());
    for (int i = 0; i < kMakers; ++i) {
      ASSERT_EQ(failure[i], "");
      EXPECT_EQ(seal.Open(sealed[i], "b"), "secret " + std::to_string(i));
    }
    // Nothing but the key is left in the folder.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      ++files;
      EXPECT_EQ(entry.path().filename(), kSealKeyFile);
    }
    // The count also catches an empty folder, for which the loop above would check nothing.
    EXPECT_EQ(files, 1);
  }
}

}  // namespace
}  // namespace ostrel
