// The seal of the gateway's peer private keys (records/key_seal.h): a sealed key opens to the
// same bytes under its own seal key and beside its own public key, and to nothing otherwise;
// the seal key of a data folder is made once and read the same after.
#include "records/key_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "records/records_error.h"
#include "temp_folder.h"

namespace ostrel {
namespace {

Secret FixedKey(char fill) { return Secret(TKeySeal::kKeyBytes, fill); }

std::string Bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 37 + 1);
  return out;
}

TEST(KeySealTest, ASealedKeyOpensToItsBytesAndShowsNoneOfThem) {
  const TKeySeal seal(FixedKey('s'));
  // Around the cipher's 24-byte block: none, a partial block alone, whole blocks, a tail.
  for (std::size_t size : {0u, 1u, 23u, 24u, 25u, 48u, 300u}) {
    SCOPED_TRACE(size);
    const std::string key = Bytes(size);
    const std::string sealed = seal.Seal(key, "public");
    EXPECT_EQ(seal.Open(sealed, "public").view(), key);
    EXPECT_EQ(sealed.size(), 1 + 24 + size + 20);
    if (size >= 8) {
      for (std::size_t at = 0; at + 8 <= size; ++at)
        EXPECT_EQ(sealed.find(key.substr(at, 8)), std::string::npos)
            << "8 bytes of the key at " << at;
    }
    // A fresh start vector every time: the same key seals differently.
    EXPECT_NE(seal.Seal(key, "public"), sealed);
  }
}

TEST(KeySealTest, ASealedKeyOpensOnlyUnderItsSealKeyBesideItsPublicKeyAndWhole) {
  const TKeySeal seal(FixedKey('s'));
  const std::string sealed = seal.Seal(Bytes(100), "public A");
  struct Case {
    const char* name;
    std::string sealed, public_key;
    const TKeySeal* by;
  };
  const TKeySeal other(FixedKey('t'));
  std::string flipped_body = sealed, flipped_vector = sealed, flipped_mac = sealed,
              version = sealed;
  flipped_body[40] ^= 1;
  flipped_vector[3] ^= 0x80;
  flipped_mac.back() ^= 1;
  version[0] = 2;
  const Case cases[] = {
      {"another seal key", sealed, "public A", &other},
      {"another pair's public key", sealed, "public B", &seal},
      {"a byte of the key changed", flipped_body, "public A", &seal},
      {"a byte of the start vector changed", flipped_vector, "public A", &seal},
      {"a byte of the HMAC changed", flipped_mac, "public A", &seal},
      {"another version", version, "public A", &seal},
      {"cut short", sealed.substr(0, sealed.size() - 1), "public A", &seal},
      {"shorter than a seal", sealed.substr(0, 30), "public A", &seal},
      {"empty", "", "public A", &seal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.by->Open(c.sealed, c.public_key), ERecordsError);
  }
  EXPECT_NE(seal.Fingerprint(), other.Fingerprint());
  EXPECT_EQ(seal.Fingerprint(), TKeySeal(FixedKey('s')).Fingerprint());
  EXPECT_THROW(TKeySeal(Secret(47, 'k')), ERecordsError);
}

TEST(KeySealTest, TheDataFolderKeyIsMadeOnceOwnerOnlyAndReadTheSameAfter) {
  testing::TempFolder folder;
  const Secret made = GatewaySealKey(folder.Path());
  EXPECT_EQ(made.size(), TKeySeal::kKeyBytes);
  EXPECT_EQ(GatewaySealKey(folder.Path()), made);
  struct stat st {};
  ASSERT_EQ(::stat(folder.File(kGatewaySealFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing but the key is left in the folder";

  testing::TempFolder another;
  EXPECT_NE(GatewaySealKey(another.Path()), made) << "each folder's key is its own random one";

  for (std::size_t size : {0u, 47u, 49u}) {
    testing::TempFolder odd;
    std::ofstream(odd.File(kGatewaySealFile), std::ios::binary) << std::string(size, 'x');
    EXPECT_THROW(GatewaySealKey(odd.Path()), ERecordsError) << size << " bytes";
  }
  EXPECT_THROW(GatewaySealKey(folder.File("no such folder")), ERecordsError);
}

}  // namespace
}  // namespace ostrel
