// `ostrel status` on a large bank: the figures it reads (ReadStatusFigures) with a million
// customers, a million payments and a million purchases in the journal (a few hundred of them
// open), next to the same figures counted from every row, as the status did before the
// summaries. The rows go straight into a temporary data folder, once per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/status_figures.h"
#include "platform/db_file.h"
#include "records/accounts.h"
#include "records/gateway_store.h"
#include "records/table_totals.h"

namespace ostrel {
namespace {

constexpr int kRows = 1000000;
constexpr int kOpenEvery = 4000;  // one purchase in so many is still open

class LargeBank {
 public:
  LargeBank() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-status-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    TSession session(kSessionName);
    session.AddStandardAlias(kAliasName, folder_, kAliasDriver);
    TAccounts accounts(session, kAliasName);  // the tables and their summaries, as a server makes them
    TGatewayStore store(session, kAliasName);
    {
      TDbFile& file = accounts.Customers().File();
      TDbTransaction fill(file);
      TDbQuery insert(file,
                      "INSERT INTO \"zakaznik\" (\"Jmeno\", \"Prijmeni\", \"Obec\", \"RC\", \"C_Konta\", \"Konto\", "
                      "\"HASH\") VALUES ('Jan', 'Novak', 'Brno', ?1, ?2, ?3, '')");
      for (int i = 0; i < kRows; ++i) {
        insert.Bind(1, std::to_string(7000000000LL + i)).Bind(2, std::to_string(100000 + i)).Bind(3, std::int64_t{1000 + i % 5000});
        insert.Run();
      }
      fill.Commit();
    }
    {
      TDbFile& file = accounts.Payments().File();
      TDbTransaction fill(file);
      TDbQuery insert(file,
                      "INSERT INTO \"platbyz\" (\"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\") "
                      "VALUES ('', '2026-01-01', '12:00:00', ?1, '200000')");
      for (int i = 0; i < kRows; ++i) {
        insert.Bind(1, std::int64_t{1 + i % 900});
        insert.Run();
      }
      fill.Commit();
    }
    {
      TDbFile& file = store.File();
      TDbTransaction fill(file);
      TDbQuery insert(file,
                      "INSERT INTO ostrel_purchase (Stage, Amount, Debit, Steps, OpenedAt, DebitSentAt, UpdatedAt, "
                      "Outcome, Settled) VALUES (?1, 100, 1, 0, 0, 0, 0, '', ?2)");
      for (int i = 0; i < kRows; ++i) {
        const bool open = i % kOpenEvery == 0;
        insert.Bind(1, std::int64_t{open ? 4 : 7}).Bind(2, std::int64_t{open ? 0 : 1});
        insert.Run();
      }
      fill.Commit();
    }
  }
  ~LargeBank() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& Folder() const { return folder_; }

  static LargeBank& Get() {
    static LargeBank bank;
    return bank;
  }

 private:
  std::string folder_;
};

// What the command reads, each time afresh: a read-only session opened on the folder, the
// summaries, the 20 oldest open purchases and the last 5 payments.
void Status(benchmark::State& state) {
  LargeBank& bank = LargeBank::Get();
  std::int64_t customers = 0;
  for (auto _ : state) {
    StatusFigures f = ReadStatusFigures(bank.Folder(), 20, 5);
    customers = f.customers;
    benchmark::DoNotOptimize(f);
  }
  if (customers != kRows) state.SkipWithError("the summary does not count every customer");
}
BENCHMARK(Status)->Name("Status/1000000/ostrel")->Unit(benchmark::kMillisecond);

// The same figures from every row, as a folder without summaries is counted.
void StatusCounted(benchmark::State& state) {
  LargeBank& bank = LargeBank::Get();
  for (auto _ : state) {
    TSession session(kSessionName);
    session.SetReadOnly(true);
    session.AddStandardAlias(kAliasName, bank.Folder(), kAliasDriver);
    TAccounts accounts(session, kAliasName);
    TGatewayStore store(session, kAliasName);
    TTotals c = CountedTotals(accounts.Customers().File(), CustomerTotalsDef());
    TTotals p = CountedTotals(accounts.Payments().File(), PaymentTotalsDef());
    TTotals j = CountedTotals(store.File(), PurchaseTotalsDef());
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(StatusCounted)->Name("StatusCounted/1000000/ostrel")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
