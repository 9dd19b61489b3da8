// Single DES and three-key triple DES in ECB against OpenSSL's, and the sealed-message cipher
// path (TCipher_3TDES, cmCTS, MIME Base 64) on a text of typical message size.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher_manager.h"
#include "crypto/des_cipher.h"

namespace {

using namespace ostrel;

// A whole number of 8-byte DES blocks (65536 / 8 = 8192), so ECB needs no padding and the OpenSSL
// loops, stepping by 8, stop exactly at the buffer's end.
constexpr int kBufferBytes = 65536;
// Three different 8-byte keys in a row. If two neighbours were equal, encrypt-decrypt-encrypt
// would collapse to single DES.
const std::uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                               0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                               0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};

// Since 131 is odd, the bytes run through 256 different values before repeating: 7, 138, then 269
// - 256 = 13.
std::vector<std::uint8_t> Buffer(std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

// Key setup stays outside the timed loop. Encryption is in place, so each pass works on the
// previous pass's ciphertext, as in the OpenSSL loops.
void EcbOstrel(benchmark::State& state, TCipherClass cls) {
  auto cipher = cls->Create();
  cipher->Init(kKey, cls->key_length);
  cipher->SetMode(cmECB);
  auto data = Buffer(kBufferBytes);
  for (auto _ : state) {
    cipher->EncryptBuffer(data.data(), data.data(), kBufferBytes);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

// Part must be 0, 1 or 2: part 2 copies bytes 16 to 23, the last of kKey.
DES_key_schedule OpensslSchedule(int part) {
  DES_cblock k;
  std::memcpy(k, kKey + 8 * part, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  return ks;
}

void BM_DesOstrel(benchmark::State& state) { EcbOstrel(state, TCipher_1DES::Class()); }

void BM_DesOpenssl(benchmark::State& state) {
  DES_key_schedule ks = OpensslSchedule(0);
  auto data = Buffer(kBufferBytes);
  for (auto _ : state) {
    // DES_ecb_encrypt takes one block per call, so a pass makes 8192 calls where EncryptBuffer
    // gets the whole buffer at once.
    for (int i = 0; i < kBufferBytes; i += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(data.data() + i);
      DES_ecb_encrypt(block, block, &ks, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_TripleDesOstrel(benchmark::State& state) { EcbOstrel(state, TCipher_3DES::Class()); }

void BM_TripleDesOpenssl(benchmark::State& state) {
  DES_key_schedule k1 = OpensslSchedule(0), k2 = OpensslSchedule(1), k3 = OpensslSchedule(2);
  auto data = Buffer(kBufferBytes);
  for (auto _ : state) {
    for (int i = 0; i < kBufferBytes; i += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(data.data() + i);
      DES_ecb3_encrypt(block, block, &k1, &k2, &k3, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

// The manager set up as the transport sets it up for every message.
struct SealingPath {
  // Declared before ciphers, so it is destroyed after it and the pointer passed to SetHashManager
  // stays valid for as long as ciphers lives.
  THashManager hashes;
  TCipherManager ciphers;
  SealingPath() {
    hashes.SetAlgorithm("Message Digest 5");
    ciphers.SetHashManager(&hashes);
    ciphers.SetAlgorithm("DES Triple 24byte");
    ciphers.InitKey("A3F07C1D5E92B846");
  }
};

const std::string kText(600, 'x');

void BM_3TDesCtsEncrypt(benchmark::State& state) {
  SealingPath path;
  for (auto _ : state) benchmark::DoNotOptimize(path.ciphers.EncryptText(kText));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kText.size()));
}

void BM_3TDesCtsDecrypt(benchmark::State& state) {
  SealingPath path;
  const std::string sealed = path.ciphers.EncryptText(kText);
  for (auto _ : state) benchmark::DoNotOptimize(path.ciphers.DecryptText(sealed));
  // Counts plaintext bytes, not the length of sealed, so the rate compares directly with the
  // encrypting one.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kText.size()));
}

}  // namespace

// The sizes in these names are plain text: change them together with kBufferBytes and kText.
BENCHMARK(BM_DesOstrel)->Name("DES/65536/ostrel");
BENCHMARK(BM_DesOpenssl)->Name("DES/65536/openssl");
BENCHMARK(BM_TripleDesOstrel)->Name("3DES/65536/ostrel");
BENCHMARK(BM_TripleDesOpenssl)->Name("3DES/65536/openssl");
BENCHMARK(BM_3TDesCtsEncrypt)->Name("3TDES-CTS-Encrypt/600/ostrel");
BENCHMARK(BM_3TDesCtsDecrypt)->Name("3TDES-CTS-Decrypt/600/ostrel");
