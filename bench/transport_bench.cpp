// Sealing and opening a 40-character text (a HASH code), beside the same parts
// called back to back without the transport: the difference is what the
// transport itself costs.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/cipher_manager.h"
#include "crypto/hash_manager.h"
#include "crypto/string_format.h"
#include "rsa/rsa.h"
#include "transport/sealed.h"
#include "../tests/fixed_key_pair.h"

namespace ostrel {
namespace {

using fixed_key_pair::kPrivateKey;
using fixed_key_pair::kPublicKey;
const std::string kSessionKey = "bench session key 24 ch.";
const std::string kText = "3C8F1E6B0D2A94C7E5B8F0A1D3C6E9B2A4F7D0C3";

void BM_Seal(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeSealedPacket(kText, 1, kPublicKey, kSessionKey));
  }
}
BENCHMARK(BM_Seal)->Name("Seal/40/ostrel");

void BM_Open(benchmark::State& state) {
  std::string packet = MakeSealedPacket(kText, 1, kPublicKey, kSessionKey);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenSealedPacket(packet, kSessionKey, kPublicKey, kPrivateKey));
  }
}
BENCHMARK(BM_Open)->Name("Open/40/ostrel");

// The parts of sealing: digest, RSA component and public operation, hex of the
// wrapped digest, cipher setup with key, triple DES of a prepared body, hex of
// the result.
void BM_SealParts(benchmark::State& state) {
  std::string body = "0028" + kText + "00AC" + std::string(172, 'A');
  for (auto _ : state) {
    THashManager hash;
    hash.SetAlgorithm("Message Digest 5");
    hash.HashText(kText);
    TRSA rsa;
    rsa.SetKeyBits(kb0512);
    rsa.SetPublicKey(kPublicKey);
    benchmark::DoNotOptimize(BinaryToFormat(rsa.PublicEncrypt(hash.DigestValue()), 16));
    TCipherManager cipher;
    cipher.SetHashManager(&hash);
    cipher.SetAlgorithm("DES Triple 24byte");
    cipher.InitKey(kSessionKey, nullptr);
    benchmark::DoNotOptimize(BinaryToFormat(cipher.EncryptText(body), 16));
  }
}
BENCHMARK(BM_SealParts)->Name("SealParts/40/ostrel");

// The MD5 hash manager and the triple DES cipher manager keyed with the session key, made as
// opening makes them.
struct OpeningManagers {
  THashManager hash;
  TCipherManager cipher;
  OpeningManagers() {
    hash.SetAlgorithm("Message Digest 5");
    cipher.SetHashManager(&hash);
    cipher.SetAlgorithm("DES Triple 24byte");
    cipher.InitKey(kSessionKey, nullptr);
  }
};

// The parts of opening: cipher setup with key, hex and triple DES of the
// payload, hex of the wrapped digest, RSA component with both keys and private
// operation, digest of the text.
void BM_OpenParts(benchmark::State& state) {
  std::string packet = MakeSealedPacket(kText, 1, kPublicKey, kSessionKey);
  std::string payload = packet.substr(6);
  const std::string wrapped_hex =
      OpeningManagers().cipher.DecryptText(FormatToBinary(payload, 16)).substr(4 + 40 + 4);
  for (auto _ : state) {
    OpeningManagers managers;
    benchmark::DoNotOptimize(managers.cipher.DecryptText(FormatToBinary(payload, 16)));
    TRSA rsa;
    rsa.SetKeyBits(kb0512);
    rsa.SetPublicKey(kPublicKey);
    rsa.SetPrivateKey(kPrivateKey);
    std::string digest = rsa.PrivateDecrypt(FormatToBinary(wrapped_hex, 16));
    managers.hash.HashText(kText);
    benchmark::DoNotOptimize(digest == managers.hash.DigestValue());
  }
}
BENCHMARK(BM_OpenParts)->Name("OpenParts/40/ostrel");

}  // namespace
}  // namespace ostrel
