// A simulated year at 10 purchases a second with the defaults, as the files hold it: what the
// bounds keep is inserted in full (scaled by OSTREL_YEAR_FILL, 1 by hand), what is kept for
// good (the payments) at a hundredth of a year and extrapolated linearly. With the defaults:
//   - the gateway's journal keeps the settled purchases of [Banks] MemoryDays (7 days:
//     6,048,000), and the hourly pruning finds one hour more past the bound (36,000);
//   - the single-use table keeps the digests of the live and the grace pair: two a purchase,
//     so [PeerKeys] MostDigests (1,000,000) ends a pair after 13.9 hours, before RotateSeconds
//     (a day); the most it holds is the replaced pair's million and the 12,000 of the new pair
//     at the end of the grace (GraceSeconds, 10 minutes), when the million goes;
//   - each bank's memory keeps MemoryDays of entries (two rows a purchase at each bank), with
//     an hour past the bound for its hourly pruning;
//   - the payments keep every purchase: 3,153,600 rows (a hundredth of 315,360,000);
//   - a million customers and ten thousand merchants.
// The rows go straight into a temporary folder in big transactions, once per run, each as the
// server writes it (its texts and digests of the same lengths). Measured on that folder: the
// store operations of one purchase (the banks' lookups, debit, credit, memories and payment
// record, the gateway's journal rows and digests), an enquiry's lookup, each pruning's batch
// (its longest pause of the engine), what `ostrel status` reads, the conversion of the
// single-use table of the release before, and each file's bytes after the fill.
//
// OSTREL_YEAR_FILL=0.1 (the default, half a minute) takes that share of every count above;
// OSTREL_YEAR_FILL=1 fills what the defaults keep (some minutes). The folder is made under
// TMPDIR. The same purchase on an empty folder is measured beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/status_figures.h"
#include "platform/cp1250.h"
#include "platform/db_datetime.h"
#include "platform/db_file.h"
#include "platform/db_session.h"
#include "records/accounts.h"
#include "records/bank_memory.h"
#include "records/gateway_store.h"
#include "records/hash_code.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPerSecond = 10;
constexpr std::int64_t kYear = 365LL * 24 * 3600 * kPerSecond;  // 315,360,000 purchases
constexpr int kMemoryDays = 7;
constexpr std::int64_t kKept = kMemoryDays * 24LL * 3600 * kPerSecond;  // 6,048,000
constexpr std::int64_t kPastBound = 3600 * kPerSecond;                  // an hour's: 36,000
constexpr std::int64_t kMostDigests = 1000000;
constexpr std::int64_t kGraceDigests = 2 * 600 * kPerSecond;  // 12,000
constexpr std::int64_t kPaymentsShare = 100;                  // a hundredth of a year
constexpr std::int64_t kCustomers = 1000000, kMerchants = 10000;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

constexpr char kCustomerAccount[] = "100-200/0100";
constexpr char kMerchantAccount[] = "300-400/0300";

double Fill() {
  const char* text = std::getenv("OSTREL_YEAR_FILL");
  const double fill = text ? std::atof(text) : 0.1;
  return fill > 0 && fill <= 1 ? fill : 0.1;
}

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TempFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The bytes the file's pages take (its log included while it is open).
double FileBytes(TDbFile& file) {
  TDbQuery count(file, "PRAGMA page_count");
  count.Step();
  const std::int64_t pages = count.Integer(0);
  TDbQuery size(file, "PRAGMA page_size");
  size.Step();
  return static_cast<double>(pages * size.Integer(0));
}

// Runs Sql (a statement that takes the number of rows as ?1 and, when it names it, now in
// seconds or milliseconds as ?2) as one transaction of Rows rows; the bytes it added.
double Insert(TDbFile& file, std::int64_t rows, std::int64_t now, const std::string& sql) {
  const double before = FileBytes(file);
  TDbTransaction fill(file);
  TDbQuery q(file, sql);
  q.Bind(1, rows);
  if (sql.find("?2") != std::string::npos) q.Bind(2, now);
  q.Run();
  fill.Commit();
  return FileBytes(file) - before;
}

// The counter N of the rows 0..?1-1, for the inserts below.
#define OSTREL_ROWS "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "

class SimulatedYear {
 public:
  static SimulatedYear& Get() {
    static SimulatedYear year(true);
    return year;
  }
  // The same folder with the bench's customer and merchant alone.
  static SimulatedYear& Empty() {
    static SimulatedYear year(false);
    return year;
  }
  ~SimulatedYear() {
    store_.reset();
    accounts_.reset();
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  const std::string& Folder() const { return folder_; }
  TAccounts& Accounts() { return *accounts_; }
  TGatewayStore& Store() { return *store_; }
  double FillShare() const { return fill_; }
  std::int64_t Count(std::int64_t full) const {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(full) * fill_));
  }

  // What the fill made: bytes per file, bytes per row of each kind.
  struct Sizes {
    double brana = 0, zakaznik = 0, obchod = 0, platbyz = 0;
    double journal_row = 0, digest_row = 0, issuer_memory_purchase = 0, acquirer_memory_purchase = 0,
           payment_row = 0, customer_row = 0, merchant_row = 0;
    std::int64_t journal_rows = 0, digest_rows = 0, memory_rows = 0, payment_rows = 0;
  };
  const Sizes& Filled() const { return sizes_; }

  // The store operations of one purchase, as the three roles of one server perform them on
  // this folder (the one customer and merchant of the bench).
  void Purchase() {
    const std::int64_t n = ++purchases_;
    const std::string tag = std::to_string(n);
    const std::string issuer_key = "issuer key of purchase " + tag;      // 24 bytes or so, as made
    const std::string acquirer_key = "acquirer key of purch " + tag;
    const std::string debit_packet = "the debit's sealed 8 " + tag;
    const std::string credit_packet = "the credit's sealed 8 " + tag;
    TAccounts& a = *accounts_;
    TGatewayStore& g = *store_;
    // The gateway: the 3 and the 79 looked for, the purchase opened.
    const std::string amount_digest = SingleUseDigest("amount " + tag);
    const std::string section_digest = SingleUseDigest("section " + tag);
    g.WasUsed(amount_digest);
    g.WasUsed(section_digest);
    TJournalPurchase row;
    row.Stage = 1;
    row.Amount = 1;
    row.OpenedAt = WallMs();
    row.Outcome = "under way";
    row.Id = g.SavePurchase(row, true, false);
    // The Issuer's key came: the lookup (5) at the Issuer.
    row.Stage = 2;
    row.Steps = 1;
    row.CustomerHash = Secret(customer_hash_);
    row.MerchantHash = Secret(merchant_hash_);
    row.IssuerSessionKey = Secret(issuer_key);
    g.SavePurchase(row, true, false);
    g.WasUsed(section_digest);
    a.FindCustomerByHash(customer_hash_);
    // The Issuer's 7: the debit goes with the digests, the Issuer applies it (8).
    row.Stage = 3;
    row.DebitSentAt = WallMs();
    const std::vector<TSingleUseMark> digests = {{TSingleUse::AmountPacket, amount_digest, 2},
                                                 {TSingleUse::CustomerSection, section_digest, 2}};
    if (g.SavePurchaseTaking(row, true, digests) == 0) throw std::runtime_error("digests taken already");
    TTransferMemo debit{issuer_key, debit_packet};
    if (a.Debit(kCustomerAccount, 1, customer_hash_, LocalDateTime::Now(), &debit).Status != TDebitStatus::Applied) {
      throw std::runtime_error("the debit was refused");
    }
    // The Acquirer's lookup (4) with its memory, the merchant's account (6) in the journal.
    a.FindMerchantByHash(merchant_hash_);
    a.AcquirerMemory().RecordLookup(acquirer_key, kMerchantAccount);
    row.Steps = 1 | 2 | 4 | 8;
    row.Stage = 4;
    row.Debit = 1;
    row.MerchantAccount = kMerchantAccount;
    row.AcquirerSessionKey = Secret(acquirer_key);
    g.SavePurchase(row, true, true);
    // The credit (8) at the Acquirer, the merchant's account in the Issuer's payment record.
    a.AcquirerMemory().FindLookup(acquirer_key);
    TTransferMemo credit{acquirer_key, credit_packet};
    if (a.Credit(kMerchantAccount, 1, &credit).Status != TCreditStatus::Applied) {
      throw std::runtime_error("the credit was refused");
    }
    if (std::optional<TAppliedDebit> applied = a.IssuerMemory().FindDebit(issuer_key)) {
      a.SetPaymentMerchantAccount(applied->PaymentId, kMerchantAccount);
    }
    // The credit confirmed (12): settled.
    row.Stage = 7;
    row.Outcome = "completed";
    g.SavePurchase(row, false, false);
    g.DropSettledWhenDue(kMemoryDays);
  }

  // An enquiry's store operation (1): the Issuer's lookup of the customer.
  void Enquiry() {
    if (!accounts_->FindCustomerByHash(customer_hash_)) throw std::runtime_error("no customer");
  }

 private:
  explicit SimulatedYear(bool filled) : folder_(TempFolder("ostrel-bench-year")), fill_(Fill()) {
    session_ = std::make_unique<TSession>(kSessionName);
    session_->AddStandardAlias(kAliasName, folder_, kAliasDriver);
    accounts_ = std::make_unique<TAccounts>(*session_, kAliasName, kMemoryDays);
    store_ = std::make_unique<TGatewayStore>(*session_, kAliasName);
    AddBenchAccounts();
    if (filled) FillYear();
  }

  void FillYear() {
    const std::int64_t now_ms = WallMs(), now_s = now_ms / 1000;
    const std::int64_t kept = Count(kKept), past = Count(kPastBound);
    const std::int64_t memory_rows = kept + past;
    sizes_.memory_rows = memory_rows;

    TDbFile& customers = accounts_->Customers().File();
    sizes_.customer_row = Insert(customers, Count(kCustomers), now_s,
                                 "INSERT INTO \"zakaznik\" (\"Jmeno\", \"Prijmeni\", \"Obec\", \"RC\", \"C_Konta\", "
                                 "\"Konto\", \"HASH\") " OSTREL_ROWS
                                 "SELECT 'Jan', 'Novák', 'Brno', 7000000000 + i, '1' || (100000 + i) || '/0100', "
                                 "10000 + i % 5000, hex(randomblob(20)) FROM n") /
                          static_cast<double>(Count(kCustomers));
    TDbFile& merchants = accounts_->Merchants().File();
    sizes_.merchant_row = Insert(merchants, Count(kMerchants), now_s,
                                 "INSERT INTO \"obchod\" (\"Nazev\", \"ICO\", \"DIC\", \"C_Konta\", \"Konto\", \"HASH\") " OSTREL_ROWS
                                 "SELECT 'Knihkupectví ' || i, 10000000 + i, 'CZ' || (10000000 + i), "
                                 "'3' || (100000 + i) || '/0300', 0, hex(randomblob(20)) FROM n") /
                          static_cast<double>(Count(kMerchants));
    // The Issuer's memory: each purchase's debit (its key as hex, as kept for a reversal) and
    // its packet, spread over the week and the hour past it; ?2 is now in seconds.
    const std::string age_s = "(?2 - CAST((?1 - i) * 0.1 / " + std::to_string(fill_) + " AS INTEGER))";
    const std::string issuer_debits =
        "INSERT INTO ostrel_issuer_debit (SessionKey, KeyDigest, Account, HASH, Debit, PaymentId, ReversalId, "
        "AppliedAt) " OSTREL_ROWS "SELECT hex(randomblob(24)), hex(randomblob(20)), '1' || (100000 + i % 1000000) || "
        "'/0100', hex(randomblob(20)), 1 + i % 5000, i + 1, NULL, " + age_s + " FROM n";
    const std::string issuer_packets =
        "INSERT INTO ostrel_applied_transfer (PacketDigest, KeyDigest, PaymentId, AppliedAt) " OSTREL_ROWS
        "SELECT hex(randomblob(20)), hex(randomblob(20)), i + 1, " + age_s + " FROM n";
    sizes_.issuer_memory_purchase =
        (Insert(customers, memory_rows, now_s, issuer_debits) + Insert(customers, memory_rows, now_s, issuer_packets)) /
        static_cast<double>(memory_rows);
    // The Acquirer's: each purchase's lookup (with its key) and its credit's packet.
    TDbFile& acquirer = accounts_->AcquirerMemory().File();
    const std::string lookups =
        "INSERT INTO ostrel_acquirer_lookup (KeyDigest, SessionKey, Account, FoundAt) " OSTREL_ROWS
        "SELECT hex(randomblob(20)), hex(randomblob(24)), '3' || (100000 + i % 10000) || '/0300', " + age_s + " FROM n";
    const std::string acquirer_packets =
        "INSERT INTO ostrel_applied_transfer (PacketDigest, KeyDigest, PaymentId, AppliedAt) " OSTREL_ROWS
        "SELECT hex(randomblob(20)), hex(randomblob(20)), NULL, " + age_s + " FROM n";
    sizes_.acquirer_memory_purchase =
        (Insert(acquirer, memory_rows, now_s, lookups) + Insert(acquirer, memory_rows, now_s, acquirer_packets)) /
        static_cast<double>(memory_rows);
    // The payments: one a purchase, with the customer's HASH code and the merchant's account.
    sizes_.payment_rows = Count(kYear / kPaymentsShare);
    TDbFile& payments = accounts_->Payments().File();
    sizes_.payment_row = Insert(payments, sizes_.payment_rows, now_s,
                                "INSERT INTO \"platbyz\" (\"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\") " OSTREL_ROWS
                                "SELECT hex(randomblob(20)), date(?2 - (?1 - i), 'unixepoch'), "
                                "time(?2 - (?1 - i), 'unixepoch'), 1 + i % 5000, '3' || (100000 + i % 10000) || '/0300' "
                                "FROM n") /
                         static_cast<double>(sizes_.payment_rows);
    // The gateway's journal: settled purchases, their keys and HASH codes blanked as the
    // settled row keeps them; ?2 is now in milliseconds.
    TDbFile& gateway = store_->File();
    sizes_.journal_rows = memory_rows;
    const std::string age_ms = "(?2 - CAST((?1 - i) * 100 / " + std::to_string(fill_) + " AS INTEGER))";
    const std::string journal =
        "INSERT INTO ostrel_purchase (Stage, Amount, Debit, Steps, MerchantAccount, CustomerHash, MerchantHash, "
        "IssuerSessionKey, AcquirerSessionKey, IssuerPublicKey, AcquirerPublicKey, OpenedAt, DebitSentAt, "
        "UpdatedAt, Outcome, Settled) " OSTREL_ROWS
        "SELECT 7, 1 + i % 5000, 1, 15, '3' || (100000 + i % 10000) || '/0300', '', '', '', '', '', '', " +
        age_ms + " - 9000, " + age_ms + " - 8000, " + age_ms + ", 'completed', 1 FROM n";
    sizes_.journal_row = Insert(gateway, memory_rows, now_ms, journal) / static_cast<double>(memory_rows);
    // The digests: the replaced pair's (1) and the new pair's (2).
    sizes_.digest_rows = Count(kMostDigests) + Count(kGraceDigests);
    sizes_.digest_row = (Insert(gateway, Count(kMostDigests), now_s,
                                "INSERT INTO ostrel_single_use (Digest, KeyId, Kind) " OSTREL_ROWS
                                "SELECT randomblob(16), 1, 1 + i % 2 FROM n") +
                         Insert(gateway, Count(kGraceDigests), now_s,
                                "INSERT INTO ostrel_single_use (Digest, KeyId, Kind) " OSTREL_ROWS
                                "SELECT randomblob(16), 2, 1 + i % 2 FROM n")) /
                        static_cast<double>(sizes_.digest_rows);
    for (TDbFile* file : {&gateway, &customers, &merchants, &payments}) file->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    sizes_.brana = FileBytes(gateway);
    sizes_.zakaznik = FileBytes(customers);
    sizes_.obchod = FileBytes(merchants);
    sizes_.platbyz = FileBytes(payments);
  }

  void AddBenchAccounts() {
    customer_hash_ = CustomerHashCode("Jan", Utf8ToCp1250("Novák"), "7001011234", "heslo");
    merchant_hash_ = MerchantHashCode(Utf8ToCp1250("Knihkupectví"), "12345678", "CZ12345678");
    TTable& customers = accounts_->Customers();
    customers.Insert();
    customers.SetFieldAsString("Jmeno", "Jan");
    customers.SetFieldAsString("Prijmeni", "Novák");
    customers.SetFieldAsString("RC", "7001011234");
    customers.SetFieldAsString("C_Konta", kCustomerAccount);
    customers.SetFieldAsInteger("Konto", 2000000000);
    customers.SetFieldAsString("HASH", customer_hash_);
    customers.Post();
    TTable& merchants = accounts_->Merchants();
    merchants.Insert();
    merchants.SetFieldAsString("Nazev", "Knihkupectví");
    merchants.SetFieldAsString("ICO", "12345678");
    merchants.SetFieldAsString("DIC", "CZ12345678");
    merchants.SetFieldAsString("C_Konta", kMerchantAccount);
    merchants.SetFieldAsInteger("Konto", 0);
    merchants.SetFieldAsString("HASH", merchant_hash_);
    merchants.Post();
  }

  std::string folder_;
  double fill_;
  std::unique_ptr<TSession> session_;
  std::unique_ptr<TAccounts> accounts_;
  std::unique_ptr<TGatewayStore> store_;
  std::string customer_hash_, merchant_hash_;
  std::int64_t purchases_ = 0;
  Sizes sizes_;
};

template <class F>
std::vector<double> TimesMs(int count, F f) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    f();
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return out;
}
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Each file's bytes after the fill, and what a year makes of them: the bounded files as they
// are at a fill of 1 (what the defaults keep), the payments a hundred times over.
void Sizes(benchmark::State& state) {
  SimulatedYear& year = SimulatedYear::Get();
  for (auto _ : state) benchmark::DoNotOptimize(year.Filled());
  const SimulatedYear::Sizes& s = year.Filled();
  const double share = year.FillShare();
  state.counters["fill"] = share;
  state.counters["brana_bytes"] = s.brana;
  state.counters["zakaznik_bytes"] = s.zakaznik;
  state.counters["obchod_bytes"] = s.obchod;
  state.counters["platbyz_bytes"] = s.platbyz;
  state.counters["brana_year_bytes"] = s.brana / share;
  state.counters["zakaznik_year_bytes"] = s.zakaznik / share;
  state.counters["obchod_year_bytes"] = s.obchod / share;
  state.counters["platbyz_year_bytes"] = s.platbyz / share * kPaymentsShare;  // extrapolated
  state.counters["journal_bytes_per_purchase"] = s.journal_row;
  state.counters["digest_bytes_per_row"] = s.digest_row;
  state.counters["issuer_memory_bytes_per_purchase"] = s.issuer_memory_purchase;
  state.counters["acquirer_memory_bytes_per_purchase"] = s.acquirer_memory_purchase;
  state.counters["payment_bytes_per_purchase"] = s.payment_row;
  state.counters["customer_bytes"] = s.customer_row;
  state.counters["merchant_bytes"] = s.merchant_row;
}
BENCHMARK(Sizes)->Name("Year/sizes/ostrel")->Iterations(1)->Unit(benchmark::kMillisecond);

// Every pruning batch the fill leaves due, each timed (before the purchases below, whose
// journal writes would take the journal's in passing): the journal's hour past the bound
// (DropSettledBefore, as DropSettledWhenDue runs it), the replaced pair's million digests at
// the end of its grace, and the hour past the bound of each bank's memory. The longest batch
// is the longest pause of the engine for upkeep.
void Pruning(benchmark::State& state) {
  SimulatedYear& year = SimulatedYear::Get();
  for (auto _ : state) {
    TGatewayStore& g = year.Store();
    const std::int64_t bound = WallMs() - kMemoryDays * kDayMs;
    std::vector<double> journal, digests, issuer, acquirer;
    std::size_t rows = 0;
    for (bool more = true; more;) {
      journal.push_back(TimesMs(1, [&] { more = g.DropSettledBefore(bound, TGatewayStore::kDropBatch) ==
                                                TGatewayStore::kDropBatch; })[0]);
    }
    for (bool more = true; more;) {
      digests.push_back(TimesMs(1, [&] {
        rows = g.DropSingleUseBefore(2, TGatewayStore::kDropBatch);
        more = rows == TGatewayStore::kDropBatch;
      })[0]);
    }
    for (auto [memory, times] : {std::pair{&year.Accounts().IssuerMemory(), &issuer},
                                 std::pair{&year.Accounts().AcquirerMemory(), &acquirer}}) {
      for (bool more = true; more;) {
        times->push_back(TimesMs(1, [&] { more = memory->DropOldBatch(TBankMemory::kDropBatch) > 0; })[0]);
      }
    }
    state.counters["journal_batches"] = static_cast<double>(journal.size());
    state.counters["journal_batch_max_ms"] = Max(journal);
    state.counters["journal_batch_median_ms"] = Median(journal);
    state.counters["digest_batches"] = static_cast<double>(digests.size());
    state.counters["digest_batch_max_ms"] = Max(digests);
    state.counters["digest_batch_median_ms"] = Median(digests);
    state.counters["issuer_memory_batches"] = static_cast<double>(issuer.size());
    state.counters["issuer_memory_batch_max_ms"] = Max(issuer);
    state.counters["issuer_memory_batch_median_ms"] = Median(issuer);
    state.counters["acquirer_memory_batches"] = static_cast<double>(acquirer.size());
    state.counters["acquirer_memory_batch_max_ms"] = Max(acquirer);
    state.counters["acquirer_memory_batch_median_ms"] = Median(acquirer);
  }
}
BENCHMARK(Pruning)->Name("Year/pruning/ostrel")->Iterations(1)->Unit(benchmark::kMillisecond);

// The store operations of one purchase on the filled folder: 2 quick and 3 durable journal
// commits (one with the digests), the debit and the credit with the banks' memories, the
// payment record's merchant account, the lookups.
void PurchaseStore(benchmark::State& state, bool filled) {
  SimulatedYear& year = filled ? SimulatedYear::Get() : SimulatedYear::Empty();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      year.Purchase();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    times.push_back(took * 1e3);
  }
  state.counters["median_ms"] = Median(times);
  state.counters["max_ms"] = Max(times);
}
BENCHMARK_CAPTURE(PurchaseStore, filled, true)
    ->Name("Year/purchase_store/ostrel")
    ->UseManualTime()
    ->Iterations(51)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PurchaseStore, empty, false)
    ->Name("Year/purchase_store_empty/ostrel")
    ->UseManualTime()
    ->Iterations(51)
    ->Unit(benchmark::kMillisecond);

void EnquiryStore(benchmark::State& state) {
  SimulatedYear& year = SimulatedYear::Get();
  for (auto _ : state) year.Enquiry();
}
BENCHMARK(EnquiryStore)->Name("Year/enquiry_store/ostrel")->Unit(benchmark::kMicrosecond);

// What `ostrel status` reads, each time afresh.
void Status(benchmark::State& state) {
  SimulatedYear& year = SimulatedYear::Get();
  std::int64_t payments = 0;
  for (auto _ : state) {
    StatusFigures f = ReadStatusFigures(year.Folder(), 20, 5);
    payments = f.payments;
    benchmark::DoNotOptimize(f);
  }
  state.counters["payments"] = static_cast<double>(payments);
}
BENCHMARK(Status)->Name("Year/status/ostrel")->Unit(benchmark::kMillisecond);

// A gateway file of the release before, its single-use table at the most the defaults keep
// (hex digests with their time of use), opened by this release: the one-time conversion.
void UpgradeDigests(benchmark::State& state) {
  const double fill = Fill();
  const std::int64_t rows = std::max<std::int64_t>(1, static_cast<std::int64_t>((kMostDigests + kGraceDigests) * fill));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = TempFolder("ostrel-bench-upgrade");
    double before = 0;
    {
      TDbFile file(folder + "/" + kGatewayFile);
      file.Exec(
          "CREATE TABLE ostrel_single_use (Digest TEXT PRIMARY KEY NOT NULL, Kind INTEGER NOT NULL, "
          "UsedAt TEXT NOT NULL, KeyId INTEGER NOT NULL DEFAULT 0);"
          "CREATE INDEX ostrel_single_use_key ON ostrel_single_use (KeyId)");
      before = Insert(file, rows, 0,
                      "INSERT INTO ostrel_single_use (Digest, Kind, UsedAt, KeyId) " OSTREL_ROWS
                      "SELECT hex(randomblob(20)), 1 + i % 2, '2027-01-03 07:00:00', 1 + i / 1000000 FROM n");
    }
    state.ResumeTiming();
    double after = 0;
    {
      TSession session(kSessionName);
      session.AddStandardAlias(kAliasName, folder, kAliasDriver);
      TGatewayStore store(session, kAliasName);
      state.PauseTiming();
      TDbQuery q(store.File(), "SELECT count(*) FROM ostrel_single_use");
      q.Step();
      if (q.Integer(0) != rows) state.SkipWithError("the conversion lost rows");
      // The old table's pages are free now, for the rows to come.
      TDbQuery free(store.File(), "PRAGMA freelist_count");
      free.Step();
      after = FileBytes(store.File()) - static_cast<double>(free.Integer(0)) * 4096;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["hex_bytes_per_row"] = before / static_cast<double>(rows);
    state.counters["bytes_per_row"] = after / static_cast<double>(rows);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(UpgradeDigests)->Name("Year/upgrade_digests/ostrel")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
