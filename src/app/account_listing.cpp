/*
 * Reads accounts, payments, purchases and status figures for the commands, from SQLite files or a
 * PostgreSQL database behind one interface. OpenAccountListing picks the engine from the folder's
 * store settings. The SQLite listing keeps just the folder's path and opens the tables anew for
 * each call, so two calls may see different states. The PostgreSQL listing holds one connection
 * for its whole life and checks the schema before it serves a query.
 */
#include "app/account_listing.h"

#include <unistd.h>

#include "app/account_rows.h"
#include "app/data_folder.h"
#include "app/store_engine.h"
#include "records/pg_listing.h"
#include "records/pg_schema.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

// Works on its own copy of the list, which it wipes in place, so the caller of Purchases receives
// wiped records alone.
std::vector<TJournalPurchase> Wiped(std::vector<TJournalPurchase> purchases) {
  for (TJournalPurchase& p : purchases) p.Wipe();
  return purchases;
}

class SqliteListing : public TAccountListing {
 public:
  explicit SqliteListing(std::string folder) : folder_(std::move(folder)) {}

  std::string Where() override { return "SQLite files in " + folder_; }

  // The temporary Tables lives until the end of the full expression, so its session is still open
  // while the records are read.
  std::vector<TCustomer> Customers() override { return Open().accounts->AllCustomers(); }
  std::vector<TMerchant> Merchants() override { return Open().accounts->AllMerchants(); }
  std::vector<TPayment> Payments(const std::optional<std::string>& hash) override {
    Tables t = Open();
    return hash ? t.accounts->PaymentsByHash(*hash) : t.accounts->AllPayments();
  }
  // No value means the journal file is missing; an empty list means a journal without matching
  // purchases.
  std::optional<std::vector<TJournalPurchase>> Purchases(bool open_only) override {
    // A folder where no gateway has run has no journal: nothing is made here to list.
    if (::access((folder_ + "/" + kGatewayFile).c_str(), F_OK) != 0) {
      RequireTables(folder_);  // the wrong folder, rather than a bank without purchases
      return std::nullopt;
    }
    TSession session(kSessionName);
    session.SetReadOnly(true);
    session.AddStandardAlias(kAliasName, folder_, kAliasDriver);
    TGatewayStore store(session, kAliasName);
    return Wiped(store.Purchases(open_only));
  }
  StatusFigures Figures(std::size_t open_shown, std::size_t payments_shown) override {
    RequireTables(folder_);
    return ReadStatusFigures(folder_, open_shown, payments_shown);
  }

 private:
  // The check comes first, so a folder without tables is refused before a session is opened on it.
  Tables Open() {
    RequireTables(folder_);
    return Tables(folder_, true);
  }
  std::string folder_;
};

// The database read on a connection of its own that writes nothing (every transaction read
// only), no store opened: a listing needs no seal key and makes nothing (records/pg_listing.h).
class PgListing : public TAccountListing {
 public:
  explicit PgListing(const StoreSettings& store) : db_(store.connection) {
    // Set before the schema is read, so the checks below already run in read-only transactions.
    db_.Exec("SET default_transaction_read_only TO on");
    const TPgSchemaState s = ReadPgSchema(db_);
    if (!s.Versioned) {
      throw ERecordsError(db_.Name() + " holds no ostrel tables" +
                          (s.Foreign.empty() ? "; run 'ostrel store init' to make them"
                                             : " (only another program's)"));
    }
    // Built once, so Where needs no query and gives the version found at opening.
    where_ = db_.Name() + " (schema version " + std::to_string(s.Version) + ")";
    if (s.Version != kPgSchemaVersion) OpenPgSchema(db_);  // refused, with what to do
  }

  std::string Where() override { return where_; }
  std::vector<TCustomer> Customers() override { return PgAllCustomers(db_); }
  std::vector<TMerchant> Merchants() override { return PgAllMerchants(db_); }
  std::vector<TPayment> Payments(const std::optional<std::string>& hash) override {
    return hash ? PgPaymentsByHash(db_, *hash) : PgAllPayments(db_);
  }
  std::optional<std::vector<TJournalPurchase>> Purchases(bool open_only) override {
    return PgPurchases(db_, open_only);
  }
  // Repeatable read gives all the queries one snapshot. Without it, a purchase opened between two
  // of them could be in the oldest-open list but not in the open count.
  StatusFigures Figures(std::size_t open_shown, std::size_t payments_shown) override {
    // Every figure of one moment.
    return RunTransaction(db_, TPgIsolation::RepeatableRead, 1, [&] {
      StatusFigures f;
      const TTotals journal = PgJournalTotals(db_);
      // Set without a check: on this engine a journal is reported even when it holds no purchases.
      f.journal = true;
      f.purchases_open = journal[1];
      f.purchases_held = journal[2];
      f.oldest_open = PgPurchases(db_, true, open_shown);
      const TPgAccountFigures a = PgAccountFigures(db_);
      f.customers = a.Customers;
      f.customers_konto = a.CustomersKonto;
      f.merchants = a.Merchants;
      f.merchants_konto = a.MerchantsKonto;
      f.payments = a.Payments;
      f.last_payments = PgLastPayments(db_, payments_shown);
      return f;
    });
  }

 private:
  TPgConnection db_;
  std::string where_;
};

}  // namespace

// A database without a usable schema is refused here, by the PgListing constructor. The
// SqliteListing constructor only stores the path, so its tables are checked at the first read.
std::unique_ptr<TAccountListing> OpenAccountListing(const std::string& folder) {
  const StoreSettings store = FolderStoreSettings(folder);
  if (OnPostgresql(store)) return std::make_unique<PgListing>(store);
  return std::make_unique<SqliteListing>(folder);
}

}  // namespace ostrel
