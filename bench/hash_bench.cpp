// MD5, SHA-1 and SHA-0 throughput beside OpenSSL's libcrypto in the same run. SHA-1 and
// SHA-0 also run on the portable path ("ostrel-portable") to show what the CPU's SHA
// instructions add.
#include <openssl/evp.h>

#include <string>

#include <benchmark/benchmark.h>

#include "crypto/hash_md4.h"

namespace {

using namespace ostrel;

std::string Input(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 17);
  return data;
}

void Ours(benchmark::State& state, THashClass cls, bool cpu, std::int64_t size) {
  // The switch outlives this call, so it is set before the hash is created and put back to true
  // after the loop; otherwise a portable run would slow the runs after it.
  SetShaInstructionsAllowed(cpu);
  const std::string data = Input(static_cast<std::size_t>(size));
  std::unique_ptr<THash> hash = cls->Create();
  for (auto _ : state) {
    // One hash object serves all iterations, so each message has to start afresh here.
    hash->StartDigest();
    hash->AddData(data.data(), static_cast<int>(data.size()));
    hash->FinishDigest();
    benchmark::DoNotOptimize(hash->DigestBytes()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  SetShaInstructionsAllowed(true);
}

void OpenSsl(benchmark::State& state, const EVP_MD* md, std::int64_t size) {
  const std::string data = Input(static_cast<std::size_t>(size));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    // The context is allocated once and initialised again for each message; EVP_DigestFinal_ex
    // leaves it usable for that.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out[0]);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

// Registered by hand so that the names read <primitive>/<bytes>/<impl>.
int Register() {
  for (std::int64_t size : {64, 1024, 65536}) {
    std::string bytes = std::to_string(size);
    // The inner lambdas run long after Register has returned, so they capture by value. They also
    // hold cls as a function pointer and call it only when the benchmark runs, not during static
    // initialisation.
    auto ours = [size, bytes](const char* primitive, THashClass (*cls)(), bool cpu,
                              const char* impl) {
      benchmark::RegisterBenchmark((std::string(primitive) + "/" + bytes + "/" + impl).c_str(),
                                   [cls, cpu, size](benchmark::State& s) { Ours(s, cls(), cpu, size); });
    };
    auto theirs = [size, bytes](const char* primitive, const EVP_MD* (*md)()) {
      benchmark::RegisterBenchmark((std::string(primitive) + "/" + bytes + "/openssl").c_str(),
                                   [md, size](benchmark::State& s) { OpenSsl(s, md(), size); });
    };
    ours("MD5", &THash_MD5::Class, true, "ostrel");
    theirs("MD5", &EVP_md5);
    ours("SHA1", &THash_SHA1::Class, true, "ostrel");
    ours("SHA1", &THash_SHA1::Class, false, "ostrel-portable");
    theirs("SHA1", &EVP_sha1);
    // SHA-0 has no OpenSSL row and is compared only with its own portable path. Each size thus
    // adds seven benchmarks, 21 in all.
    ours("SHA0", &THash_SHA::Class, true, "ostrel");
    ours("SHA0", &THash_SHA::Class, false, "ostrel-portable");
  }
  return 0;
}

// Initialising this constant runs Register before main, so the benchmarks are known when the
// library starts them; the value itself carries nothing.
const int registered = Register();

}  // namespace
