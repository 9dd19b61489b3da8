// The gateway's file after a long run, as the bounds leave it: a journal of a million settled
// purchases (a tenth of them past MemoryDays, to be pruned) and the single-use digests of two
// key pairs for wallets and shops (a million each, the cap; one pair has gone and its digests
// are to be dropped). Measured: one pruning batch of each (the engine's longest pause for
// upkeep: nothing else of it runs in one step), a single-use digest taken (a purchase's write
// at that size), and the file's size. The rows go straight into a temporary folder, once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/db_file.h"
#include "platform/db_session.h"
#include "records/accounts.h"
#include "records/gateway_store.h"

namespace ostrel {
namespace {

constexpr int kJournal = 1000000;
constexpr int kPastBound = kJournal / 10;
constexpr int kDigestsPerPair = 1000000;
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class LongRun {
 public:
  LongRun() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-upkeep-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    session_.AddStandardAlias(kAliasName, folder_, kAliasDriver);
    store_ = std::make_unique<TGatewayStore>(session_, kAliasName);
    TDbFile& file = store_->File();
    const std::int64_t now = NowMs();
    {
      TDbTransaction fill(file);
      TDbQuery insert(file,
                      "INSERT INTO ostrel_purchase (Stage, Amount, Debit, Steps, OpenedAt, DebitSentAt, UpdatedAt, "
                      "Outcome, Settled) VALUES (7, 100, 1, 31, ?1, ?1, ?1, 'completed', 1)");
      for (int i = 0; i < kJournal; ++i) {
        // The oldest tenth is past a week; the rest spread over the week.
        const std::int64_t at = i < kPastBound ? now - 8 * kDay - i : now - (i % (7 * 24 * 3600)) * 1000;
        insert.Bind(1, at).Run();
      }
      fill.Commit();
    }
    {
      TDbTransaction fill(file);
      TDbQuery insert(file, "INSERT INTO ostrel_single_use (Digest, KeyId, Kind) VALUES (?1, ?2, 2)");
      for (int i = 0; i < 2 * kDigestsPerPair; ++i) {
        insert.BindBlob(1, SingleUseBytes(SingleUseDigest(std::to_string(i))))
            .Bind(2, std::int64_t{i < kDigestsPerPair ? 1 : 2})
            .Run();
      }
      fill.Commit();
    }
  }
  ~LongRun() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TGatewayStore& Store() { return *store_; }
  double FileMiB() const {
    std::error_code ec;
    return static_cast<double>(std::filesystem::file_size(folder_ + "/" + kGatewayFile, ec)) / (1024.0 * 1024.0);
  }
  static LongRun& Get() {
    static LongRun run;
    return run;
  }

 private:
  std::string folder_;
  TSession session_{kSessionName};
  std::unique_ptr<TGatewayStore> store_;
};

void BM_PruneJournalBatch(benchmark::State& state) {
  LongRun& run = LongRun::Get();
  std::size_t dropped = 0;
  for (auto _ : state) dropped += run.Store().DropSettledBefore(NowMs() - 7 * kDay, TGatewayStore::kDropBatch);
  state.counters["rows_per_batch"] = static_cast<double>(dropped) / static_cast<double>(state.iterations());
  state.counters["file_MiB"] = run.FileMiB();
}
// 200 batches: within the tenth past the bound, so each one deletes a whole batch.
BENCHMARK(BM_PruneJournalBatch)->Name("Upkeep/journal_batch/ostrel")->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_DropDigestsBatch(benchmark::State& state) {
  LongRun& run = LongRun::Get();
  std::size_t dropped = 0;
  for (auto _ : state) dropped += run.Store().DropSingleUseBefore(2, TGatewayStore::kDropBatch);
  state.counters["rows_per_batch"] = static_cast<double>(dropped) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DropDigestsBatch)->Name("Upkeep/digests_batch/ostrel")->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_MarkUsed(benchmark::State& state) {
  LongRun& run = LongRun::Get();
  std::int64_t i = 0;
  for (auto _ : state) run.Store().MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("new " + std::to_string(i++)), 2);
}
BENCHMARK(BM_MarkUsed)->Name("Upkeep/mark_used/ostrel")->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel
