// ostrel store init|upgrade|import: the PostgreSQL database a data folder's [Store] names. Init
// makes the schema (records/pg_schema.h) in an empty database, upgrade makes the steps it lacks,
// import moves a SQLite data folder's tables into it (records/pg_import.h) and prints the
// figures it compared. Each refuses a folder whose tables are SQLite files.
#include <cstdio>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/data_folder.h"
#include "app/store_engine.h"
#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "platform/data_folder_lock.h"
#include "platform/pg_session.h"
#include "records/pg_import.h"
#include "records/pg_schema.h"

namespace ostrel {
namespace {

// One struct serves the three verbs; from_sqlite and replace get options only for import and keep
// their defaults for init and upgrade.
struct StoreArgs {
  std::string data_dir, from_sqlite;
  bool replace = false;
};

// The folder's [Store], refused unless it names a PostgreSQL database.
StoreSettings PostgresqlStore(const std::string& folder) {
  const StoreSettings store = FolderStoreSettings(folder);
  if (!OnPostgresql(store)) {
    throw Exception(
        "the data folder " + folder +
        " keeps its tables in SQLite files ([Store] Engine = sqlite in its " + kSettingsFileName +
        ", or no such file); set [Store] Engine = postgresql and Connection there first");
  }
  return store;
}

// Prints one line for each step made, in the order of Made; the steps are only pointed to, and
// nothing is freed here.
void PrintSteps(const TPgSchemaChange& change) {
  for (const TPgSchemaStep* step : change.Made)
    std::printf("  %d: %s\n", step->Version, step->What);
}

// The folder's [Store] is checked before the connection is opened, so a folder on SQLite is
// refused without a database being touched. An empty Made means the schema was there already; that
// counts as success, so init can be run again.
int Init(const StoreArgs& args) {
  const std::string folder = AppDataFolder(args.data_dir).path;
  TPgConnection db(PostgresqlStore(folder).connection);
  const TPgSchemaChange change = MakePgSchema(db);
  if (change.Made.empty()) {
    std::printf("%s holds the ostrel schema, version %d, already; nothing changed\n",
                db.Name().c_str(), change.To);
    return kExitDone;
  }
  std::printf("made the ostrel schema, version %d, in %s:\n", change.To, db.Name().c_str());
  PrintSteps(change);
  return kExitDone;
}

// Follows the same path as Init, but reports both ends of the change: From 2 and To 4 print "from
// version 2 to 4", with the steps made listed below.
int Upgrade(const StoreArgs& args) {
  const std::string folder = AppDataFolder(args.data_dir).path;
  TPgConnection db(PostgresqlStore(folder).connection);
  const TPgSchemaChange change = UpgradePgSchema(db);
  if (change.Made.empty()) {
    std::printf(
        "%s holds the ostrel schema, version %d, the newest this ostrel knows; nothing changed\n",
        db.Name().c_str(), change.To);
    return kExitDone;
  }
  std::printf("upgraded the ostrel schema of %s from version %d to %d:\n", db.Name().c_str(),
              change.From, change.To);
  PrintSteps(change);
  return kExitDone;
}

// Goes over the figures twice: first to find the longest name, then to print every name padded to
// it. With names of 9 and 16 bytes the width is 16 and the shorter one gets 7 spaces. Numbers are
// set right in 12 columns; a longer one is not cut but pushes its line out. An empty list prints
// the heading alone.
void PrintFigures(const std::vector<TImportFigure>& figures) {
  std::size_t width = 0;
  for (const TImportFigure& f : figures) width = std::max(width, f.What.size());
  // The star in the format reads an int, so the std::size_t width has to be cast.
  std::printf("  %-*s  %12s  %12s\n", static_cast<int>(width), "", "SQLite", "PostgreSQL");
  for (const TImportFigure& f : figures) {
    std::printf("  %-*s  %12lld  %12lld%s\n", static_cast<int>(width), f.What.c_str(),
                static_cast<long long>(f.Sqlite), static_cast<long long>(f.Postgres),
                f.Matches() ? "" : "  differs");
  }
}

// Checks the target's settings first, then the source's tables, then takes the source's lock, and
// only then starts to copy. The --data-dir folder names the database; --from-sqlite is the folder
// being read.
int Import(const StoreArgs& args) {
  const std::string folder = AppDataFolder(args.data_dir).path;
  const StoreSettings store = PostgresqlStore(folder);
  RequireTables(args.from_sqlite);
  // No server may change the folder meanwhile: it holds this lock while it runs.
  DataFolderLock lock = DataFolderLock::Take(args.from_sqlite);
  // Filled by position, so the order must follow the members of TImportRequest: two of the strings
  // are folders, and the compiler would not notice them swapped.
  TImportRequest request{args.from_sqlite, store.connection, folder, store.instance, args.replace};
  try {
    const std::vector<TImportFigure> figures = ImportSqliteFolder(request);
    std::printf("imported %s into PostgreSQL database %s, the journal's rows as instance %s:\n",
                args.from_sqlite.c_str(), DatabaseNameOf(store.connection).c_str(),
                store.instance.c_str());
    PrintFigures(figures);
    return kExitDone;
  } catch (const EImportMismatch& e) {
    std::fflush(stdout);
    PrintFigures(e.Figures());
    throw;
  }
}

// Registers one verb with its options and wraps run in the error reporting the three share, so
// Init, Upgrade and Import can simply throw.
void AddVerb(CLI::App& family, std::vector<Subcommand>& out, const std::string& verb,
             const std::string& description, const std::string& footer,
             int (*run)(const StoreArgs&)) {
  CLI::App* app = AddCommand(family, verb, description, footer);
  auto args = std::make_shared<StoreArgs>();
  if (verb == "import") {
    app->add_option("--from-sqlite", args->from_sqlite,
                    "the SQLite data folder to import (required)")
        ->type_name("DIR")
        ->check(NotEmpty());
    app->add_flag(
        "--replace", args->replace,
        "empty the database's ostrel tables first (in the same transaction) instead of refusing a "
        "database that holds rows");
  }
  app->add_option("--data-dir", args->data_dir,
                  "the data folder whose [Store] names the database (see 'ostrel --help')")
      ->type_name("DIR");
  // The callback runs after this function has returned, so it copies verb and shares args. It
  // holds app as a plain pointer, so the command tree must still exist when it is called.
  out.push_back({app, [app, args, run, verb] {
                   // A missing --from-sqlite is caught here, ahead of run, and answered as a usage
                   // failure rather than as a failed import.
                   if (verb == "import") {
                     try {
                       RequireOptions(*app, {"--from-sqlite"});
                     } catch (const EUsage& e) {
                       return UsageFailure(*app, e.what());
                     }
                   }
                   try {
                     return run(*args);
                   } catch (const std::exception& e) {
                     // Pushes out what run has already printed, such as the figures of a mismatch,
                     // so that it comes before the error line.
                     std::fflush(stdout);
                     std::fprintf(stderr, "ostrel store %s: %s\n", verb.c_str(),
                                  Cp1250ToUtf8(e.what()).c_str());
                     return kExitFailed;
                   }
                 }});
}

}  // namespace

void AddStoreCommand(CLI::App& root, std::vector<Subcommand>& out) {
  CLI::App* family =
      AddCommand(root, "store", "the PostgreSQL database of [Store] Engine = postgresql");
  // Exactly one verb must follow "ostrel store". The family itself is not added to out; only its
  // verbs have something to run.
  family->require_subcommand(1);
  AddVerb(
      *family, out, "init", "make the ostrel tables in an empty PostgreSQL database",
      "Makes every step of the schema in one transaction and records its version in\n"
      "ostrel_schema. A database that holds the schema already is left as it is; one that holds\n"
      "another program's tables of the same names, or an older or newer schema, is refused.",
      Init);
  AddVerb(
      *family, out, "upgrade", "make the steps of the schema the database lacks",
      "Makes each missing step in order, each in a transaction of its own; run again, it changes\n"
      "nothing and says so. Stop the servers that use the database first.",
      Upgrade);
  AddVerb(
      *family, out, "import", "move a SQLite data folder's tables into the PostgreSQL database",
      "Moves the customers, merchants, payment records, the banks' memories, the gateway's\n"
      "journal, single-use digests and peer key pairs in one transaction, the texts byte for\n"
      "byte, the secrets sealed with this data folder's pg-seal.key. Before the commit it\n"
      "compares the rows of each table and the sums of the balances and amounts read back from\n"
      "the database with the folder's, and prints them; on any difference nothing is kept.\n"
      "Refuses a database that holds rows already unless --replace. The SQLite folder is only\n"
      "read; no server may run on it meanwhile.",
      Import);
}

}  // namespace ostrel
