/*
 * Remembers in PostgreSQL which transfer packets a bank has applied and which debits or lookups
 * belong to them, so that a repeat is recognised and a packet can be led back to its session. The
 * bank kind picks the packet table once, at construction, and methods meant for the other kind
 * refuse to run. Rows are matched by digests of the packet and the session key. The session key
 * itself is sealed when a debit or lookup is recorded and opened again when the row is read. Old
 * rows are dropped first in the constructor and later, a batch at a time, through DropOldWhenDue.
 */
#include "records/pg_bank_memory.h"

#include "crypto/hash_md4.h"
#include "platform/db_error.h"
#include "records/memory_age.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

// The most runs one transaction of ForgetPayment or DropOldBatch gets. Their bodies may run again
// after a failure, so each run must start from scratch.
constexpr int kAttempts = 5;

// A packet's or a key's SHA-1 digest, the 20 bytes as a bytea value.
std::string Digest(std::string_view bytes) { return THash_SHA1::Class()->DigestOfText(bytes); }

// ReadDebit picks these columns by position, 0 to 7, so a column added or moved here needs the
// same change there. The trailing space lets callers append a WHERE or a JOIN directly.
constexpr const char* kDebitColumns =
    "SELECT d.\"Id\", d.\"SessionKey\", d.\"KeyDigest\", d.\"Account\", d.\"HASH\", d.\"Debit\", d.\"PaymentId\", "
    "d.\"ReversalId\" IS NOT NULL FROM ostrel_issuer_debit d ";

constexpr const char* kLookupColumns =
    "SELECT l.\"SessionKey\", l.\"KeyDigest\", l.\"Account\" FROM ostrel_acquirer_lookup l ";

}  // namespace

TPgBankMemory::TPgBankMemory(TPgConnection& db, const TColumnSeal& seal, TBank bank, int memoryDays)
    : db_(db),
      seal_(seal),
      bank_(bank),
      memory_days_(memoryDays),
      transfers_(bank == TBank::Issuer ? "ostrel_issuer_transfer" : "ostrel_acquirer_transfer") {
  // Comes last because it needs the bank, the age bound and the table name set above. An error
  // here makes the construction fail.
  DropOld();
}

void TPgBankMemory::NeedDebits() const {
  if (bank_ != TBank::Issuer) throw ERecordsError(db_.Name() + ": the Acquirer's memory keeps no debits");
}

void TPgBankMemory::NeedLookups() const {
  if (bank_ != TBank::Acquirer) throw ERecordsError(db_.Name() + ": the Issuer's memory keeps no lookups");
}

TAppliedDebit TPgBankMemory::ReadDebit(const TPgRows& rows, int row) const {
  TAppliedDebit d;
  d.Id = rows.Integer(row, 0);
  // Open needs the same digest that Seal was given in RecordDebit, so the sealed key and its
  // digest must come from one row.
  d.SessionKey = seal_.Open(rows.Bytes(row, 1), rows.Bytes(row, 2));
  d.Account = rows.Bytes(row, 3);
  d.Hash = Secret(rows.Bytes(row, 4));
  d.Debit = rows.Integer(row, 5);
  d.PaymentId = rows.Integer(row, 6);
  d.Reversed = rows.Integer(row, 7) != 0;
  return d;
}

TMerchantLookup TPgBankMemory::ReadLookup(const TPgRows& rows, int row) const {
  TMerchantLookup l;
  l.SessionKey = seal_.Open(rows.Bytes(row, 0), rows.Bytes(row, 1));
  l.Account = rows.Bytes(row, 2);
  return l;
}

// Both digests have to match. A packet recorded under key A and asked for under key B gives false
// here, but true from AppliedUnderAnyKey.
bool TPgBankMemory::Applied(std::string_view sessionKey, const std::string& packet) try {
  return db_.Exec("SELECT 1 FROM " + transfers_ + " WHERE \"PacketDigest\" = $1 AND \"KeyDigest\" = $2",
                  {TPgValue::Bytes(Digest(packet)), TPgValue::Bytes(Digest(sessionKey))})
             .Count() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

bool TPgBankMemory::AppliedUnderAnyKey(const std::string& packet) try {
  return db_.Exec("SELECT 1 FROM " + transfers_ + " WHERE \"PacketDigest\" = $1", {TPgValue::Bytes(Digest(packet))})
             .Count() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TAppliedDebit> TPgBankMemory::FindDebit(std::string_view sessionKey) try {
  NeedDebits();
  // The query allows for several debits under one key; the highest Id, the latest, wins.
  TPgRows rows = db_.Exec(std::string(kDebitColumns) + "WHERE d.\"KeyDigest\" = $1 ORDER BY d.\"Id\" DESC LIMIT 1",
                          {TPgValue::Bytes(Digest(sessionKey))});
  if (rows.Count() == 0) return std::nullopt;
  return ReadDebit(rows, 0);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The packet table holds no account or amount, so the packet is led to its debit through the key
// digest they share. With several debits under that key the newest is returned, as in FindDebit.
std::optional<TAppliedDebit> TPgBankMemory::DebitOfPacket(const std::string& packet) try {
  NeedDebits();
  TPgRows rows = db_.Exec(std::string(kDebitColumns) +
                              "JOIN ostrel_issuer_transfer a ON a.\"KeyDigest\" = d.\"KeyDigest\" "
                              "WHERE a.\"PacketDigest\" = $1 ORDER BY d.\"Id\" DESC LIMIT 1",
                          {TPgValue::Bytes(Digest(packet))});
  if (rows.Count() == 0) return std::nullopt;
  return ReadDebit(rows, 0);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// There is no limit here, unlike LookupsNotCredited: each unreversed debit outside exceptKey is
// read and its key opened, so the cost grows with what the age bound keeps.
std::vector<TAppliedDebit> TPgBankMemory::DebitsNotReversed(std::string_view exceptKey) try {
  NeedDebits();
  TPgRows rows = db_.Exec(std::string(kDebitColumns) +
                              "WHERE d.\"ReversalId\" IS NULL AND d.\"KeyDigest\" <> $1 ORDER BY d.\"Id\" DESC",
                          {TPgValue::Bytes(Digest(exceptKey))});
  std::vector<TAppliedDebit> out;
  for (int i = 0; i < rows.Count(); ++i) out.push_back(ReadDebit(rows, i));
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// A repeated lookup of the same key replaces its row instead of failing. It also takes a fresh Seq
// and FoundAt: after lookups of A, B and A again, LookupsNotCredited lists A before B, and A's age
// counts from the second lookup.
void TPgBankMemory::RecordLookup(std::string_view sessionKey, const std::string& account) try {
  NeedLookups();
  const std::string digest = Digest(sessionKey);
  db_.Exec(
      "INSERT INTO ostrel_acquirer_lookup (\"KeyDigest\", \"SessionKey\", \"Account\", \"FoundAt\") "
      "VALUES ($1, $2, $3, $4) ON CONFLICT (\"KeyDigest\") DO UPDATE SET \"SessionKey\" = EXCLUDED.\"SessionKey\", "
      "\"Account\" = EXCLUDED.\"Account\", \"FoundAt\" = EXCLUDED.\"FoundAt\", "
      "\"Seq\" = nextval('ostrel_acquirer_lookup_seq')",
      {TPgValue::Bytes(digest), TPgValue::Bytes(seal_.Seal(sessionKey, digest)), TPgValue::Bytes(account),
       MemoryWallSeconds()});
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TMerchantLookup> TPgBankMemory::FindLookup(std::string_view sessionKey) try {
  NeedLookups();
  TPgRows rows =
      db_.Exec(std::string(kLookupColumns) + "WHERE l.\"KeyDigest\" = $1", {TPgValue::Bytes(Digest(sessionKey))});
  if (rows.Count() == 0) return std::nullopt;
  return ReadLookup(rows, 0);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// A lookup counts as credited once a packet is recorded under its key digest, so RecordPacket
// alone takes it off this list; the lookup row itself is not changed.
std::vector<TMerchantLookup> TPgBankMemory::LookupsNotCredited(std::string_view exceptKey, int limit) try {
  NeedLookups();
  TPgRows rows = db_.Exec(std::string(kLookupColumns) +
                              "WHERE l.\"KeyDigest\" <> $1 AND NOT EXISTS (SELECT 1 FROM ostrel_acquirer_transfer a "
                              "WHERE a.\"KeyDigest\" = l.\"KeyDigest\") ORDER BY l.\"Seq\" DESC LIMIT $2",
                          {TPgValue::Bytes(Digest(exceptKey)), std::int64_t{limit}});
  std::vector<TMerchantLookup> out;
  for (int i = 0; i < rows.Count(); ++i) out.push_back(ReadLookup(rows, i));
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Needs no ORDER BY or LIMIT: a packet digest is in its table once and a key digest in the lookups
// once, so the join gives one row at most.
std::optional<TMerchantLookup> TPgBankMemory::LookupOfPacket(const std::string& packet) try {
  NeedLookups();
  TPgRows rows = db_.Exec(std::string(kLookupColumns) +
                              "JOIN ostrel_acquirer_transfer a ON a.\"KeyDigest\" = l.\"KeyDigest\" "
                              "WHERE a.\"PacketDigest\" = $1",
                          {TPgValue::Bytes(Digest(packet))});
  if (rows.Count() == 0) return std::nullopt;
  return ReadLookup(rows, 0);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TPgBankMemory::RecordPacket(const TTransferMemo& memo, std::int64_t paymentId) {
  db_.Exec("INSERT INTO " + transfers_ +
               " (\"PacketDigest\", \"KeyDigest\", \"PaymentId\", \"AppliedAt\") VALUES ($1, $2, $3, $4)",
           {TPgValue::Bytes(Digest(memo.Packet)), TPgValue::Bytes(Digest(memo.SessionKey)),
            paymentId != 0 ? TPgValue(paymentId) : TPgValue::Null(), MemoryWallSeconds()});
}

void TPgBankMemory::RecordDebit(const TTransferMemo& memo, const std::string& account, std::string_view hash,
                                std::int64_t debit, std::int64_t paymentId) {
  NeedDebits();
  const std::string digest = Digest(memo.SessionKey);
  db_.Exec(
      "INSERT INTO ostrel_issuer_debit (\"SessionKey\", \"KeyDigest\", \"Account\", \"HASH\", \"Debit\", "
      "\"PaymentId\", \"AppliedAt\") VALUES ($1, $2, $3, $4, $5, $6, $7)",
      {TPgValue::Bytes(seal_.Seal(memo.SessionKey, digest)), TPgValue::Bytes(digest), TPgValue::Bytes(account),
       TPgValue::Bytes(hash), debit, paymentId, MemoryWallSeconds()});
}

bool TPgBankMemory::MarkReversed(std::int64_t debitId, std::int64_t reversalPaymentId) {
  NeedDebits();
  // The test for an earlier reversal is part of the UPDATE itself. Reading first and writing
  // afterwards would let two reversals both see the debit as open.
  return db_.Exec("UPDATE ostrel_issuer_debit SET \"ReversalId\" = $2 WHERE \"Id\" = $1 AND \"ReversalId\" IS NULL",
                  {debitId, reversalPaymentId})
             .Affected() > 0;
}

// Undoes what a payment left behind. Its packets go, so they may be applied again; for the Issuer
// its debits go too, and a debit this payment had reversed becomes open again. One transaction
// covers all three, so no reader sees a packet forgotten while its debit still stands.
void TPgBankMemory::ForgetPayment(std::int64_t paymentId) try {
  RunTransaction(db_, TPgIsolation::ReadCommitted, kAttempts, [&] {
    db_.Exec("DELETE FROM " + transfers_ + " WHERE \"PaymentId\" = $1", {paymentId});
    if (bank_ != TBank::Issuer) return;
    db_.Exec("DELETE FROM ostrel_issuer_debit WHERE \"PaymentId\" = $1", {paymentId});
    db_.Exec("UPDATE ostrel_issuer_debit SET \"ReversalId\" = NULL WHERE \"ReversalId\" = $1", {paymentId});
  });
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TPgBankMemory::DropOldWhenDue() {
  if (memory_days_ <= 0) return;
  if (!MemoryDropDue(drop_left_some_, last_drop_)) return;
  try {
    // Set before the work, so a batch that fails still counts as a look and the next calls do not
    // all retry at once.
    last_drop_ = MemorySteadySeconds();
    drop_left_some_ = DropOldBatch(kDropBatch) > 0;
  } catch (const std::exception&) {
    // Dropped at the next look; nothing depends on it meanwhile.
  }
}

// The bound holds for each table by itself: with most at 100, up to 100 packets and up to 100
// debits or lookups may go in one call. Once a packet's row is gone, Applied no longer knows it.
std::size_t TPgBankMemory::DropOldBatch(std::size_t most) try {
  if (memory_days_ <= 0) return 0;
  const std::int64_t before = MemoryKeptSince(memory_days_);
  const auto limit = static_cast<std::int64_t>(most);
  return RunTransaction(db_, TPgIsolation::ReadCommitted, kAttempts, [&] {
    // Declared inside the body so that a repeated run counts from zero and does not add the rows
    // of a run that was rolled back.
    std::size_t dropped = 0;
    auto drop = [&](const std::string& table, const char* key, const char* age) {
      dropped += static_cast<std::size_t>(
          db_.Exec("DELETE FROM " + table + " WHERE \"" + key + "\" IN (SELECT \"" + key + "\" FROM " + table +
                       " WHERE \"" + age + "\" < $1 LIMIT $2 FOR UPDATE SKIP LOCKED)",
                   {before, limit})
              .Affected());
    };
    drop(transfers_, "PacketDigest", "AppliedAt");
    if (bank_ == TBank::Issuer) {
      drop("ostrel_issuer_debit", "Id", "AppliedAt");
    } else {
      drop("ostrel_acquirer_lookup", "KeyDigest", "FoundAt");
    }
    return dropped;
  });
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TPgBankMemory::DropOld() {
  last_drop_ = MemorySteadySeconds();
  drop_left_some_ = false;
  if (memory_days_ <= 0) return;
  // Ends at the first batch that deletes nothing. Rows locked by others are skipped and not
  // counted, so they cannot keep the loop going.
  while (DropOldBatch(kDropBatch * 16) > 0) {
  }
}

}  // namespace ostrel
