// What the banks' conversations with their peers cost in memory: 100,000 wallets that
// exchanged keys (a 512-bit public key and a session key each) and then went idle, kept as the
// Issuer keeps them; and the same wallets once each was answered (its key's RSA component
// decoded for the answer, and let go again as the handling ends). Heap figures from the
// allocator, before and after, as counters: MiB in all and bytes a conversation.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "roles/conversations.h"
#include "rsa/keygen.h"
#include "transport/sealed.h"

namespace ostrel {
namespace {

constexpr int kWallets = 100000;

std::size_t HeapInUse() { return mallinfo2().uordblks; }

std::string Address(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
  return text;
}

void Conversations(benchmark::State& state, bool answered) {
  const TRsaKeyTexts keys = GenerateRsaKeyPair();
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    {
      ConversationTable table({kWallets, std::chrono::hours(1)});
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < kWallets; ++i) {
        PeerConversation& wallet = table.Heard(Address(i), now);
        wallet.public_key = keys.PublicKey;
        wallet.session_key = std::string(24, static_cast<char>('a' + i % 26));
        if (answered) {
          // Sealed once for the wallet, as an answer is; the handling's end lets the component go.
          benchmark::DoNotOptimize(MakeSealedPacket("1000", 2, wallet.public_key, wallet.session_key.Get().view()));
          wallet.public_key.DropDecoded();
        }
      }
      const std::size_t after = HeapInUse();
      state.counters["MiB"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
      state.counters["bytes_per_conversation"] = static_cast<double>(after - before) / kWallets;
      benchmark::DoNotOptimize(table.Size());
    }
  }
}

void BM_IdleWallets(benchmark::State& state) { Conversations(state, false); }
void BM_AnsweredWallets(benchmark::State& state) { Conversations(state, true); }
BENCHMARK(BM_IdleWallets)->Name("Conversations/100000/idle")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnsweredWallets)->Name("Conversations/100000/answered")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
