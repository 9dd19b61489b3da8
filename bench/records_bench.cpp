// Account tables: a customer lookup by HASH code with a thousand and with a million customers
// (the larger should cost at most twice the smaller), next to a bare SQLite statement doing the
// same search, and debits with their payment records, each a committed transaction, per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db_file.h"
#include "records/accounts.h"

namespace ostrel {
namespace {

// A distinct 40-digit HASH-like code for each number, cheap to make a million of.
std::string SyntheticHash(std::uint64_t n) {
  std::string out;
  std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
  while (out.size() < 40) {
    x ^= x >> 30, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 27, x *= 0x94D049BB133111EBull, x ^= x >> 31;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(x));
    out += buf;
  }
  out.resize(40);
  return out;
}

// Tables with Count customers in a temporary folder, built once per run in one transaction.
class Bank {
 public:
  explicit Bank(int count) : count_(count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    Open();
    Fill(accounts_->Customers().File());
    Open();  // afresh, as the server starts on existing tables
  }

  void Fill(TDbFile& file) {
    TDbTransaction fill(file);
    TDbQuery insert(file,
                    "INSERT INTO \"zakaznik\" (\"Jmeno\", \"Prijmeni\", \"Ulice\", \"Obec\", \"PSC\", \"RC\", "
                    "\"Telefon\", \"C_Konta\", \"Konto\", \"Heslo\", \"HASH\") "
                    "VALUES ('Jan', 'Novak', '', 'Brno', '60200', ?1, '', ?2, 1000000000, '', ?3)");
    for (int i = 0; i < count_; ++i) {
      insert.Bind(1, std::to_string(7000000000LL + i)).Bind(2, std::to_string(100000 + i)).Bind(3, SyntheticHash(i));
      insert.Run();
    }
    fill.Commit();
  }
  ~Bank() {
    accounts_.reset();
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  TAccounts& Accounts() { return *accounts_; }
  int Count() const { return count_; }
  const std::string& Folder() const { return folder_; }

  static Bank& Of(int count) {
    static std::map<int, std::unique_ptr<Bank>> banks;
    auto& bank = banks[count];
    if (!bank) bank = std::make_unique<Bank>(count);
    return *bank;
  }

 private:
  void Open() {
    accounts_.reset();
    session_ = std::make_unique<TSession>(kSessionName);
    session_->AddStandardAlias(kAliasName, folder_, kAliasDriver);
    accounts_ = std::make_unique<TAccounts>(*session_, kAliasName);
  }

  int count_;
  std::string folder_;
  std::unique_ptr<TSession> session_;
  std::unique_ptr<TAccounts> accounts_;
};

void Lookup(benchmark::State& state, int customers) {
  Bank& bank = Bank::Of(customers);
  std::vector<std::string> targets;
  for (int i = 0; i < 1024; ++i) targets.push_back(SyntheticHash((i * 7919ull) % bank.Count()));
  std::size_t next = 0, found = 0;
  for (auto _ : state) {
    auto c = bank.Accounts().FindCustomerByHash(targets[next++ % targets.size()]);
    found += c.has_value();
    benchmark::DoNotOptimize(c);
  }
  if (found != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a customer was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(Lookup, 1000, 1000)->Name("Lookup/1000/ostrel");
BENCHMARK_CAPTURE(Lookup, 1000000, 1000000)->Name("Lookup/1000000/ostrel");

// The floor: one prepared, bound, indexed SELECT of the whole record on a connection of its
// own to the same file, without the table's current record or the code page conversions.
void BareLookup(benchmark::State& state, int customers) {
  Bank& bank = Bank::Of(customers);
  std::vector<std::string> targets;
  for (int i = 0; i < 1024; ++i) targets.push_back(SyntheticHash((i * 7919ull) % bank.Count()));
  sqlite3* db = nullptr;
  sqlite3_open_v2((bank.Folder() + "/" + kCustomerTableFile).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, * FROM \"zakaznik\" WHERE \"HASH\" = ?1 ORDER BY rowid LIMIT 1", -1, &q,
                     nullptr);
  std::size_t next = 0, found = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& hash = targets[next++ % targets.size()];
    sqlite3_bind_text(q, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    if (sqlite3_step(q) == SQLITE_ROW) {
      ++found;
      for (int c = 0; c < sqlite3_column_count(q); ++c) bytes += sqlite3_column_bytes(q, c);
    }
    sqlite3_reset(q);
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(q);
  sqlite3_close(db);
  if (found != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a customer was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BareLookup, 1000, 1000)->Name("Lookup/1000/sqlite");
BENCHMARK_CAPTURE(BareLookup, 1000000, 1000000)->Name("Lookup/1000000/sqlite");

void Debit(benchmark::State& state) {
  Bank& bank = Bank::Of(1000);
  int i = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string account = std::to_string(100000 + (i++ % 1000));
    TDebitResult r = bank.Accounts().Debit(account, 1, SyntheticHash(0), LocalDateTime::Now());
    if (r.Status != TDebitStatus::Applied) {
      state.SkipWithError("the debit was not applied");
      break;
    }
  }
  // Each debit waits for the disk, so the rate is per second of wall time, not of CPU time.
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  state.counters["debits_per_s"] = static_cast<double>(state.iterations()) / wall.count();
}
BENCHMARK(Debit)->Name("DebitWithPaymentRecord/1000/ostrel");

}  // namespace
}  // namespace ostrel
