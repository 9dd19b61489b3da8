/*
 * Builds the accounts store and the gateway journal for whichever engine the settings name, and
 * hands both back in one movable struct. The SQLite branch returns early with stores on the
 * caller's session. The PostgreSQL branch takes the instance lock and does the take-overs before
 * the journal is handed out, so an exception on the way leaves the caller with no half-opened
 * stores.
 */
#include "app/stores.h"

#include "records/accounts.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"
#include "records/pg_accounts.h"
#include "records/pg_gateway_store.h"
#include "records/records_error.h"

namespace ostrel {

// Defined here, where the store classes are complete: the header only declares them, and
// unique_ptr needs the whole type to delete its object.
Stores::Stores() = default;
Stores::~Stores() = default;
Stores::Stores(Stores&&) noexcept = default;
Stores& Stores::operator=(Stores&&) noexcept = default;

Stores OpenStores(const StoreSettings& store, const StoreOptions& options, TSession& session,
                  const std::string& alias, const std::string& data_dir) {
  Stores s;
  if (store.engine == StoreEngine::kSqlite) {
    if (!options.take_over.empty()) {
      throw ERecordsError("--take-over needs a shared journal ([Store] Engine = postgresql): the gateway's " +
                          std::string(kGatewayFile) + " is this server's own, and its start settles all of it");
    }
    auto accounts = std::make_unique<TAccounts>(session, alias, options.memory_days);
    // A borrowed pointer, taken before the move empties the local one; it is valid only while the
    // object in s.accounts lives.
    s.sqlite_accounts = accounts.get();
    s.accounts = std::move(accounts);
    s.gateway = std::make_unique<TGatewayStore>(session, alias);
    return s;
  }
  s.accounts = std::make_unique<TPgAccounts>(store.connection, data_dir, options.memory_days);
  auto gateway = std::make_unique<TPgGatewayStore>(store.connection, store.instance, TColumnSeal::OfFolder(data_dir));
  // The instance's lock before anything of its journal is read: a second server with this
  // name stops here, and one that takes over waits for nobody.
  if (options.gateway_on || !options.take_over.empty()) gateway->HoldInstance();
  for (const std::string& other : options.take_over) {
    const std::size_t moved = gateway->TakeOver(other);
    s.notes.push_back("took over " + std::to_string(moved) + " open purchases of the gateway instance " + other);
  }
  s.gateway = std::move(gateway);
  return s;
}

std::string StoreDescription(const StoreSettings& store, const std::string& data_dir) {
  if (store.engine == StoreEngine::kSqlite) return "SQLite files in " + data_dir;
  return "PostgreSQL (" + store.connection + "), gateway instance " + store.instance;
}

}  // namespace ostrel
