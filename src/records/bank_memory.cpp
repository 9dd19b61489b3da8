/*
 * Remembers which packets a bank has applied and under which session key, together with the
 * Issuer's debits or the Acquirer's merchant lookups. Rows are searched by digest; the session key
 * is also kept as hex and decoded when a debit or lookup is read back. A packet leads to its debit
 * or lookup through the KeyDigest both rows carry. The recording methods open no transaction, so a
 * caller holding one on the same file commits them with its own changes. Expired rows go in
 * batches, on opening and later through DropOldWhenDue.
 */
#include "records/bank_memory.h"

#include "core/secret.h"
#include "crypto/string_format.h"
#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "records/gateway_store.h"
#include "records/memory_age.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

// The base used both for writing and for reading back SessionKey; with another value the rows
// already stored would no longer decode to their keys.
constexpr int kHex = 16;

// A key's digest, for the lookups: the key itself is only read back to open a reversal.
std::string KeyDigest(std::string_view sessionKey) { return SingleUseDigest(sessionKey); }

// The key as the table keeps it (hex text), made straight into a Secret's care.
std::string HexOf(std::string_view sessionKey) {
  return BinaryToFormat(sessionKey.data(), static_cast<int>(sessionKey.size()), kHex);
}

// ReadDebit takes these columns by position, 0 to 6, so the two change together. The trailing
// space lets a WHERE or JOIN be appended, and the last column gives 1 for a reversed debit,
// otherwise 0.
constexpr const char* kDebitColumns =
    "SELECT d.rowid, d.SessionKey, d.Account, d.HASH, d.Debit, d.PaymentId, d.ReversalId IS NOT NULL "
    "FROM ostrel_issuer_debit d ";

// Needs a query made from kDebitColumns that stands on a row, so Step must have returned true.
// Texts go back from the tables' UTF-8 to code page 1250.
TAppliedDebit ReadDebit(TDbQuery& q) {
  TAppliedDebit d;
  d.Id = q.Integer(0);
  std::string_view hex = q.TextView(1);
  d.SessionKey = Secret(FormatToBinary(hex.data(), static_cast<int>(hex.size()), kHex));
  d.Account = Utf8ToCp1250(q.Text(2));
  d.Hash = Secret(Utf8ToCp1250(q.Text(3)));
  d.Debit = q.Integer(4);
  d.PaymentId = q.Integer(5);
  d.Reversed = q.Integer(6) != 0;
  return d;
}

// ReadLookup's columns by position: 0 is the hex key, 1 the account.
constexpr const char* kLookupColumns = "SELECT l.SessionKey, l.Account FROM ostrel_acquirer_lookup l ";

TMerchantLookup ReadLookup(TDbQuery& q) {
  TMerchantLookup l;
  std::string_view hex = q.TextView(0);
  l.SessionKey = Secret(FormatToBinary(hex.data(), static_cast<int>(hex.size()), kHex));
  l.Account = Utf8ToCp1250(q.Text(1));
  return l;
}

}  // namespace

// withDebits picks the second table: debits when true, lookups when false; the packets' table
// exists in both cases. The try stands before the initializer list, so a database error there is
// translated as well.
TBankMemory::TBankMemory(std::shared_ptr<TDbFile> file, bool withDebits, int memoryDays) try
    : file_(std::move(file)), with_debits_(withDebits), memory_days_(memoryDays) {
  // SQLite then overwrites deleted content with zeros, which matters because the rows hold session
  // keys. The setting belongs to the connection, so it is made at each opening.
  file_->Exec("PRAGMA secure_delete=ON");
  file_->Exec(
      "CREATE TABLE IF NOT EXISTS ostrel_applied_transfer ("
      "PacketDigest TEXT PRIMARY KEY NOT NULL, KeyDigest TEXT NOT NULL, PaymentId INTEGER, "
      "AppliedAt INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS ostrel_applied_transfer_age ON ostrel_applied_transfer (AppliedAt);"
      "CREATE INDEX IF NOT EXISTS ostrel_applied_transfer_payment ON ostrel_applied_transfer (PaymentId)");
  // KeyDigest is indexed but not unique here, so one key may have several debits. A NULL
  // ReversalId means the debit still stands.
  if (with_debits_) {
    file_->Exec(
        "CREATE TABLE IF NOT EXISTS ostrel_issuer_debit ("
        "SessionKey TEXT NOT NULL, KeyDigest TEXT NOT NULL, Account TEXT NOT NULL, HASH TEXT NOT NULL, "
        "Debit INTEGER NOT NULL, PaymentId INTEGER NOT NULL, ReversalId INTEGER, AppliedAt INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS ostrel_issuer_debit_key ON ostrel_issuer_debit (KeyDigest);"
        "CREATE INDEX IF NOT EXISTS ostrel_issuer_debit_age ON ostrel_issuer_debit (AppliedAt);"
        "CREATE INDEX IF NOT EXISTS ostrel_issuer_debit_payment ON ostrel_issuer_debit (PaymentId);"
        "CREATE INDEX IF NOT EXISTS ostrel_issuer_debit_reversal ON ostrel_issuer_debit (ReversalId)");
  }
  // KeyDigest is the primary key, so a key has one lookup at most; RecordLookup's INSERT OR
  // REPLACE depends on that.
  if (!with_debits_) {
    file_->Exec(
        "CREATE TABLE IF NOT EXISTS ostrel_acquirer_lookup ("
        "KeyDigest TEXT PRIMARY KEY NOT NULL, SessionKey TEXT NOT NULL, Account TEXT NOT NULL, "
        "FoundAt INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS ostrel_acquirer_lookup_age ON ostrel_acquirer_lookup (FoundAt)");
  }
  // Comes last because it deletes from the tables made above.
  DropOld();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// A repeated lookup under the same key replaces the earlier row, renewing FoundAt and taking a new
// rowid, which puts it first in LookupsNotCredited.
void TBankMemory::RecordLookup(std::string_view sessionKey, const std::string& account) try {
  const Secret key(HexOf(sessionKey));
  {
    TDbQuery q(*file_,
               "INSERT OR REPLACE INTO ostrel_acquirer_lookup (KeyDigest, SessionKey, Account, FoundAt) "
               "VALUES (?1, ?2, ?3, ?4)");
    q.Bind(1, KeyDigest(sessionKey)).Bind(2, key.view()).Bind(3, Cp1250ToUtf8(account));
    q.Bind(4, MemoryWallSeconds()).Run();
  }
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TMerchantLookup> TBankMemory::FindLookup(std::string_view sessionKey) try {
  TDbQuery q(*file_, std::string(kLookupColumns) + "WHERE l.KeyDigest = ?1");
  q.Bind(1, KeyDigest(sessionKey));
  if (!q.Step()) return std::nullopt;
  return ReadLookup(q);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// A lookup counts as credited once a packet is recorded under its key. The newest come first, so
// the limit cuts off the oldest.
std::vector<TMerchantLookup> TBankMemory::LookupsNotCredited(std::string_view exceptKey, int limit) try {
  std::vector<TMerchantLookup> out;
  TDbQuery q(*file_, std::string(kLookupColumns) +
                         "WHERE l.KeyDigest <> ?1 AND NOT EXISTS (SELECT 1 FROM ostrel_applied_transfer a "
                         "WHERE a.KeyDigest = l.KeyDigest) ORDER BY l.rowid DESC LIMIT ?2");
  q.Bind(1, KeyDigest(exceptKey)).Bind(2, static_cast<std::int64_t>(limit));
  while (q.Step()) out.push_back(ReadLookup(q));
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Goes from the packet to its key and from there to the lookup; none when either row is absent,
// for instance after it has expired.
std::optional<TMerchantLookup> TBankMemory::LookupOfPacket(const std::string& packet) try {
  TDbQuery q(*file_, std::string(kLookupColumns) +
                         "JOIN ostrel_applied_transfer a ON a.KeyDigest = l.KeyDigest WHERE a.PacketDigest = ?1");
  q.Bind(1, SingleUseDigest(packet));
  if (!q.Step()) return std::nullopt;
  return ReadLookup(q);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Both digests must match: a packet recorded under another key gives false here but true in
// AppliedUnderAnyKey.
bool TBankMemory::Applied(std::string_view sessionKey, const std::string& packet) try {
  TDbQuery q(*file_, "SELECT 1 FROM ostrel_applied_transfer WHERE PacketDigest = ?1 AND KeyDigest = ?2");
  q.Bind(1, SingleUseDigest(packet)).Bind(2, KeyDigest(sessionKey));
  return q.Step();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

bool TBankMemory::AppliedUnderAnyKey(const std::string& packet) try {
  TDbQuery q(*file_, "SELECT 1 FROM ostrel_applied_transfer WHERE PacketDigest = ?1");
  q.Bind(1, SingleUseDigest(packet));
  return q.Step();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The newest debit under the key, reversed or not; the caller has to look at Reversed.
std::optional<TAppliedDebit> TBankMemory::FindDebit(std::string_view sessionKey) try {
  TDbQuery q(*file_, std::string(kDebitColumns) + "WHERE d.KeyDigest = ?1 ORDER BY d.rowid DESC LIMIT 1");
  q.Bind(1, KeyDigest(sessionKey));
  if (!q.Step()) return std::nullopt;
  return ReadDebit(q);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The join is by key, not by PaymentId: where several debits share the key, the newest is
// returned, whichever of them the packet belongs to.
std::optional<TAppliedDebit> TBankMemory::DebitOfPacket(const std::string& packet) try {
  TDbQuery q(*file_, std::string(kDebitColumns) +
                         "JOIN ostrel_applied_transfer a ON a.KeyDigest = d.KeyDigest WHERE a.PacketDigest = ?1 "
                         "ORDER BY d.rowid DESC LIMIT 1");
  q.Bind(1, SingleUseDigest(packet));
  if (!q.Step()) return std::nullopt;
  return ReadDebit(q);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TAppliedDebit> TBankMemory::DebitsNotReversed(std::string_view exceptKey) try {
  std::vector<TAppliedDebit> out;
  TDbQuery q(*file_, std::string(kDebitColumns) + "WHERE d.ReversalId IS NULL AND d.KeyDigest <> ?1 ORDER BY d.rowid DESC");
  q.Bind(1, KeyDigest(exceptKey));
  while (q.Step()) out.push_back(ReadDebit(q));
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// A plain INSERT on purpose of the primary key: recording the same packet twice fails instead of
// overwriting the first record.
void TBankMemory::RecordPacket(const TTransferMemo& memo, std::int64_t paymentId) try {
  TDbQuery q(*file_,
             "INSERT INTO ostrel_applied_transfer (PacketDigest, KeyDigest, PaymentId, AppliedAt) "
             "VALUES (?1, ?2, ?3, ?4)");
  q.Bind(1, SingleUseDigest(memo.Packet)).Bind(2, KeyDigest(memo.SessionKey));
  // Zero stands for no payment record and is stored as NULL, which no comparison with PaymentId
  // matches, so ForgetPayment and RenumberPayment pass such rows by.
  if (paymentId != 0) {
    q.Bind(3, paymentId);
  } else {
    q.BindNull(3);
  }
  q.Bind(4, MemoryWallSeconds()).Run();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Writes the debit alone; DebitOfPacket finds it only if RecordPacket has also stored a packet
// under the same key. Needs a memory opened with debits.
void TBankMemory::RecordDebit(const TTransferMemo& memo, const std::string& account, std::string_view hash,
                              std::int64_t debit, std::int64_t paymentId) try {
  // Declared outside the block so that the key outlives the query bound to a view of it.
  const Secret key(HexOf(memo.SessionKey));
  {
    TDbQuery q(*file_,
               "INSERT INTO ostrel_issuer_debit (SessionKey, KeyDigest, Account, HASH, Debit, PaymentId, ReversalId, "
               "AppliedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7)");
    q.Bind(1, key.view()).Bind(2, KeyDigest(memo.SessionKey)).Bind(3, Cp1250ToUtf8(account)).Bind(4, Cp1250ToUtf8(hash));
    q.Bind(5, debit).Bind(6, paymentId).Bind(7, MemoryWallSeconds()).Run();
  }
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The NULL test lets a debit be reversed once: marking debit 7 with payment 12 gives true, a
// second call changes no row and gives false, as does a debit no longer there.
bool TBankMemory::MarkReversed(std::int64_t debitId, std::int64_t reversalPaymentId) try {
  TDbQuery q(*file_, "UPDATE ostrel_issuer_debit SET ReversalId = ?2 WHERE rowid = ?1 AND ReversalId IS NULL");
  q.Bind(1, debitId).Bind(2, reversalPaymentId).Run();
  return file_->Changes() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Undoes what was remembered with a payment record. For a debit with PaymentId 5 and ReversalId 9,
// forgetting 5 deletes the debit, while forgetting 9 keeps it and makes it reversible again.
void TBankMemory::ForgetPayment(std::int64_t paymentId) try {
  TDbQuery packets(*file_, "DELETE FROM ostrel_applied_transfer WHERE PaymentId = ?1");
  packets.Bind(1, paymentId).Run();
  // The Acquirer's file is given no debit table, so the statements below would fail there.
  if (!with_debits_) return;
  TDbQuery debits(*file_, "DELETE FROM ostrel_issuer_debit WHERE PaymentId = ?1");
  debits.Bind(1, paymentId).Run();
  TDbQuery reversals(*file_, "UPDATE ostrel_issuer_debit SET ReversalId = NULL WHERE ReversalId = ?1");
  reversals.Bind(1, paymentId).Run();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Moves all references from one payment number to another. If rows already carry the target
// number, the two sets can't be told apart afterwards, so the order matters when several numbers
// shift.
void TBankMemory::RenumberPayment(std::int64_t from, std::int64_t to) try {
  TDbQuery packets(*file_, "UPDATE ostrel_applied_transfer SET PaymentId = ?2 WHERE PaymentId = ?1");
  packets.Bind(1, from).Bind(2, to).Run();
  if (!with_debits_) return;
  TDbQuery debits(*file_, "UPDATE ostrel_issuer_debit SET PaymentId = ?2 WHERE PaymentId = ?1");
  debits.Bind(1, from).Bind(2, to).Run();
  TDbQuery reversals(*file_, "UPDATE ostrel_issuer_debit SET ReversalId = ?2 WHERE ReversalId = ?1");
  reversals.Bind(1, from).Bind(2, to).Run();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TBankMemory::DropOldWhenDue() try {
  if (memory_days_ <= 0) return;
  if (!MemoryDropDue(drop_left_some_, last_drop_)) return;
  try {
    // Noted before the deletion, so a failed attempt also counts as the last one.
    last_drop_ = MemorySteadySeconds();
    // Any deleted row is taken as a sign that more may remain; the drop is finished once a batch
    // finds nothing.
    drop_left_some_ = DropOldBatch(kDropBatch) > 0;
    // The log still holds the pages as they were before the rows went: emptied once done.
    if (!drop_left_some_) file_->CheckpointSoon();
  } catch (const std::exception&) {
    // Dropped at the next look; nothing depends on it meanwhile.
  }
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Deletes up to the given number of expired rows from each of the two tables, so with 100 the
// result can reach 200. A row exactly at the cutoff stays.
std::size_t TBankMemory::DropOldBatch(std::size_t most) try {
  if (memory_days_ <= 0) return 0;
  const std::int64_t before = MemoryKeptSince(memory_days_);
  const auto limit = static_cast<std::int64_t>(most);
  std::size_t dropped = 0;
  TDbTransaction t(*file_);
  auto drop = [&](const char* sql) {
    TDbQuery q(*file_, sql);
    q.Bind(1, before).Bind(2, limit).Run();
    dropped += static_cast<std::size_t>(file_->Changes());
  };
  // The rows are chosen in a subquery because SQLite accepts LIMIT directly on DELETE only when
  // built with that option.
  drop("DELETE FROM ostrel_applied_transfer WHERE rowid IN (SELECT rowid FROM ostrel_applied_transfer "
       "WHERE AppliedAt < ?1 LIMIT ?2)");
  if (with_debits_) {
    drop("DELETE FROM ostrel_issuer_debit WHERE rowid IN (SELECT rowid FROM ostrel_issuer_debit "
         "WHERE AppliedAt < ?1 LIMIT ?2)");
  } else {
    drop("DELETE FROM ostrel_acquirer_lookup WHERE rowid IN (SELECT rowid FROM ostrel_acquirer_lookup "
         "WHERE FoundAt < ?1 LIMIT ?2)");
  }
  t.Commit();
  return dropped;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TBankMemory::DropOld() try {
  last_drop_ = MemorySteadySeconds();
  drop_left_some_ = false;
  if (memory_days_ <= 0) return;
  std::size_t dropped = 0;
  // Repeats until a batch deletes nothing, committing after each one, so a long backlog is not
  // held in a single transaction.
  for (std::size_t batch; (batch = DropOldBatch(kDropBatch * 16)) > 0;) dropped += batch;
  // The log still holds the pages as they were before the rows went: empty it.
  if (dropped > 0) file_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

}  // namespace ostrel
