/*
 * Keeps a gateway's purchase journal, its single-use digests and its peer key pairs in PostgreSQL.
 * Writes take one of two paths: Quick runs one statement whose commit does not wait for the disk,
 * and Durable wraps its body in a transaction whose commit follows the server's own setting.
 * Purchases carry the name of the gateway instance that wrote them, and an advisory lock on that
 * name, tied to the database session, shows whether the instance is running; HoldInstance takes it
 * and TakeOver uses it to claim a stopped instance's open purchases. Secrets are sealed before
 * they are written and opened when read, and the constructor checks that the seal key is the one
 * the database was first used with.
 */
#include "records/pg_gateway_store.h"

#include <algorithm>
#include <iterator>

#include "platform/db_error.h"
#include "records/gateway_store.h"
#include "records/pg_schema.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

// ReadPurchases reads these by position, 0 to 15, so the order here and the indexes there must
// change together. Settled is not among them: callers can filter on it but do not get it back.
constexpr char kPurchaseColumns[] =
    "SELECT \"Id\", \"Stage\", \"Amount\", \"Debit\", \"Steps\", \"MerchantAccount\", "
    "\"CustomerHash\", "
    "\"MerchantHash\", \"IssuerSessionKey\", \"AcquirerSessionKey\", \"IssuerPublicKey\", "
    "\"AcquirerPublicKey\", \"OpenedAt\", \"DebitSentAt\", \"UpdatedAt\", \"Outcome\" FROM "
    "ostrel_purchase ";

// A single-use digest taken, or nothing when it was taken before.
constexpr char kTakeDigest[] =
    "INSERT INTO ostrel_single_use (\"Digest\", \"KeyId\", \"Kind\") VALUES ($1, $2, $3) "
    "ON CONFLICT (\"Digest\") DO NOTHING";

// One statement's change as a transaction of its own, with the session's commit that does not
// wait for the disk (one round trip); run again on a Retry, as RunTransaction does.
template <class Body>
auto Quick(Body&& body) {
  // Counts from 1, so the body runs kAttempts times at most before the error goes out. No
  // transaction is opened here, so the body should hold a single statement: with two, a failure of
  // the second would repeat the first.
  for (int attempt = 1;; ++attempt) {
    try {
      return body();
    } catch (const EDatabaseError& e) {
      if (!e.Retry() || attempt >= TPgGatewayStore::kAttempts) throw;
    }
  }
}

// A transaction whose commit waits for the disk: the server's own setting, not the session's.
template <class Body>
auto Durable(TPgConnection& db, Body&& body) {
  return RunTransaction(db, TPgIsolation::ReadCommitted, TPgGatewayStore::kAttempts, [&] {
    // Inside the body because SET LOCAL ends with its transaction: each repeated run has to set it
    // again, and the session goes back to its fast commits afterwards.
    db.Exec("SET LOCAL synchronous_commit TO DEFAULT");
    return body();
  });
}

// PostgreSQL refuses a negative LIMIT, and a huge size_t would turn negative in a plain cast. A
// caller that passes SIZE_MAX to mean no limit gets INT64_MAX.
std::int64_t SqlLimit(std::size_t most) {
  return most > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(most);
}

}  // namespace

// An empty secret stays an empty string, which ReadPurchases takes as no secret and does not try
// to open. Otherwise the column's name is bound into the seal, for example
// ostrel_purchase.CustomerHash. ReadPurchases has to build the same text, so renaming a column in
// one place would leave the stored values unreadable.
std::string SealJournalSecret(const TColumnSeal& seal, std::string_view column,
                              std::string_view secret) {
  if (secret.empty()) return "";
  return seal.Seal(secret, std::string("ostrel_purchase.") + std::string(column));
}

TPgGatewayStore::TPgGatewayStore(const std::string& connectionString, const std::string& instance,
                                 const TColumnSeal& seal) try
    : db_(connectionString), instance_(instance), seal_(seal) {
  // The name marks the purchase rows and is what the lock is derived from, so it has to tell
  // instances apart.
  if (instance_.empty()) throw ERecordsError("A gateway instance needs a name");
  MakeSchema();
  // Every commit but the durable ones leaves without waiting for the disk; a new connection
  // after a break is the same session again: the setting, and the instance's lock when held.
  db_.Exec("SET synchronous_commit TO OFF");
  // The callback reads holds_instance_ at the time of the reconnect, so a lock taken by
  // HoldInstance after this point is covered as well. Before that, just the commit setting is
  // restored.
  db_.SetOnConnect([this] {
    db_.Exec("SET synchronous_commit TO OFF");
    if (holds_instance_ && !TryInstanceLock(instance_)) {
      throw EDatabaseError(db_.Name() + ": the gateway instance " + instance_ +
                           " was started elsewhere while the connection was lost");
    }
  });
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Gives false when the error is Busy, which is how a lock still held elsewhere after the wait is
// reported; other errors go on to the caller. A lock gained here has to be released explicitly or
// by the end of the session, since neither Commit nor Rollback lets it go.
bool TPgGatewayStore::TryInstanceLock(const std::string& name) {
  // The holder's connection may be ending this moment (a server killed and started again at
  // once: its backend lets go when it sees the socket close), so the lock is waited for a
  // little. Taken in a transaction, it is the session's all the same, and stays after it.
  db_.Begin(TPgIsolation::ReadCommitted);
  try {
    // SET LOCAL keeps the three seconds to this transaction, so later statements on the connection
    // wait for locks as before.
    db_.Exec("SET LOCAL lock_timeout = '3s'");
    // A 64-bit hash of the name: two names that share one are as likely as two random keys.
    db_.Exec("SELECT pg_advisory_lock(hashtextextended('ostrel gateway instance ' || encode($1, 'hex'), 0))",
             {TPgValue::Bytes(name)});
    db_.Commit();
    return true;
  } catch (const EDatabaseError& e) {
    // The failed transaction must be ended first, or the server would refuse the next statement on
    // this connection.
    db_.Rollback();
    if (e.Busy()) return false;
    throw;
  }
}

void TPgGatewayStore::HoldInstance() try {
  // PostgreSQL grants a session its own advisory lock again and counts the grants, so a second
  // call would need a second unlock. Returning early keeps the count at one.
  if (holds_instance_) return;
  if (!TryInstanceLock(instance_)) {
    throw ERecordsError("another server runs the gateway instance " + instance_ + " on " + db_.Name() +
                        " (it holds the instance's lock there); stop it, or give this server another "
                        "[Store] Instance");
  }
  // Set once the lock is really held, because the reconnect callback takes it as the order to get
  // the lock back.
  holds_instance_ = true;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Holding the other instance's lock during the move proves that it is not running and keeps it
// from starting halfway. Settled purchases stay under the old name, and the result is the number
// of open ones moved.
std::size_t TPgGatewayStore::TakeOver(const std::string& other) try {
  // The lock cannot catch this case: a session that already holds its own lock would simply be
  // granted it again.
  if (other == instance_) {
    throw ERecordsError("the gateway instance " + other + " is this server's own: its purchases are settled at start");
  }
  if (!TryInstanceLock(other)) {
    throw ERecordsError("the gateway instance " + other + " runs on " + db_.Name() +
                        " (it holds the instance's lock there) and settles its own purchases; stop it first");
  }
  std::size_t moved = 0;
  try {
    moved = static_cast<std::size_t>(Durable(db_, [&] {
      return db_.Exec("UPDATE ostrel_purchase SET \"Instance\" = $1 WHERE \"Instance\" = $2 AND NOT \"Settled\"",
                      {TPgValue::Bytes(instance_), TPgValue::Bytes(other)})
          .Affected();
    }));
    Counted(true);
  } catch (...) {
    // Gives the other name back even when the move failed. The inner try keeps an unlock error
    // from replacing the one that is rethrown below.
    try {
      db_.Exec("SELECT pg_advisory_unlock(hashtextextended('ostrel gateway instance ' || encode($1, 'hex'), 0))",
               {TPgValue::Bytes(other)});
    } catch (const EDatabaseError&) {
      // A broken connection let the lock go with it.
    }
    throw;
  }
  // The other instance may start again now: it finds nothing of its own left open.
  db_.Exec("SELECT pg_advisory_unlock(hashtextextended('ostrel gateway instance ' || encode($1, 'hex'), 0))",
           {TPgValue::Bytes(other)});
  return moved;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The first gateway to use the database leaves its seal key's fingerprint there, and later ones
// are compared with it. A server with another key stops here, before it can write rows the others
// could not open.
void TPgGatewayStore::MakeSchema() {
  OpenPgSchema(db_);
  const std::string fingerprint = seal_.Fingerprint();
  const std::string kept = RunTransaction(db_, TPgIsolation::ReadCommitted, kAttempts, [&] {
    // A journal whose figure triggers went (dropped by hand) has its figures counted again.
    if (!PurchaseTotalsIntact(db_)) {
      db_.Exec("SELECT pg_advisory_xact_lock($1)", {kPgSchemaLock});
      // Asked again under the lock, because another server may have rebuilt the figures while this
      // one waited. The lock ends with the transaction, so the rebuild is committed before the
      // next server looks.
      if (!PurchaseTotalsIntact(db_)) RemakePurchaseTotals(db_);
    }
    db_.Exec(
        "INSERT INTO ostrel_gateway_seal (\"Id\", \"Fingerprint\") VALUES (1, $1) ON CONFLICT DO "
        "NOTHING",
        {TPgValue::Bytes(fingerprint)});
    // Read back instead of assumed: when two servers start together, one insert does nothing, and
    // both must compare with the row that won.
    return db_.Exec("SELECT \"Fingerprint\" FROM ostrel_gateway_seal WHERE \"Id\" = 1").Bytes(0, 0);
  });
  if (kept != fingerprint) {
    throw ERecordsError(
        db_.Name() +
        ": the gateway's peer keys there are sealed under another seal key; every instance that "
        "shares the database needs the same " +
        kSealKeyFile);
  }
}

// The secrets flag also decides whether the purchase is open. With true the secrets are sealed,
// the public keys kept and Settled is false; with false all six of those columns are written empty
// and Settled is true. Settling a purchase thus wipes its key material in the same statement. An
// Id of 0 inserts a row and returns its new Id; another value updates that row.
std::int64_t TPgGatewayStore::WritePurchase(const TJournalPurchase& p, bool secrets) {
  auto secret = [&](const Secret& value, const char* column) {
    return TPgValue::Bytes(secrets ? SealJournalSecret(seal_, column, value.view())
                                   : std::string());
  };
  auto key = [&](const std::string& value) {
    return TPgValue::Bytes(secrets ? std::string_view(value) : std::string_view());
  };
  const TPgValue settled = TPgValue::Text(secrets ? "false" : "true");
  if (p.Id == 0) {
    return db_
        .Exec(
            "INSERT INTO ostrel_purchase (\"Stage\", \"Amount\", \"Debit\", \"Steps\", "
            "\"MerchantAccount\", "
            "\"CustomerHash\", \"MerchantHash\", \"IssuerSessionKey\", \"AcquirerSessionKey\", "
            "\"IssuerPublicKey\", \"AcquirerPublicKey\", \"OpenedAt\", \"DebitSentAt\", "
            "\"UpdatedAt\", "
            "\"Outcome\", \"Settled\", \"Instance\") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
            "$10, $11, "
            "$12, $13, $14, $15, $16, $17) RETURNING \"Id\"",
            {std::int64_t{p.Stage}, p.Amount, std::int64_t{p.Debit}, std::int64_t{p.Steps},
             TPgValue::Bytes(p.MerchantAccount), secret(p.CustomerHash, "CustomerHash"),
             secret(p.MerchantHash, "MerchantHash"), secret(p.IssuerSessionKey, "IssuerSessionKey"),
             secret(p.AcquirerSessionKey, "AcquirerSessionKey"), key(p.IssuerPublicKey),
             key(p.AcquirerPublicKey), p.OpenedAt, p.DebitSentAt, p.UpdatedAt,
             TPgValue::Bytes(p.Outcome), settled, TPgValue::Bytes(instance_)})
        .Integer(0, 0);
  }
  // Every field of p is written, so the caller must pass the whole purchase; a field left at its
  // default overwrites the stored one. Instance is only tested, never set: after a TakeOver the
  // former owner's updates match no row.
  const TPgRows changed = db_.Exec(
      "UPDATE ostrel_purchase SET \"Stage\" = $1, \"Amount\" = $2, \"Debit\" = $3, \"Steps\" = $4, "
      "\"MerchantAccount\" = $5, \"CustomerHash\" = $6, \"MerchantHash\" = $7, "
      "\"IssuerSessionKey\" = $8, "
      "\"AcquirerSessionKey\" = $9, \"IssuerPublicKey\" = $10, \"AcquirerPublicKey\" = $11, "
      "\"OpenedAt\" = $12, \"DebitSentAt\" = $13, \"UpdatedAt\" = $14, \"Outcome\" = $15, "
      "\"Settled\" = $16 "
      "WHERE \"Id\" = $17 AND \"Instance\" = $18",
      {std::int64_t{p.Stage}, p.Amount, std::int64_t{p.Debit}, std::int64_t{p.Steps},
       TPgValue::Bytes(p.MerchantAccount), secret(p.CustomerHash, "CustomerHash"),
       secret(p.MerchantHash, "MerchantHash"), secret(p.IssuerSessionKey, "IssuerSessionKey"),
       secret(p.AcquirerSessionKey, "AcquirerSessionKey"), key(p.IssuerPublicKey),
       key(p.AcquirerPublicKey), p.OpenedAt, p.DebitSentAt, p.UpdatedAt, TPgValue::Bytes(p.Outcome),
       settled, p.Id, TPgValue::Bytes(instance_)});
  // Without this check a save to a purchase that was dropped or moved to another instance would
  // pass for a success.
  if (changed.Affected() == 0) {
    throw EDatabaseError(db_.Name() + ": the journal has no purchase " + std::to_string(p.Id) +
                         " of this gateway instance");
  }
  return p.Id;
}

std::int64_t TPgGatewayStore::SavePurchase(const TJournalPurchase& p, bool secrets,
                                           bool durable) try {
  auto write = [&] { return WritePurchase(p, secrets); };
  // With durable false, a crash of the database server may lose the latest saves although they
  // returned an Id. Steps that must outlast a crash need durable true.
  const std::int64_t id = durable ? Durable(db_, write) : Quick(write);
  Counted(durable);
  return id;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Takes the digests and writes the purchase in one transaction, so either all of it is kept or
// none. A result of 0 means that at least one digest had been taken before.
std::int64_t TPgGatewayStore::SavePurchaseTaking(const TJournalPurchase& p, bool secrets,
                                                 const std::vector<TSingleUseMark>& digests) try {
  // The kept bytes in order, each once (a purchase that names a digest twice takes it once).
  std::vector<std::pair<std::string, const TSingleUseMark*>> taken;
  for (const TSingleUseMark& d : digests) taken.emplace_back(SingleUseBytes(d.Digest), &d);
  // A fixed order keeps two purchases that share digests from blocking each other. If one took x
  // and then wanted y while the other held y and wanted x, the server would have to abort one of
  // them.
  std::sort(taken.begin(), taken.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // A digest listed twice would conflict with this transaction's own insert, change no row and
  // look as if another purchase had taken it.
  taken.erase(std::unique(taken.begin(), taken.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              taken.end());
  const std::int64_t id = Durable(db_, [&]() -> std::int64_t {
    for (const auto& [bytes, mark] : taken) {
      // If another transaction has inserted the same digest but not yet committed, the insert
      // waits for its outcome: zero rows if it commits, a normal insert if it rolls back.
      if (db_.Exec(kTakeDigest,
                   {TPgValue::Bytes(bytes), mark->KeyId, static_cast<std::int64_t>(mark->Kind)})
              .Affected() == 0) {
        db_.Rollback();  // another purchase took it: nothing of this one is written
        return 0;
      }
    }
    return WritePurchase(p, secrets);
  });
  if (id != 0) Counted(true);
  return id;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TJournalPurchase> TPgGatewayStore::ReadPurchases(TPgRows rows) {
  std::vector<TJournalPurchase> out;
  for (int i = 0; i < rows.Count(); ++i) {
    TJournalPurchase p;
    p.Id = rows.Integer(i, 0);
    p.Stage = static_cast<int>(rows.Integer(i, 1));
    p.Amount = rows.Integer(i, 2);
    p.Debit = static_cast<int>(rows.Integer(i, 3));
    p.Steps = static_cast<int>(rows.Integer(i, 4));
    p.MerchantAccount = rows.Bytes(i, 5);
    auto secret = [&](int column, const char* name) {
      const std::string sealed = rows.Bytes(i, column);
      if (sealed.empty()) return Secret();
      // The error gains the purchase's Id, so the row can be found. One value that does not open
      // fails the whole read, and no partial list is returned.
      try {
        return seal_.Open(sealed, std::string("ostrel_purchase.") + name);
      } catch (const ERecordsError& e) {
        throw ERecordsError(db_.Name() + ": purchase " + std::to_string(p.Id) + ": " + e.Message());
      }
    };
    p.CustomerHash = secret(6, "CustomerHash");
    p.MerchantHash = secret(7, "MerchantHash");
    p.IssuerSessionKey = secret(8, "IssuerSessionKey");
    p.AcquirerSessionKey = secret(9, "AcquirerSessionKey");
    p.IssuerPublicKey = rows.Bytes(i, 10);
    p.AcquirerPublicKey = rows.Bytes(i, 11);
    p.OpenedAt = rows.Integer(i, 12);
    p.DebitSentAt = rows.Integer(i, 13);
    p.UpdatedAt = rows.Integer(i, 14);
    p.Outcome = rows.Bytes(i, 15);
    out.push_back(std::move(p));
  }
  return out;
}

// Covers the purchases of all instances that share the database, oldest Id first; OpenPurchasesOf
// narrows this to one instance.
std::vector<TJournalPurchase> TPgGatewayStore::Purchases(bool open_only, std::size_t limit) try {
  return ReadPurchases(db_.Exec(std::string(kPurchaseColumns) +
                                    (open_only ? "WHERE NOT \"Settled\" " : "") +
                                    "ORDER BY \"Id\" LIMIT $1",
                                {SqlLimit(limit)}));
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TJournalPurchase> TPgGatewayStore::OpenPurchasesOf(const std::string& instance,
                                                               std::size_t limit) try {
  return ReadPurchases(
      db_.Exec(std::string(kPurchaseColumns) +
                   "WHERE NOT \"Settled\" AND \"Instance\" = $1 ORDER BY \"Id\" LIMIT $2",
               {TPgValue::Bytes(instance), SqlLimit(limit)}));
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Deletes in small statements that each commit by themselves, so locks are held briefly and chunks
// already deleted stay deleted if a later one fails. If kDropChunk were 100 and most 250, the
// limits would be 100, 100 and 50. The statement must take the bound as $1 and the limit as $2.
std::size_t TPgGatewayStore::DropInChunks(const char* sql, std::int64_t before, std::size_t most) {
  std::size_t dropped = 0;
  while (dropped < most) {
    const std::size_t chunk = std::min(most - dropped, kDropChunk);
    const std::int64_t n =
        Quick([&] { return db_.Exec(sql, {before, static_cast<std::int64_t>(chunk)}).Affected(); });
    Counted(false);
    dropped += static_cast<std::size_t>(n);
    // A short chunk means that no more rows qualify or that the rest are locked by others, so
    // asking again now would gain little.
    if (static_cast<std::size_t>(n) < chunk) break;
  }
  return dropped;
}

// Age alone is not enough: an open purchase stays however old it is, because it still has to be
// settled.
std::size_t TPgGatewayStore::DropSettledBefore(std::int64_t unix_ms, std::size_t most) try {
  return DropInChunks(
      "DELETE FROM ostrel_purchase WHERE \"Id\" IN (SELECT \"Id\" FROM ostrel_purchase "
      "WHERE \"Settled\" AND \"UpdatedAt\" < $1 LIMIT $2 FOR UPDATE SKIP LOCKED)",
      unix_ms, most);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Adds up the small totals table instead of scanning the journal. COALESCE turns the NULL that sum
// gives for an empty table into 0, and the cast makes each sum a plain integer again.
TTotals TPgGatewayStore::JournalTotals() try {
  TPgRows rows = db_.Exec(
      "SELECT COALESCE(sum(\"Rows\"), 0)::bigint, COALESCE(sum(\"Open\"), 0)::bigint, "
      "COALESCE(sum(\"Held\"), 0)::bigint FROM ostrel_purchase_totals");
  return {rows.Integer(0, 0), rows.Integer(0, 1), rows.Integer(0, 2)};
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

bool TPgGatewayStore::WasUsed(const std::string& digest) try {
  return db_.Exec("SELECT 1 FROM ostrel_single_use WHERE \"Digest\" = $1",
                  {TPgValue::Bytes(SingleUseBytes(digest))})
             .Count() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Does not report whether the digest was new: a repeat changes nothing and raises no error.
// SavePurchaseTaking is the call that tells a first use from a second.
void TPgGatewayStore::MarkUsed(TSingleUse kind, const std::string& digest,
                               std::int64_t key_id) try {
  Quick([&] {
    db_.Exec(kTakeDigest,
             {TPgValue::Bytes(SingleUseBytes(digest)), key_id, static_cast<std::int64_t>(kind)});
  });
  Counted(false);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::size_t TPgGatewayStore::SingleUseOf(std::int64_t key_id) try {
  return static_cast<std::size_t>(
      db_.Exec("SELECT count(*) FROM ostrel_single_use WHERE \"KeyId\" = $1", {key_id})
          .Integer(0, 0));
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// The bound itself is kept: with first_kept at 7, digests of key 6 and below count and those of
// key 7 do not. DropSingleUseBefore draws the same line, so this tells whether it has work to do.
bool TPgGatewayStore::AnySingleUseBefore(std::int64_t first_kept) try {
  return db_.Exec("SELECT 1 FROM ostrel_single_use WHERE \"KeyId\" < $1 LIMIT 1", {first_kept})
             .Count() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::size_t TPgGatewayStore::DropSingleUseBefore(std::int64_t first_kept, std::size_t most) try {
  return DropInChunks(
      "DELETE FROM ostrel_single_use WHERE \"Digest\" IN (SELECT \"Digest\" FROM "
      "ostrel_single_use WHERE \"KeyId\" < $1 LIMIT $2 FOR UPDATE SKIP LOCKED)",
      first_kept, most);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// Newest pair first. Each private key is opened with the public key of its own row, the text
// SavePeerKey bound to it, so a private key put beside another public key does not open.
std::vector<TPeerKeyPair> TPgGatewayStore::PeerKeys() try {
  TPgRows rows = db_.Exec(
      "SELECT \"Id\", \"PublicKey\", \"PrivateKey\", \"MadeAt\" FROM ostrel_peer_key ORDER BY "
      "\"Id\" DESC");
  std::vector<TPeerKeyPair> out;
  for (int i = 0; i < rows.Count(); ++i) {
    TPeerKeyPair k;
    k.Id = rows.Integer(i, 0);
    k.PublicKey = rows.Bytes(i, 1);
    try {
      k.PrivateKey = seal_.Open(rows.Bytes(i, 2), k.PublicKey);
    } catch (const ERecordsError& e) {
      throw ERecordsError(db_.Name() + ": peer key pair " + std::to_string(k.Id) + ": " +
                          e.Message());
    }
    k.MadeAt = rows.Integer(i, 3);
    out.push_back(std::move(k));
  }
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::int64_t TPgGatewayStore::SavePeerKey(const std::string& public_key, const Secret& private_key,
                                          std::int64_t made_at_ms) try {
  // Sealed once, outside the transaction, so a repeated run sends the same bytes.
  const std::string sealed = seal_.Seal(private_key.view(), public_key);
  const std::int64_t id = Durable(db_, [&] {
    return db_
        .Exec(
            "INSERT INTO ostrel_peer_key (\"PublicKey\", \"PrivateKey\", \"MadeAt\") VALUES ($1, "
            "$2, $3) "
            "RETURNING \"Id\"",
            {TPgValue::Bytes(public_key), TPgValue::Bytes(sealed), made_at_ms})
        .Integer(0, 0);
  });
  Counted(true);
  return id;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

// An Id that is not there is no error, so the call can be repeated. The commit is durable, so a
// dropped pair does not come back after a server crash.
void TPgGatewayStore::DropPeerKey(std::int64_t id) try {
  Durable(db_, [&] { db_.Exec("DELETE FROM ostrel_peer_key WHERE \"Id\" = $1", {id}); });
  Counted(true);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

}  // namespace ostrel
