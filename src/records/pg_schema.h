#pragma once
// The tables the PostgreSQL stores keep (records/pg_accounts.h, pg_bank_memory.h,
// pg_gateway_store.h), made by numbered steps and known by the version of the last step made.
// The database keeps it in ostrel_schema, a row per step made ("Version", "What", "AppliedAt"):
//
//   1  the accounts (zakaznik, obchod, platbyz) and the banks' memories
//   2  the gateway's purchase journal, single-use digests, peer key pairs and seal fingerprint,
//      with the journal's figures per instance kept by triggers
//
// Each step is the same statements for ever: a change of the tables is a new step, so every
// database of one version holds the same tables. Steps never make a table IF NOT EXISTS: one of
// another program's of the same name stops the step, and the step's transaction takes back
// what it made.
//
// MakePgSchema (ostrel store init) makes every step in an empty database, in one transaction.
// UpgradePgSchema (ostrel store upgrade) makes the steps a database lacks, in order, each in a
// transaction of its own with its row in ostrel_schema. OpenPgSchema is what a store does when
// it connects: a database of the current version is used as it is, an empty one gets the whole
// schema as MakePgSchema makes it (so a server pointed at a new database starts as one on a new
// SQLite folder does), and any other is refused with what to do. All of them work under one
// advisory lock, so stores and commands started at once make nothing twice.
//
// Failures throw ERecordsError with the database's name and what to do.
//
// Threads: as the connection (one thread at a time).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/pg_session.h"

namespace ostrel {

struct TPgSchemaStep {
  int Version = 0;
  const char* What = "";
  std::vector<std::string> Statements;
  // The tables and sequences it makes: a database without ostrel_schema that holds one of them
  // is another program's.
  std::vector<std::string> Names;
};

// This build's steps, oldest first; the last one's version is kPgSchemaVersion.
std::span<const TPgSchemaStep> PgSchemaSteps();
inline constexpr int kPgSchemaVersion = 2;

struct TPgSchemaState {
  bool Versioned = false;  // ostrel_schema is there
  int Version = 0;         // the newest step made (0 without ostrel_schema)
  // Without ostrel_schema: the names of Steps' tables the database holds all the same.
  std::vector<std::string> Foreign;
};

// What a database holds, reading only.
TPgSchemaState ReadPgSchema(TPgConnection& db,
                            std::span<const TPgSchemaStep> steps = PgSchemaSteps());

// What MakePgSchema and UpgradePgSchema did: the version found, the version left, and the steps
// made (none when the database was at Steps' last version already).
struct TPgSchemaChange {
  int From = 0, To = 0;
  std::vector<const TPgSchemaStep*> Made;
};

// Makes every step in an empty database, in one transaction. A database at Steps' last version
// is left as it is (Made empty). Refused: another program's tables of the same names, an older
// version (upgrade it instead), a newer one.
TPgSchemaChange MakePgSchema(TPgConnection& db,
                             std::span<const TPgSchemaStep> steps = PgSchemaSteps());
// Makes the steps after the database's version, each in a transaction of its own. Refused: a
// database without the schema (make it first), a newer version.
TPgSchemaChange UpgradePgSchema(TPgConnection& db,
                                std::span<const TPgSchemaStep> steps = PgSchemaSteps());
// For a store as it connects: returns when the database holds this build's version, making it
// first in an empty database; refuses any other.
void OpenPgSchema(TPgConnection& db);

// The gateway journal's figures (ostrel_purchase_totals) counted again from the journal and its
// triggers made again as step 2 makes them, with the journal's writers held off until the
// caller's transaction commits. For a journal whose triggers went (dropped by hand).
void RemakePurchaseTotals(TPgConnection& db);
// Whether the journal's figure triggers are all there.
bool PurchaseTotalsIntact(TPgConnection& db);

// The key of the advisory lock every schema change and every store's first look work under.
inline constexpr std::int64_t kPgSchemaLock = 0x6f7374726c706700;

}  // namespace ostrel
