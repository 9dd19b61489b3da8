#pragma once
// A SQLite data folder's tables moved into a PostgreSQL database of the versioned schema
// (records/pg_schema.h), in one transaction: the customers, merchants and payment records with
// their record numbers, the banks' memories (packets applied, the Issuer's debits, the
// Acquirer's lookups), and the gateway's journal, single-use digests and peer key pairs.
// The folder is read through the SQLite classes of this layer, opened for reading only (nothing
// in it changes), and written a thousand rows a statement as it is read: only the customers and
// merchants are held whole, so a folder of many payment records takes no more memory than one of
// few (some 5 µs a row).
//
// Texts go over as their code page 1250 bytes (bytea), byte for byte. The secrets a database
// server keeps sealed are sealed as the PostgreSQL stores seal them (records/column_seal.h),
// with the key of the destination's data folder: the memories' session keys bound to their key
// digests, the peer private keys to their public keys. Journal rows keep the numbers they had
// and are the given instance's: the folder was one server's. Every identity goes on past the
// highest number the folder used (for the journal and the peer keys, past any it ever gave).
//
// Before the commit the figures are read back from the database in the same transaction and
// compared with those the SQLite files give for themselves (rows per table, the sums of the
// balances, of the payments, of the journal's amounts and of the debits), and every account
// and payment record is compared with the one read from the folder, field by field: on any
// difference nothing is committed.
//
// Refused, with nothing written: a database that holds rows in any of these tables already
// (unless Replace: then they are emptied first, in the same transaction), a database of another
// schema version, one whose secrets are sealed under another key (unless Replace), a
// folder with a debit a crash cut short (its server completes it at its next start), and
// balances that are no whole number.
//
// Failures throw ERecordsError; a difference of the figures throws EImportMismatch with them.
//
// Threads: any; it opens its own session and connection.
#include <cstdint>
#include <string>
#include <vector>

#include "records/records_error.h"

namespace ostrel {

struct TImportFigure {
  std::string What;  // "customers", "customers' balances", ...
  std::int64_t Sqlite = 0, Postgres = 0;
  bool Matches() const { return Sqlite == Postgres; }
};

class EImportMismatch : public ERecordsError {
 public:
  EImportMismatch(const std::string& message, std::vector<TImportFigure> figures)
      : ERecordsError(message), figures_(std::move(figures)) {}
  const std::vector<TImportFigure>& Figures() const { return figures_; }

 private:
  std::vector<TImportFigure> figures_;
};

struct TImportRequest {
  std::string SqliteFolder;  // the tables' folder (its tables must be there)
  std::string Connection;    // the destination's libpq connection string
  std::string DataFolder;    // the destination's data folder: its pg-seal.key seals the secrets
  std::string Instance;      // the gateway instance the journal rows become
  bool Replace = false;
};

// Moves the folder's rows and returns the figures compared, all of them equal.
std::vector<TImportFigure> ImportSqliteFolder(const TImportRequest& request);

}  // namespace ostrel
