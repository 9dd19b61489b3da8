// ostrel restore --from DIR: a backup made by ostrel backup put in place of a stopped server's
// data folder. What the folder held goes into a folder of its own inside it (nothing is
// deleted), the backup's files take its place, the audit trail goes on where it was and says
// so, and the gateway's key pairs for its wallets and shops are dropped from the restored
// journal: the first start makes a new pair, so no datagram a wallet or shop sent before the
// restore (a recording of a purchase made after the backup among them) can be opened again.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/account_audit.h"
#include "app/audit_trail.h"
#include "app/commands.h"
#include "app/data_folder.h"
#include "app/ini_file.h"
#include "app/settings.h"
#include "app/store_engine.h"
#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "platform/data_folder_lock.h"
#include "platform/db_datetime.h"
#include "platform/db_session.h"
#include "platform/online_backup.h"
#include "records/accounts.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"

namespace ostrel {
namespace {

struct RestoreArgs {
  std::string data_dir, from;
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string Stamp() { return FormatDateTime("yyyymmdd-hhnnss", LocalDateTime::Now()); }

// A folder whose tables are on a PostgreSQL server: the dump goes back with the server's own tool.
// The gateway's peer key pairs are dropped as a restore of the files drops them, so that no
// datagram a wallet or shop sent before the restore opens again. Nothing is put in place.
int PostgresqlRestore(const std::string& to, const RestoreArgs& args, const StoreSettings& store) {
  const std::string db = ShellQuoted(store.connection);
  std::fprintf(stderr,
               "ostrel restore: the tables of %s are in PostgreSQL database %s ([Store] Engine = postgresql); "
               "ostrel restore puts none of them in place. Stop the servers that use the database, restore the dump "
               "made with pg_dump into it, drop the gateway's peer key pairs (so that nothing a wallet or shop sent "
               "before opens again), and put the backup's %s in the data folder:\n"
               "  pg_restore --clean --if-exists --single-transaction --dbname=%s %s\n"
               "  psql --dbname=%s --command='DELETE FROM ostrel_peer_key'\n"
               "  cp %s %s/\n",
               to.c_str(), DatabaseNameOf(store.connection).c_str(), kSealKeyFile, db.c_str(),
               ShellQuoted(args.from + "/ostrel.dump").c_str(), db.c_str(),
               ShellQuoted(args.from + "/" + kSealKeyFile).c_str(), ShellQuoted(to).c_str());
  return kExitFailed;
}

int Restore(const RestoreArgs& args) {
  try {
    const std::string to = MakeDataFolder(AppDataFolder(args.data_dir));
    if (const StoreSettings store = FolderStoreSettings(to); OnPostgresql(store)) {
      return PostgresqlRestore(to, args, store);
    }
    std::error_code ec;
    if (std::filesystem::equivalent(to, args.from, ec)) throw Exception("--from names the data folder itself");
    RequireTables(args.from);
    // The server of the folder must be stopped: it holds the lock while it runs.
    DataFolderLock lock = DataFolderLock::Take(to);
    std::vector<std::string> files = TableFiles();
    files.push_back(kGatewayFile);
    files.push_back(kSettingsFileName);
    // What the folder held now, kept in a folder of its own.
    const std::string replaced = to + "/replaced-" + Stamp();
    std::filesystem::create_directory(replaced, ec);
    if (ec) throw Exception("cannot make " + replaced + ": " + ec.message());
    std::filesystem::permissions(replaced, std::filesystem::perms::owner_all, ec);
    for (const std::string& file : files) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string path = to + "/" + file + suffix;
        if (Exists(path)) std::filesystem::rename(path, replaced + "/" + file + suffix);
      }
    }
    // The backup's files in their place, each table whole, as the backup made them.
    std::vector<std::pair<std::string, std::string>> copies;
    for (const std::string& file : TableFiles()) copies.emplace_back(args.from + "/" + file, to + "/" + file);
    if (Exists(args.from + "/" + kGatewayFile)) copies.emplace_back(args.from + "/" + kGatewayFile, to + "/" + kGatewayFile);
    BackupDatabaseFiles(copies);
    if (Exists(args.from + "/" + kSettingsFileName)) {
      IniFile::Load(args.from + "/" + kSettingsFileName).Save(to + "/" + kSettingsFileName);
    }
    // No pair of the backup's moment opens anything again: the first start makes a new one.
    std::size_t dropped = 0;
    {
      TSession session("ostrel restore");
      session.AddStandardAlias(kAliasName, to, kAliasDriver);
      TGatewayStore store(session, kAliasName);
      for (const TPeerKeyPair& pair : store.PeerKeys()) {
        store.DropPeerKey(pair.Id);
        ++dropped;
      }
    }
    AuditTrail trail(to);
    trail.WriteUtf8("Restore", "user " + AuditUserName() + ": restored from " + args.from + "; what " + to +
                                   " held is in " + replaced + "; the gateway's " + std::to_string(dropped) +
                                   " key pairs for wallets and shops dropped, a new one at the next start");
    std::printf("restored %s from %s; what it held is in %s; the gateway's pairs for wallets and shops "
                "dropped (%zu): a new one is made at the next start\n",
                to.c_str(), args.from.c_str(), replaced.c_str(), dropped);
    return kExitDone;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel restore: %s\n", Cp1250ToUtf8(e.what()).c_str());
    return kExitFailed;
  }
}

}  // namespace

void AddRestoreCommand(CLI::App& root, std::vector<Subcommand>& out) {
  CLI::App* app = AddCommand(
      root, "restore", "put a backup in place of a stopped server's data folder",
      "Copies the tables, brana.db and ostrel.ini of DIR (made by 'ostrel backup') into the data\n"
      "folder, whose server must be stopped. What the folder held is moved into a folder\n"
      "'replaced-TIME' inside it; the audit trail stays and notes the restore. The gateway's key\n"
      "pairs for its wallets and shops are dropped from the restored journal, so the next start\n"
      "makes a new one and nothing a wallet or shop sent before the restore can be opened again.");
  auto args = std::make_shared<RestoreArgs>();
  app->add_option("--from", args->from, "the backup folder (required)")->type_name("DIR")->check(NotEmpty());
  app->add_option("--data-dir", args->data_dir, "the data folder to restore into (see 'ostrel --help')")->type_name("DIR");
  out.push_back({app, [app, args] {
                   try {
                     RequireOptions(*app, {"--from"});
                   } catch (const EUsage& e) {
                     return UsageFailure(*app, e.what());
                   }
                   return Restore(*args);
                 }});
}

}  // namespace ostrel
