// ostrel backup --to DIR: a consistent copy of a data folder while its server runs. The
// tables and the gateway's file go through SQLite's online backup API; ostrel.ini is copied
// as it is (with its private keys, so the copy is the owner's only).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/data_folder.h"
#include "app/ini_file.h"
#include "app/settings.h"
#include "app/store_engine.h"
#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "platform/online_backup.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"

namespace ostrel {
namespace {

struct BackupArgs {
  std::string data_dir, to;
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A folder whose tables are on a PostgreSQL server: its database is backed up by the server's own
// tool, and the files that belong with the dump are named. Nothing is copied.
int PostgresqlBackup(const std::string& from, const BackupArgs& args, const StoreSettings& store) {
  std::fprintf(stderr,
               "ostrel backup: the tables of %s are in PostgreSQL database %s ([Store] Engine = postgresql); "
               "ostrel backup copies none of them. Back the database up with pg_dump, and keep the data folder's "
               "%s (without it the sealed session keys and peer keys cannot be opened) and %s with the dump, as "
               "private as the data folder:\n"
               "  mkdir -m 700 %s\n"
               "  pg_dump --format=custom --file=%s --dbname=%s\n"
               "  cp %s %s %s/\n",
               from.c_str(), DatabaseNameOf(store.connection).c_str(), kSealKeyFile, kSettingsFileName,
               ShellQuoted(args.to).c_str(), ShellQuoted(args.to + "/ostrel.dump").c_str(),
               ShellQuoted(store.connection).c_str(), ShellQuoted(from + "/" + kSealKeyFile).c_str(),
               ShellQuoted(from + "/" + kSettingsFileName).c_str(), ShellQuoted(args.to).c_str());
  return kExitFailed;
}

int Backup(const BackupArgs& args) {
  try {
    const std::string from = AppDataFolder(args.data_dir).path;
    if (const StoreSettings store = FolderStoreSettings(from); OnPostgresql(store)) {
      return PostgresqlBackup(from, args, store);
    }
    RequireTables(from);
    std::error_code ec;
    if (std::filesystem::equivalent(from, args.to, ec)) throw Exception("--to names the data folder itself");
    // The customers' table first, as a debit writes it first: a debit it holds as begun (its
    // pending note) gets its payment record from that note at the next start, even when the
    // payments' copy, a moment later, missed it.
    std::vector<std::string> files = TableFiles();
    if (Exists(from + "/" + kGatewayFile)) files.push_back(kGatewayFile);
    const bool ini = Exists(from + "/" + kSettingsFileName);
    // Never over an older backup: a restore from a folder of two moments would mix them.
    for (const std::string& file : files) {
      if (Exists(args.to + "/" + file)) throw Exception(args.to + " already holds " + file + "; back up into a new folder");
    }
    if (ini && Exists(args.to + "/" + kSettingsFileName)) {
      throw Exception(args.to + " already holds " + kSettingsFileName + "; back up into a new folder");
    }
    std::filesystem::create_directories(args.to, ec);
    if (ec) throw Exception("cannot make " + args.to + ": " + ec.message());
    std::filesystem::permissions(args.to, std::filesystem::perms::owner_all, ec);
    std::string copied;
    std::vector<std::pair<std::string, std::string>> copies;
    for (const std::string& file : files) {
      copies.emplace_back(from + "/" + file, args.to + "/" + file);
      copied += (copied.empty() ? "" : ", ") + file;
    }
    BackupDatabaseFiles(copies);
    if (ini) {
      IniFile::Load(from + "/" + kSettingsFileName).Save(args.to + "/" + kSettingsFileName);
      copied += std::string(", ") + kSettingsFileName;
    }
    std::printf("backed up %s from %s into %s\n", copied.c_str(), from.c_str(), args.to.c_str());
    return kExitDone;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel backup: %s\n", Cp1250ToUtf8(e.what()).c_str());
    return kExitFailed;
  }
}

}  // namespace

void AddBackupCommand(CLI::App& root, std::vector<Subcommand>& out) {
  CLI::App* app = AddCommand(
      root, "backup", "copy the tables, the purchase journal and ostrel.ini, also while the server runs",
      "Copies zakaznik.db, obchod.DB, platbyz.db, brana.db (the purchase journal and the used\n"
      "single-use codes) and ostrel.ini into DIR (made when missing; it must not hold them\n"
      "already). Each table is copied whole at one moment through SQLite's online backup, so a\n"
      "running server may go on serving. The copy holds the private keys: keep it as private as\n"
      "the data folder. To restore, stop the server and copy the files of DIR into an empty data\n"
      "folder (or start the server with --data-dir DIR).");
  auto args = std::make_shared<BackupArgs>();
  app->add_option("--to", args->to, "the folder to copy into (required)")->type_name("DIR")->check(NotEmpty());
  app->add_option("--data-dir", args->data_dir, "the data folder to copy (see 'ostrel --help')")->type_name("DIR");
  out.push_back({app, [app, args] {
                   try {
                     RequireOptions(*app, {"--to"});
                   } catch (const EUsage& e) {
                     return UsageFailure(*app, e.what());
                   }
                   return Backup(*args);
                 }});
}

}  // namespace ostrel
