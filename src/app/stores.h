#pragma once
// The server's stores, opened in one place by [Store] (app/settings.h): the accounts with the
// banks' memories (records/account_store.h) and the gateway's journal (records/gateway_records.h),
// either as SQLite files in the data folder, or on a PostgreSQL database: TPgAccounts, and
// TPgGatewayStore under this server's instance name, its peer keys sealed with the data folder's
// pg-seal.key (records/column_seal.h). The roles see the two interfaces only.
//
// On PostgreSQL the gateway's instance runs once: the store holds the instance's lock on the
// database while it lives, and a second server with the same [Store] Instance on the same database
// is refused at start, as a second server on one folder is refused by the folder's lock. A server
// may take over the open purchases of an instance that no longer runs (TakeOver), to settle them
// as its own.
//
// Threads: opened on the thread that builds the server; then the engine thread's.
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"

namespace ostrel {

class TAccountStore;
class TAccounts;
class TGatewayRecords;
class TSession;

struct Stores {
  Stores();
  ~Stores();
  Stores(Stores&&) noexcept;
  Stores& operator=(Stores&&) noexcept;

  std::unique_ptr<TAccountStore> accounts;
  std::unique_ptr<TGatewayRecords> gateway;
  // The SQLite tables themselves (the window's grids and record editors), when the accounts are
  // kept in them; none on PostgreSQL.
  TAccounts* sqlite_accounts = nullptr;
  // What the start did beside opening them: the instances whose purchases were taken over, with
  // how many (for the pane and the audit trail).
  std::vector<std::string> notes;
};

struct StoreOptions {
  int memory_days = 0;
  // The gateway runs here: on PostgreSQL, the instance's lock is taken.
  bool gateway_on = true;
  // The instances whose open purchases this one settles as its own (PostgreSQL only).
  std::vector<std::string> take_over;
};

// Opens the stores as Store says: SQLite through Session's alias Alias (the data folder), or
// PostgreSQL. Throws ERecordsError when a store cannot be opened, the instance is running
// elsewhere, or a take-over is refused (on SQLite there is nothing to take over: each folder's
// journal is its server's own).
Stores OpenStores(const StoreSettings& store, const StoreOptions& options, TSession& session,
                  const std::string& alias, const std::string& data_dir);

// "SQLite files in DIR" or "PostgreSQL (CONNECTION), instance NAME", for notes.
std::string StoreDescription(const StoreSettings& store, const std::string& data_dir);

}  // namespace ostrel
