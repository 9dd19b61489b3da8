/*
 * Builds the expected packets for the transport tests straight from library calls. A sealed packet
 * starts as the text and its RSA-wrapped digest, each behind four hex digits of length; that body
 * is enciphered, coded in Base 64 and then in hex, and headed by an ID and a length. A wrapped
 * packet is the RSA text in hex under the same heading. The digest is a parameter, not worked out
 * from the text, so a caller can build a packet whose digest does not fit. Nothing is random:
 * equal arguments give equal packets.
 */
#include "transport/sealed_oracle.h"

#include <gmp.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ostrel::testing {
namespace {

// Fits values up to FFFF; a larger one would take a fifth digit and shift all that follows it.
std::string Hex4(std::size_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04zX", value);
  return text;
}

std::string Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

struct DesKeys {
  DES_key_schedule k1, k2, k3;
};

void Des(std::uint8_t* block, DES_key_schedule* key, int direction) {
  DES_cblock in, out;
  std::memcpy(in, block, 8);
  DES_ecb_encrypt(&in, &out, key, direction);
  std::memcpy(block, out, 8);
}

// Swaps bytes 4-7 with bytes 8-11, which mixes the first two DES blocks; bytes 12-23 stay in
// place. Doing it twice restores the block.
void Exchange(std::uint8_t* block) {
  std::uint8_t t[4];
  std::memcpy(t, block + 4, 4);
  std::memcpy(block + 4, block + 8, 4);
  std::memcpy(block + 8, t, 4);
}

// One 24-byte block: E(K1) on the three DES blocks, exchange, D(K2), exchange, E(K3).
void EncryptBlock24(std::uint8_t* block, DesKeys& keys) {
  for (int i = 0; i < 3; ++i) Des(block + 8 * i, &keys.k1, DES_ENCRYPT);
  Exchange(block);
  for (int i = 0; i < 3; ++i) Des(block + 8 * i, &keys.k2, DES_DECRYPT);
  Exchange(block);
  for (int i = 0; i < 3; ++i) Des(block + 8 * i, &keys.k3, DES_ENCRYPT);
}

// Unchecked, because key bytes taken straight from a digest do not carry DES parity.
void SetDesKey(const std::uint8_t* key, DES_key_schedule* schedule) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_set_key_unchecked(&k, schedule);
}

}  // namespace

std::string OracleMd5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string OracleRsaWrap(const std::string& message, const TestKeyPair& pair) {
  constexpr std::size_t kPlain = 63, kCipher = 64;
  std::string padded = message;
  // The pad is 1 to 63 bytes, never none: a 16-byte digest gets 47 bytes of value 47, and a
  // 63-byte message gets a whole block more.
  std::size_t pad = kPlain - message.size() % kPlain;
  padded.append(pad, static_cast<char>(pad));
  mpz_t m, x, e, n;
  mpz_inits(m, x, e, n, nullptr);
  mpz_set_str(e, pair.e_hex.c_str(), 16);
  mpz_set_str(n, pair.n_hex.c_str(), 16);
  std::string cipher;
  for (std::size_t at = 0; at < padded.size(); at += kPlain) {
    // A block is a number with its first byte least significant.
    mpz_import(m, kPlain, -1, 1, 0, 0, padded.data() + at);
    mpz_powm(x, m, e, n);
    std::string block(kCipher, '\0');
    std::size_t count = 0;
    // The export leaves out high zero bytes; the zero-filled block keeps each cipher block at 64
    // bytes.
    mpz_export(block.data(), &count, -1, 1, 0, 0, x);
    cipher += block;
  }
  mpz_clears(m, x, e, n, nullptr);
  return RsaTextEncode(cipher);
}

std::string OracleSealCipher(const std::string& plain, const std::string& session_key) {
  // One 4096-byte piece: every body that fits a datagram.
  if (plain.size() > 4096) throw std::runtime_error("the oracle codes one piece only");
  std::string digest = OracleMd5(session_key);
  std::uint8_t key[24] = {};
  std::memcpy(key, digest.data(), 16);
  DesKeys keys;
  SetDesKey(key, &keys.k1);
  SetDesKey(key + 8, &keys.k2);
  SetDesKey(key + 16, &keys.k3);

  std::uint8_t chain[24];
  std::memset(chain, 0xFF, sizeof chain);
  EncryptBlock24(chain, keys);  // the start vector

  std::string out = plain;
  auto* data = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t whole = out.size() / 24 * 24;
  for (std::size_t at = 0; at < whole; at += 24) {
    std::uint8_t block[24];
    for (int i = 0; i < 24; ++i) block[i] = data[at + i] ^ chain[i];
    EncryptBlock24(block, keys);
    for (int i = 0; i < 24; ++i) {
      data[at + i] = block[i];
      // The chain gathers every cipher block so far by XOR, where plain CBC would keep just the
      // last one.
      chain[i] ^= block[i];
    }
  }
  // The tail is XORed with the enciphered chain, so the output is as long as the input: 180 bytes
  // make 7 whole blocks and a tail of 12.
  if (whole < out.size()) {
    std::uint8_t scratch[24];
    std::memcpy(scratch, chain, 24);
    EncryptBlock24(scratch, keys);
    for (std::size_t i = whole; i < out.size(); ++i) data[i] ^= scratch[i - whole];
  }
  return out;
}

std::string OracleSealedPacket(const std::string& text, const std::string& digest, int id,
                               const TestKeyPair& pair, const std::string& session_key) {
  std::string wrapped = HexEncode(OracleRsaWrap(digest, pair));
  std::string body = Hex4(text.size()) + text + Hex4(wrapped.size()) + wrapped;
  std::string payload = HexEncode(Base64Encode(OracleSealCipher(body, session_key)));
  return Hex2(id) + Hex4(payload.size()) + payload;
}

std::string OracleWrappedPacket(const std::string& text, int id, const TestKeyPair& pair) {
  std::string payload = HexEncode(OracleRsaWrap(text, pair));
  return Hex2(id) + Hex4(payload.size()) + payload;
}

}  // namespace ostrel::testing
