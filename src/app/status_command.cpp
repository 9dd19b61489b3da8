// ostrel status: what an administrator asks first. Whether a server holds the data folder,
// its roles and ports, the purchases open in the journal, the accounts and the last
// payments. It only reads: a folder without tables is told, not made.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/account_listing.h"
#include "app/account_rows.h"
#include "app/commands.h"
#include "app/data_folder.h"
#include "app/settings.h"
#include "app/status_figures.h"
#include "app/store_engine.h"
#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "platform/data_folder_lock.h"
#include "records/gateway_store.h"
#include "roles/purchase.h"

namespace ostrel {
namespace {

// The oldest open purchases listed; the rest are counted.
constexpr std::size_t kOpenShown = 20;

// The parser fills these fields and the stored callback reads them later. The check on --payments
// keeps the number between 0 and 1000000, so the cast to std::size_t in Status never meets a
// negative value.
struct StatusArgs {
  std::string data_dir;
  int payments = 5;
};

// Role("Issuer", true, 2001) gives "Issuer port 2001"; with on false it gives "Issuer off" and the
// port is left out.
std::string Role(const char* name, bool on, int port) {
  return std::string(name) + (on ? " port " + std::to_string(port) : " off");
}

// Prints each part as soon as it is known, so an exception halfway leaves the earlier lines on
// standard output, puts the reason on standard error and returns kExitFailed.
int Status(const StatusArgs& args) {
  try {
    const std::string folder = AppDataFolder(args.data_dir).path;
    std::unique_ptr<TAccountListing> listing = OpenAccountListing(folder);
    // Only SQLite keeps its tables as files in the folder, so only then are they looked for. This
    // stands before the first printf, so a refusal is not preceded by half a report.
    if (!OnPostgresql(FolderStoreSettings(folder))) RequireTables(folder);
    std::printf("data folder: %s\n", folder.c_str());
    const pid_t holder = DataFolderLock::Holder(folder);
    std::printf("server: %s\n", holder ? ("running (process " + std::to_string(holder) + ")").c_str() : "not running");

    const std::string ini = folder + "/" + kSettingsFileName;
    // A folder with no settings file is a normal state here: it gets a line of its own and the
    // tables are still reported.
    if (::access(ini.c_str(), F_OK) != 0) {
      std::printf("settings: no %s (a server makes it at its first start)\n", kSettingsFileName);
    } else {
      // The inner try keeps a malformed setting from ending the command: its message takes the
      // place of the roles line, and the figures below still follow.
      try {
        Settings s = ReadSettings(IniFile::Load(ini));
        // Only roles, ports and the address are printed, so the private keys are scrubbed before
        // anything else is done with the settings.
        s.keys.Wipe();
        std::printf("roles: %s, %s, %s; listening on %s\n", Role("Issuer", s.issuer_on, s.ports.issuer).c_str(),
                    Role("Acquirer", s.acquirer_on, s.ports.acquirer).c_str(),
                    Role("Gateway", s.gateway_on, s.ports.gateway).c_str(),
                    s.listen_address.empty() ? "all interfaces" : s.listen_address.c_str());
      } catch (const std::exception& e) {
        std::printf("settings: %s\n", Cp1250ToUtf8(e.what()).c_str());
      }
    }

    const StatusFigures f = listing->Figures(kOpenShown, static_cast<std::size_t>(args.payments));
    std::printf("tables: %s\n", listing->Where().c_str());
    if (!f.journal) {
      std::printf("purchases open: none (no purchase journal yet)\n");
    } else {
      std::printf("purchases open: %lld", static_cast<long long>(f.purchases_open));
      if (f.purchases_held > 0) std::printf(", %lld held for the operator", static_cast<long long>(f.purchases_held));
      std::printf("\n");
      for (const TJournalPurchase& p : f.oldest_open) {
        std::printf("  %lld: %lld Kč, %s since %s\n", static_cast<long long>(p.Id), static_cast<long long>(p.Amount),
                    PurchaseStageName(static_cast<PurchaseStage>(p.Stage)), UnixTime(p.UpdatedAt).c_str());
      }
      // With 25 purchases open and 20 listed this is 5; with 20 or fewer open it is 0 and the line
      // is left out.
      const long long more = f.purchases_open - static_cast<long long>(f.oldest_open.size());
      if (more > 0) std::printf("  and %lld more ('ostrel purchase list --open' lists them all)\n", more);
    }
    // The sum covers whole-number balances only, so the count of those left out is printed beside
    // it whenever there are some.
    auto balances = [](const char* who, std::int64_t count, std::int64_t konto, std::int64_t odd) {
      std::printf("%s: %lld, balances %lld Kč in all", who, static_cast<long long>(count), static_cast<long long>(konto));
      if (odd > 0) std::printf(" (%lld balances that are no whole number left out)", static_cast<long long>(odd));
      std::printf("\n");
    };
    balances("customers", f.customers, f.customers_konto, f.customers_odd);
    balances("merchants", f.merchants, f.merchants_konto, f.merchants_odd);

    std::printf("payments: %lld, the last %zu:\n", static_cast<long long>(f.payments), f.last_payments.size());
    std::vector<Row> rows;
    for (const TPayment& p : f.last_payments) rows.push_back(PaymentRow(p));
    // The table goes through another stream than printf. Flushing stdout before it and std::cout
    // after it keeps the heading above the rows when the two buffer separately.
    std::fflush(stdout);
    if (!rows.empty()) PrintRows(rows, Header(PaymentRow({})), false);
    std::cout.flush();
    return kExitDone;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ostrel status: %s\n", Cp1250ToUtf8(e.what()).c_str());
    return kExitFailed;
  }
}

}  // namespace

void AddStatusCommand(CLI::App& root, std::vector<Subcommand>& out) {
  CLI::App* app = AddCommand(
      root, "status", "tell whether a server runs on the data folder, its roles and ports, the open purchases, the accounts and the last payments",
      "Only reads: a folder without the tables is told (exit status 1), never made. A server is\n"
      "told by the lock it holds on ostrel.lock in the data folder.");
  // The options write straight into this object after this function has returned, so it is shared
  // with the callback, whose copy of the pointer keeps it alive.
  auto args = std::make_shared<StatusArgs>();
  app->add_option("--payments", args->payments, "how many of the last payments to show (default 5)")
      ->type_name("N")
      ->check(WholeNumber(0, 1000000));
  app->add_option("--data-dir", args->data_dir, "the data folder (see 'ostrel --help')")->type_name("DIR");
  out.push_back({app, [args] { return Status(*args); }});
}

}  // namespace ostrel
