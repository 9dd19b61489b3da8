// HMAC over the toolkit's hashes, against the published vectors of RFC 2202 and against
// OpenSSL's HMAC for keys and messages of every size around the 64-byte block.
#include "crypto/hmac.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "crypto/hash_md4.h"

namespace ostrel {
namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, since a negative char would give an index below zero. For
  // 0xB6 the high half picks b and the low half 6.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes two digits a time, so 0102 gives the bytes 1 and 2. A last odd digit is dropped, and
// std::stoi throws on a pair that doesn't start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// md5 is null where the case is checked with SHA-1 only.
struct Vector {
  const char* name;
  std::string key, data;
  const char* sha1;
  const char* md5;
};

TEST(HmacTest, MatchesThePublishedVectors) {
  const Vector vectors[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
       nullptr},
      {"case 2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "750c783e6ab0b503eaa86e310a5db738"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3", nullptr},
      {"case 4", Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da", nullptr},
      {"case 5", std::string(20, '\x0c'), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", nullptr},
      {"case 6: a key longer than the block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"case 7: a long key and more than a block of data", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", nullptr},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Hex(HmacDigest(THash_SHA1::Class(), v.key, v.data)), v.sha1);
    if (v.md5 != nullptr) EXPECT_EQ(Hex(HmacDigest(THash_MD5::Class(), v.key, v.data)), v.md5);
  }
}

// Keys of 63, 64 and 65 bytes lie around the size past which HMAC hashes the key first. Data of 55
// bytes is the most that fits one hash block with its padding (55 + 1 + 8 = 64), and 56 needs a
// second.
TEST(HmacTest, AgreesWithOpenSslAroundTheBlockSize) {
  for (std::size_t key_size : {0u, 1u, 20u, 24u, 63u, 64u, 65u, 130u}) {
    for (std::size_t data_size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 200u}) {
      std::string key(key_size, '\0'), data(data_size, '\0');
      // The cast keeps the low byte: i = 37 gives 262, stored as 6. Both patterns reach bytes
      // above 127, where a mistake with signed chars would show.
      for (std::size_t i = 0; i < key_size; ++i) key[i] = static_cast<char>(i * 7 + 3);
      for (std::size_t i = 0; i < data_size; ++i) data[i] = static_cast<char>(255 - i);
      unsigned char expected[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected, &length);
      // OpenSSL's buffer has room for its longest digest, so only the first length bytes are
      // compared, 20 for SHA-1.
      EXPECT_EQ(HmacDigest(THash_SHA1::Class(), key, data),
                std::string(reinterpret_cast<char*>(expected), length))
          << "key " << key_size << ", data " << data_size;
    }
  }
}

}  // namespace
}  // namespace ostrel
