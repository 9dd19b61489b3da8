#pragma once
// What the listing commands and the status read of a data folder's records, on whichever engine
// its [Store] names: the SQLite tables of the folder (opened to read alone), or the PostgreSQL
// database on a connection that only reads (records/pg_listing.h; no store is opened, which would
// make pg-seal.key, the schema or the seal's fingerprint when missing). Only reads: a folder
// without tables, or a database without the ostrel schema, is told, never made.
//
// Threads: one thread at a time.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/status_figures.h"
#include "records/account_store.h"
#include "records/gateway_records.h"

namespace ostrel {

class TAccountListing {
 public:
  virtual ~TAccountListing() = default;

  // "SQLite files in FOLDER", "PostgreSQL database NAME on HOST (schema version N)".
  virtual std::string Where() = 0;
  virtual std::vector<TCustomer> Customers() = 0;
  virtual std::vector<TMerchant> Merchants() = 0;
  // Every payment record in table order, or those of the HASH code.
  virtual std::vector<TPayment> Payments(const std::optional<std::string>& hash) = 0;
  // The journal, oldest first, keys wiped; none when no gateway kept one yet.
  virtual std::optional<std::vector<TJournalPurchase>> Purchases(bool open_only) = 0;
  virtual StatusFigures Figures(std::size_t open_shown, std::size_t payments_shown) = 0;
};

// The listing of Folder by its [Store]. Throws ENoTables for a SQLite folder without tables (the
// journal alone is listed without them), ERecordsError for a database without the current
// schema, ESettings for an ostrel.ini that cannot be read.
std::unique_ptr<TAccountListing> OpenAccountListing(const std::string& folder);

}  // namespace ostrel
