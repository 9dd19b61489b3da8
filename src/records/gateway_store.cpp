/*
 * Keeps three tables in one SQLite file: the purchases, the digests that may be used once, and the
 * peer key pairs those digests belong to by KeyId. The constructor first turns an old digest table
 * into the present form and then makes what is missing; on a read-only file it does neither. A
 * digest passes through SingleUseBytes both when it is stored and when it is looked up, so the two
 * sides compare the same form. Saves, marks and drops commit either durably or quickly, and two
 * counters tell the two kinds apart. Database errors are handed on through ThrowRecordsError.
 */
#include "records/gateway_store.h"

#include <algorithm>

#include "core/secret.h"
#include "crypto/hash_md4.h"
#include "platform/db_error.h"
#include "records/records_error.h"
#include "records/table_totals.h"

namespace ostrel {
namespace {

// Most as a statement's LIMIT.
std::int64_t SqlLimit(std::size_t most) {
  // Without the clamp SIZE_MAX, the default of DropSettledBefore, would turn into -1 in the cast.
  return most > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(most);
}

// The table of the present version: the digest's bytes are the key (no rowid beside them),
// the pair's id indexed for the count and the drop.
constexpr char kCreateSingleUse[] =
    "CREATE TABLE IF NOT EXISTS ostrel_single_use (Digest BLOB PRIMARY KEY NOT NULL, "
    "KeyId INTEGER NOT NULL DEFAULT 0, Kind INTEGER NOT NULL) WITHOUT ROWID";
constexpr char kIndexSingleUse[] =
    "CREATE INDEX IF NOT EXISTS ostrel_single_use_key ON ostrel_single_use (KeyId)";

// Gives 0 to 15 for a digit of either case ('B' is 1 + 10 = 11) and -1 for any other character,
// which SingleUseBytes tests for.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}


// A table that does not exist has no columns to list, so the answer is false for it too. The
// table's name is pasted into the statement, so pass fixed names only; the column's name is bound.
bool HasColumn(TDbFile& file, const char* table, const char* column) {
  TDbQuery q(file, std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1");
  q.Bind(1, std::string_view(column));
  return q.Step();
}

}  // namespace


// Runs one statement as its own transaction; without Durable the commit does not wait for
// the disk (WAL: a later full commit makes it lasting too).
void TGatewayStore::Run(TDbQuery& q, bool durable) {
  // The setting belongs to the file, not to this statement, so it is put back on both ways out;
  // left off, later durable commits would no longer wait for the disk. The counter is raised only
  // once the statement has succeeded.
  if (!durable) file_->SetFullSync(false);
  try {
    q.Run();
  } catch (...) {
    if (!durable) file_->SetFullSync(true);
    throw;
  }
  if (!durable) file_->SetFullSync(true);
  (durable ? durable_commits_ : quick_commits_).fetch_add(1, std::memory_order_relaxed);
}

// The try covers the initialiser as well, so a database error while the file is opened reaches the
// same handler as one from the statements below.
TGatewayStore::TGatewayStore(TSession& session, const std::string& alias) try
    : file_(session.File(alias, kGatewayFile)) {
  if (file_->ReadOnly()) return;  // a listing: the tables are there or the file is no journal
  // Rows that go hold keys once the purchases are kept here too: freed pages are overwritten.
  file_->Exec("PRAGMA secure_delete=ON");
  // This has to come before the CREATE: with IF NOT EXISTS an old table of the same name would
  // simply stay in its old form.
  UpgradeSingleUse();
  file_->Exec(kCreateSingleUse);
  file_->Exec(kIndexSingleUse);
  file_->Exec(
      "CREATE TABLE IF NOT EXISTS ostrel_peer_key ("
      "Id INTEGER PRIMARY KEY AUTOINCREMENT, PublicKey TEXT NOT NULL, PrivateKey BLOB NOT NULL, "
      "MadeAt INTEGER NOT NULL)");
  file_->Exec(
      "CREATE TABLE IF NOT EXISTS ostrel_purchase ("
      "Id INTEGER PRIMARY KEY AUTOINCREMENT, Stage INTEGER NOT NULL, Amount INTEGER NOT NULL, "
      "Debit INTEGER NOT NULL, Steps INTEGER NOT NULL, MerchantAccount BLOB, CustomerHash BLOB, "
      "MerchantHash BLOB, IssuerSessionKey BLOB, AcquirerSessionKey BLOB, IssuerPublicKey BLOB, "
      "AcquirerPublicKey BLOB, OpenedAt INTEGER NOT NULL, DebitSentAt INTEGER NOT NULL, "
      "UpdatedAt INTEGER NOT NULL, Outcome TEXT NOT NULL, Settled INTEGER NOT NULL)");
  // The settled rows by age, so they leave in small batches without reading the table.
  file_->Exec(
      "CREATE INDEX IF NOT EXISTS ostrel_purchase_settled_age ON ostrel_purchase (Settled, UpdatedAt)");
  // The purchases not settled, oldest first, without a walk past the settled ones (the start's
  // settling and the status list them); and the counts the status reads.
  file_->Exec("CREATE INDEX IF NOT EXISTS ostrel_purchase_open ON ostrel_purchase (Id) WHERE Settled = 0");
  KeepTotals(*file_, PurchaseTotalsDef());
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// An earlier version kept each digest as 40 hex digits with its time of use (and before the
// peer keys, without a pair: its rows are of no pair, 0). They are turned into the present
// rows in one transaction, so a file is either all old or all new; every digest recorded
// before still refuses its replay.
void TGatewayStore::UpgradeSingleUse() {
  // UsedAt marks the old form. The present table lacks it, so a new file and one already converted
  // both return here, and opening a file again converts nothing twice.
  if (!HasColumn(*file_, "ostrel_single_use", "UsedAt")) return;
  const bool has_key_id = HasColumn(*file_, "ostrel_single_use", "KeyId");
  TDbTransaction upgrade(*file_);
  file_->Exec("ALTER TABLE ostrel_single_use RENAME TO ostrel_single_use_hex");
  file_->Exec(kCreateSingleUse);
  {
    // The constant 0 stands in for the missing column, so the loop reads three columns in either
    // case. The inner block ends both statements before the DROP below, which SQLite refuses while
    // a statement still reads the table.
    TDbQuery read(*file_, has_key_id ? "SELECT Digest, Kind, KeyId FROM ostrel_single_use_hex"
                                     : "SELECT Digest, Kind, 0 FROM ostrel_single_use_hex");
    TDbQuery insert(*file_,
                    "INSERT OR IGNORE INTO ostrel_single_use (Digest, KeyId, Kind) VALUES (?1, ?2, ?3)");
    while (read.Step()) {
      // Columns and parameters are in different orders: column 2 (KeyId) goes to ?2 and column 1
      // (Kind) to ?3. OR IGNORE lets two old digests that share their first 16 bytes become one
      // row instead of failing the upgrade.
      insert.BindBlob(1, SingleUseBytes(read.TextView(0))).Bind(2, read.Integer(2)).Bind(3, read.Integer(1));
      insert.Run();
    }
  }
  // Its index goes with it; the new table's is made after, under the same name.
  file_->Exec("DROP TABLE ostrel_single_use_hex");
  upgrade.Commit();
}

// Opens no transaction itself: called from SavePurchase the statement commits alone, called from
// SavePurchaseTaking it commits with the digests. Without secrets the two hashes, the session keys
// and the public keys are written empty, while the merchant's account, the amount and the outcome
// stay.
std::int64_t TGatewayStore::WritePurchase(const TJournalPurchase& p, bool secrets) {
  auto secret = [&](const Secret& value) { return secrets ? value.view() : std::string_view(); };
  auto key = [&](const std::string& value) { return secrets ? std::string_view(value) : std::string_view(); };
  std::int64_t id = p.Id;
  {
    // An Id of 0 means a purchase not yet in the table. Both statements number the shared columns
    // ?1 to ?16 alike, so one run of binds serves them; a new column must be added to both in the
    // same place. Only the UPDATE has a ?17.
    TDbQuery q(*file_, p.Id == 0
                           ? "INSERT INTO ostrel_purchase (Stage, Amount, Debit, Steps, MerchantAccount, "
                             "CustomerHash, MerchantHash, IssuerSessionKey, AcquirerSessionKey, "
                             "IssuerPublicKey, AcquirerPublicKey, OpenedAt, DebitSentAt, UpdatedAt, "
                             "Outcome, Settled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                             "?12, ?13, ?14, ?15, ?16)"
                           : "UPDATE ostrel_purchase SET Stage = ?1, Amount = ?2, Debit = ?3, Steps = ?4, "
                             "MerchantAccount = ?5, CustomerHash = ?6, MerchantHash = ?7, "
                             "IssuerSessionKey = ?8, AcquirerSessionKey = ?9, IssuerPublicKey = ?10, "
                             "AcquirerPublicKey = ?11, OpenedAt = ?12, DebitSentAt = ?13, "
                             "UpdatedAt = ?14, Outcome = ?15, Settled = ?16 WHERE Id = ?17");
    q.Bind(1, static_cast<std::int64_t>(p.Stage)).Bind(2, p.Amount);
    q.Bind(3, static_cast<std::int64_t>(p.Debit)).Bind(4, static_cast<std::int64_t>(p.Steps));
    q.Bind(5, p.MerchantAccount).Bind(6, secret(p.CustomerHash)).Bind(7, secret(p.MerchantHash));
    q.Bind(8, secret(p.IssuerSessionKey)).Bind(9, secret(p.AcquirerSessionKey));
    q.Bind(10, key(p.IssuerPublicKey)).Bind(11, key(p.AcquirerPublicKey));
    q.Bind(12, p.OpenedAt).Bind(13, p.DebitSentAt).Bind(14, p.UpdatedAt).Bind(15, p.Outcome);
    // Settled follows from secrets alone: a row written without them is a settled one, which
    // Purchases(true) passes over and DropSettledBefore may delete.
    q.Bind(16, static_cast<std::int64_t>(secrets ? 0 : 1));
    if (p.Id != 0) q.Bind(17, p.Id);
    q.Run();
  }
  // Asked for only after an INSERT; after an UPDATE the file's last inserted id would belong to
  // some other row.
  if (id == 0) id = file_->LastInsertRowId();
  return id;
}

// Repeats the sync handling of Run because WritePurchase builds and runs its own statement.
// Returns the row's id, which the caller puts in p.Id so that the next save updates the row
// instead of adding another.
std::int64_t TGatewayStore::SavePurchase(const TJournalPurchase& p, bool secrets, bool durable) try {
  if (!durable) file_->SetFullSync(false);
  std::int64_t id = 0;
  try {
    id = WritePurchase(p, secrets);
  } catch (...) {
    if (!durable) file_->SetFullSync(true);
    throw;
  }
  if (!durable) file_->SetFullSync(true);
  (durable ? durable_commits_ : quick_commits_).fetch_add(1, std::memory_order_relaxed);
  return id;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Returns 0 when one of the digests is already taken; a stored purchase never gets that id, since
// automatic ids start at 1.
std::int64_t TGatewayStore::SavePurchaseTaking(const TJournalPurchase& p, bool secrets,
                                               const std::vector<TSingleUseMark>& digests) try {
  // The full sync setting is left as it is, so this commit is counted as a durable one. Leaving
  // before Commit, by the return or by an exception, undoes everything.
  TDbTransaction take(*file_);
  {
    TDbQuery used(*file_, "SELECT 1 FROM ostrel_single_use WHERE Digest = ?1");
    // All digests are looked up before the first is written. Looking and inserting in one loop
    // would make a digest listed twice look taken by another purchase.
    for (const TSingleUseMark& d : digests) {
      used.BindBlob(1, SingleUseBytes(d.Digest));
      if (used.Step()) return 0;  // rolled back: nothing written
      // A statement that has been stepped must be reset before SQLite accepts a new binding.
      used.Reset();
    }
  }
  {
    TDbQuery insert(*file_,
                    "INSERT OR IGNORE INTO ostrel_single_use (Digest, KeyId, Kind) VALUES (?1, ?2, ?3)");
    // A digest listed twice passes the look above both times; OR IGNORE then keeps its first row,
    // with that row's KeyId and Kind.
    for (const TSingleUseMark& d : digests) {
      insert.BindBlob(1, SingleUseBytes(d.Digest)).Bind(2, d.KeyId).Bind(3, static_cast<std::int64_t>(d.Kind));
      insert.Run();
    }
  }
  // Inside the same transaction, so that neither the digests without the purchase nor the purchase
  // without its digests can be left in the file.
  const std::int64_t id = WritePurchase(p, secrets);
  take.Commit();
  durable_commits_.fetch_add(1, std::memory_order_relaxed);
  return id;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Deletes at most the given number of settled rows, and a row stamped exactly unix_ms stays. The
// limit sits in a subselect because a plain SQLite build takes no LIMIT on DELETE. A quick commit
// is enough: a deletion lost with the power leaves rows that a later call finds again.
std::size_t TGatewayStore::DropSettledBefore(std::int64_t unix_ms, std::size_t most) try {
  TDbQuery q(*file_,
             "DELETE FROM ostrel_purchase WHERE Id IN (SELECT Id FROM ostrel_purchase "
             "WHERE Settled = 1 AND UpdatedAt < ?1 LIMIT ?2)");
  q.Bind(1, unix_ms).Bind(2, SqlLimit(most));
  Run(q, false);
  // Read straight after the delete, before another statement on this file can replace the count.
  return static_cast<std::size_t>(file_->Changes());
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TJournalPurchase> TGatewayStore::Purchases(bool open_only, std::size_t limit) try {
  TDbReadTransaction read(*file_);
  TDbQuery q(*file_, open_only
                         ? "SELECT Id, Stage, Amount, Debit, Steps, MerchantAccount, CustomerHash, "
                           "MerchantHash, IssuerSessionKey, AcquirerSessionKey, IssuerPublicKey, "
                           "AcquirerPublicKey, OpenedAt, DebitSentAt, UpdatedAt, Outcome FROM "
                           "ostrel_purchase WHERE Settled = 0 ORDER BY Id LIMIT ?1"
                         : "SELECT Id, Stage, Amount, Debit, Steps, MerchantAccount, CustomerHash, "
                           "MerchantHash, IssuerSessionKey, AcquirerSessionKey, IssuerPublicKey, "
                           "AcquirerPublicKey, OpenedAt, DebitSentAt, UpdatedAt, Outcome FROM "
                           "ostrel_purchase ORDER BY Id LIMIT ?1");
  // SQLite takes a negative limit as none.
  q.Bind(1, limit > static_cast<std::size_t>(INT64_MAX) ? std::int64_t{-1} : static_cast<std::int64_t>(limit));
  std::vector<TJournalPurchase> out;
  while (q.Step()) {
    // Both SELECTs list the same columns in the same order, so the numbers below hold for either;
    // change the two lists and these numbers together. Settled rows come back with empty hashes
    // and keys.
    TJournalPurchase p;
    p.Id = q.Integer(0);
    p.Stage = static_cast<int>(q.Integer(1));
    p.Amount = q.Integer(2);
    p.Debit = static_cast<int>(q.Integer(3));
    p.Steps = static_cast<int>(q.Integer(4));
    p.MerchantAccount = q.Text(5);
    p.CustomerHash.assign(q.TextView(6));
    p.MerchantHash.assign(q.TextView(7));
    p.IssuerSessionKey.assign(q.TextView(8));
    p.AcquirerSessionKey.assign(q.TextView(9));
    p.IssuerPublicKey = q.Text(10);
    p.AcquirerPublicKey = q.Text(11);
    p.OpenedAt = q.Integer(12);
    p.DebitSentAt = q.Integer(13);
    p.UpdatedAt = q.Integer(14);
    p.Outcome = q.Text(15);
    out.push_back(std::move(p));
  }
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TJournalPurchase> TGatewayStore::OpenPurchasesOf(const std::string&, std::size_t limit) {
  return Purchases(true, limit);
}

TTotals TGatewayStore::JournalTotals() try {
  // The definition has to be the one the constructor gave to KeepTotals.
  return Totals(*file_, PurchaseTotalsDef());
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Digest is the primary key, so the look finds one row at most through the key itself.
bool TGatewayStore::WasUsed(const std::string& digest) try {
  TDbQuery q(*file_, "SELECT 1 FROM ostrel_single_use WHERE Digest = ?1");
  q.BindBlob(1, SingleUseBytes(digest));
  return q.Step();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}


// Marking a digest again is no error and changes nothing: the row keeps its first KeyId and Kind.
void TGatewayStore::MarkUsed(TSingleUse kind, const std::string& digest, std::int64_t key_id) try {
  TDbQuery q(*file_,
             "INSERT OR IGNORE INTO ostrel_single_use (Digest, KeyId, Kind) VALUES (?1, ?2, ?3)");
  q.BindBlob(1, SingleUseBytes(digest)).Bind(2, key_id).Bind(3, static_cast<std::int64_t>(kind));
  Run(q, false);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::size_t TGatewayStore::SingleUseOf(std::int64_t key_id) try {
  TDbQuery q(*file_, "SELECT count(*) FROM ostrel_single_use WHERE KeyId = ?1");
  q.Bind(1, key_id);
  // count(*) gives a row even when nothing matches, so a pair without digests yields 0 from the
  // query itself.
  return q.Step() ? static_cast<std::size_t>(q.Integer(0)) : 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Stops at the first match in the KeyId index. Rows of no pair have KeyId 0 and so lie before any
// positive first_kept.
bool TGatewayStore::AnySingleUseBefore(std::int64_t first_kept) try {
  TDbQuery q(*file_, "SELECT 1 FROM ostrel_single_use WHERE KeyId < ?1 LIMIT 1");
  q.Bind(1, first_kept);
  return q.Step();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// With first_kept 5 the digests of pairs 0 to 4 may go and those of pair 5 stay. The subselect
// picks by Digest because the table has no rowid. A result equal to most means that more may be
// left.
std::size_t TGatewayStore::DropSingleUseBefore(std::int64_t first_kept, std::size_t most) try {
  TDbQuery q(*file_,
             "DELETE FROM ostrel_single_use WHERE Digest IN (SELECT Digest FROM ostrel_single_use "
             "WHERE KeyId < ?1 LIMIT ?2)");
  q.Bind(1, first_kept).Bind(2, SqlLimit(most));
  Run(q, false);
  return static_cast<std::size_t>(file_->Changes());
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Newest pair first, since AUTOINCREMENT ids only rise.
std::vector<TPeerKeyPair> TGatewayStore::PeerKeys() try {
  TDbQuery q(*file_, "SELECT Id, PublicKey, PrivateKey, MadeAt FROM ostrel_peer_key ORDER BY Id DESC");
  std::vector<TPeerKeyPair> out;
  while (q.Step()) {
    TPeerKeyPair k;
    k.Id = q.Integer(0);
    k.PublicKey = q.Text(1);
    k.PrivateKey = Secret(q.Text(2));
    k.MadeAt = q.Integer(3);
    out.push_back(std::move(k));
  }
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The commit is durable, so the pair is on disk before its id is returned. AUTOINCREMENT does not
// give a dropped pair's id out again, so digests still stored under it cannot be counted as a
// newer pair's.
std::int64_t TGatewayStore::SavePeerKey(const std::string& public_key, const Secret& private_key,
                                        std::int64_t made_at_ms) try {
  TDbQuery q(*file_, "INSERT INTO ostrel_peer_key (PublicKey, PrivateKey, MadeAt) VALUES (?1, ?2, ?3)");
  q.Bind(1, public_key).Bind(2, private_key.view()).Bind(3, made_at_ms);
  Run(q, true);
  return file_->LastInsertRowId();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Leaves the pair's digests in place; DropSingleUseBefore removes those. An id that is not there
// deletes nothing and raises no error.
void TGatewayStore::DropPeerKey(std::int64_t id) try {
  TDbQuery q(*file_, "DELETE FROM ostrel_peer_key WHERE Id = ?1");
  q.Bind(1, id);
  Run(q, true);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::string SingleUseDigest(std::string_view bytes) {
  return THash_SHA1::Class()->DigestOfText(bytes, nullptr, 16);
}

std::string SingleUseBytes(std::string_view digest) {
  // Bytes already shortened have length 16, not 40, and so pass through unchanged: applying the
  // function twice does no harm.
  if (digest.size() != 40) return std::string(digest);
  std::string bytes(kSingleUseBytes, '\0');
  for (std::size_t i = 0; i < kSingleUseBytes; ++i) {
    // Two digits make one byte: "4A" gives 4 * 16 + 10 = 74. Only the first 32 digits are read,
    // and upper and lower case give the same bytes.
    const int high = HexValue(digest[2 * i]), low = HexValue(digest[2 * i + 1]);
    if (high < 0 || low < 0) return std::string(digest);
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace ostrel
