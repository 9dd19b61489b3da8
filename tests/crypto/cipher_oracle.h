#pragma once
// Independent models of the system's ciphers built from OpenSSL's single DES and MD5 (oracles
// in tests only): the three stages of the 24-byte block with its byte exchange, the chained
// modes with their tail rule, and the 4096-byte pieces of a text pass.
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <functional>
#include <string>

#include "crypto/cipher_test_support.h"

namespace ostrel::testing {

class OracleDes {
 public:
  explicit OracleDes(const std::uint8_t* key) {
    DES_cblock k;
    std::memcpy(k, key, 8);
    DES_set_key_unchecked(&k, &ks_);
  }
  void Crypt(std::uint8_t* block, bool encrypt) const {
    DES_cblock in, out;
    std::memcpy(in, block, 8);
    DES_ecb_encrypt(&in, &out, const_cast<DES_key_schedule*>(&ks_),
                    encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(block, out, 8);
  }

 private:
  DES_key_schedule ks_;
};

using BlockFn = std::function<void(std::uint8_t*)>;

// Three-key EDE on one 8-byte block.
inline BlockFn OracleEde(const std::uint8_t* key24) {
  OracleDes k1(key24), k2(key24 + 8), k3(key24 + 16);
  return [=](std::uint8_t* b) {
    k1.Crypt(b, true);
    k2.Crypt(b, false);
    k3.Crypt(b, true);
  };
}

inline BlockFn OracleSingle(const std::uint8_t* key8) {
  OracleDes k(key8);
  return [=](std::uint8_t* b) { k.Crypt(b, true); };
}

// The 24-byte block: each stage on A, B and C, bytes 4-7 and 8-11 exchanged between stages.
inline BlockFn Oracle3TDes(const std::uint8_t* key24) {
  OracleDes k1(key24), k2(key24 + 8), k3(key24 + 16);
  return [=](std::uint8_t* b) {
    auto exchange = [b] {
      for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
    };
    for (int o = 0; o < 24; o += 8) k1.Crypt(b + o, true);
    exchange();
    for (int o = 0; o < 24; o += 8) k2.Crypt(b + o, false);
    exchange();
    for (int o = 0; o < 24; o += 8) k3.Crypt(b + o, true);
  };
}

// One EncryptBuffer call in cmCTS (cts true) or cmCBC, with its tail rule, chain F in and out.
inline void OracleChainEncrypt(const BlockFn& e, std::size_t b, bool cts, Bytes& f,
                               std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + b <= size; i += b) {
    for (std::size_t j = 0; j < b; ++j) data[i + j] ^= f[j];
    e(data + i);
    for (std::size_t j = 0; j < b; ++j) f[j] = cts ? f[j] ^ data[i + j] : data[i + j];
  }
  if (i < size) {
    Bytes s = f;
    e(s.data());
    for (std::size_t j = 0; i + j < size; ++j) data[i + j] ^= s[j];
    for (std::size_t j = 0; j < b; ++j) f[j] ^= s[j];
  }
}

// A whole text pass: the chain starts at the start vector and runs on across 4096-byte pieces,
// each coded by its own call.
inline std::string OracleTextEncrypt(const BlockFn& e, std::size_t b, bool cts,
                                     const Bytes& start_vector, std::string text) {
  Bytes f = start_vector;
  auto* p = reinterpret_cast<std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += 4096) {
    OracleChainEncrypt(e, b, cts, f, p + at, std::min<std::size_t>(4096, text.size() - at));
  }
  return text;
}

inline Bytes OracleStartVector(const BlockFn& e, std::size_t b) {
  Bytes sv(b, 0xFF);
  e(sv.data());
  return sv;
}

inline Bytes OracleMd5(const std::string& text) {
  Bytes d(16);
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

inline std::string OracleBase64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string PatternText(std::size_t size, std::uint32_t seed) {
  return AsString(Pattern(size, seed));
}

}  // namespace ostrel::testing
