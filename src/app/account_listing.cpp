#include "app/account_listing.h"

#include <unistd.h>

#include "app/account_rows.h"
#include "app/data_folder.h"
#include "app/store_engine.h"
#include "records/pg_accounts.h"
#include "records/pg_gateway_store.h"
#include "records/pg_listing.h"
#include "records/pg_schema.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

std::vector<TJournalPurchase> Wiped(std::vector<TJournalPurchase> purchases) {
  for (TJournalPurchase& p : purchases) p.Wipe();
  return purchases;
}

class SqliteListing : public TAccountListing {
 public:
  explicit SqliteListing(std::string folder) : folder_(std::move(folder)) {}

  std::string Where() override { return "SQLite files in " + folder_; }

  std::vector<TCustomer> Customers() override { return Open().accounts->AllCustomers(); }
  std::vector<TMerchant> Merchants() override { return Open().accounts->AllMerchants(); }
  std::vector<TPayment> Payments(const std::optional<std::string>& hash) override {
    Tables t = Open();
    return hash ? t.accounts->PaymentsByHash(*hash) : t.accounts->AllPayments();
  }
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
  Tables Open() {
    RequireTables(folder_);
    return Tables(folder_, true);
  }
  std::string folder_;
};

class PgListing : public TAccountListing {
 public:
  PgListing(const std::string& folder, const StoreSettings& store)
      : folder_(folder), store_(store) {
    // Looked at before a store is opened: a store would make the schema in an empty database.
    TPgConnection db(store.connection);
    const TPgSchemaState s = ReadPgSchema(db);
    if (!s.Versioned) {
      throw ERecordsError(db.Name() + " holds no ostrel tables" +
                          (s.Foreign.empty() ? "; run 'ostrel store init' to make them"
                                             : " (only another program's)"));
    }
    where_ = db.Name() + " (schema version " + std::to_string(s.Version) + ")";
    if (s.Version != kPgSchemaVersion) OpenPgSchema(db);  // refused, with what to do
  }

  std::string Where() override { return where_; }
  std::vector<TCustomer> Customers() override { return PgAllCustomers(Accounts().Connection()); }
  std::vector<TMerchant> Merchants() override { return PgAllMerchants(Accounts().Connection()); }
  std::vector<TPayment> Payments(const std::optional<std::string>& hash) override {
    TPgAccounts& accounts = Accounts();
    return hash ? static_cast<TAccountStore&>(accounts).PaymentsByHash(*hash)
                : PgAllPayments(accounts.Connection());
  }
  std::optional<std::vector<TJournalPurchase>> Purchases(bool open_only) override {
    return Wiped(Gateway().Purchases(open_only));
  }
  StatusFigures Figures(std::size_t open_shown, std::size_t payments_shown) override {
    StatusFigures f;
    TGatewayRecords& journal = Gateway();
    const TTotals totals = journal.JournalTotals();
    f.journal = true;
    f.purchases_open = totals[1];
    f.purchases_held = totals[2];
    f.oldest_open = Wiped(journal.Purchases(true, open_shown));
    TPgConnection& db = Accounts().Connection();
    const TPgAccountFigures a = PgAccountFigures(db);
    f.customers = a.Customers;
    f.customers_konto = a.CustomersKonto;
    f.merchants = a.Merchants;
    f.merchants_konto = a.MerchantsKonto;
    f.payments = a.Payments;
    f.last_payments = PgLastPayments(db, payments_shown);
    return f;
  }

 private:
  TPgAccounts& Accounts() {
    if (!accounts_) accounts_.emplace(store_.connection, folder_);
    return *accounts_;
  }
  TPgGatewayStore& Gateway() {
    if (!gateway_) {
      seal_.emplace(TColumnSeal::OfFolder(folder_));
      gateway_.emplace(store_.connection, store_.instance, *seal_);
    }
    return *gateway_;
  }

  std::string folder_;
  StoreSettings store_;
  std::string where_;
  std::optional<TColumnSeal> seal_;
  std::optional<TPgAccounts> accounts_;
  std::optional<TPgGatewayStore> gateway_;
};

}  // namespace

std::unique_ptr<TAccountListing> OpenAccountListing(const std::string& folder) {
  const StoreSettings store = FolderStoreSettings(folder);
  if (OnPostgresql(store)) return std::make_unique<PgListing>(folder, store);
  return std::make_unique<SqliteListing>(folder);
}

}  // namespace ostrel
