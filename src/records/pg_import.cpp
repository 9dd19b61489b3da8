#include "records/pg_import.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <tuple>
#include <utility>

#include "crypto/hash_md4.h"
#include "crypto/string_format.h"
#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "platform/db_file.h"
#include "platform/db_session.h"
#include "platform/db_table.h"
#include "platform/pg_session.h"
#include "records/account_texts.h"
#include "records/accounts.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"
#include "records/pg_gateway_store.h"
#include "records/pg_listing.h"
#include "records/pg_schema.h"

namespace ostrel {
namespace {

constexpr int kHex = 16;

// Every table the import fills, in the order it fills them.
constexpr const char* kTables[] = {"zakaznik",           "obchod",           "platbyz",
                                   "ostrel_issuer_transfer", "ostrel_issuer_debit", "ostrel_acquirer_transfer",
                                   "ostrel_acquirer_lookup", "ostrel_peer_key",    "ostrel_single_use",
                                   "ostrel_purchase"};

bool HasTable(TDbFile& file, const char* table) {
  TDbQuery q(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.Bind(1, std::string_view(table));
  return q.Step() && q.Integer(0) > 0;
}

// The numbers of the one row Sql gives (0 for a NULL).
std::vector<std::int64_t> Numbers(TDbFile& file, const std::string& sql, int columns) {
  TDbQuery q(file, sql);
  std::vector<std::int64_t> out(static_cast<std::size_t>(columns), 0);
  if (q.Step()) {
    for (int c = 0; c < columns; ++c) out[static_cast<std::size_t>(c)] = q.IsNull(c) ? 0 : q.Integer(c);
  }
  return out;
}

std::string Hex(std::string_view hex, const char* what) {
  if (hex.size() != 40) throw ERecordsError(std::string("a ") + what + " in the folder is no SHA-1 digest");
  return FormatToBinary(std::string(hex), kHex);
}

std::string Sha1(std::string_view bytes) { return THash_SHA1::Class()->DigestOfText(bytes); }

std::optional<std::int64_t> Whole(const std::string& text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

TPgValue Konto(const std::string& text) {
  if (text.empty()) return TPgValue::Null();
  return *Whole(text);  // checked before: every balance set is a whole number
}

// What the folder holds, read before anything is written.
struct Source {
  std::vector<TCustomer> customers;
  std::vector<TMerchant> merchants;
  std::vector<TPayment> payments;
  struct Transfer {
    std::string packet, key;
    std::optional<std::int64_t> payment;
    std::int64_t at = 0;
  };
  std::vector<Transfer> issuer_transfers, acquirer_transfers;
  struct Debit {
    std::int64_t id = 0;
    Secret session_key;
    std::string key, account;
    Secret hash;
    std::int64_t debit = 0, payment = 0, at = 0;
    std::optional<std::int64_t> reversal;
  };
  std::vector<Debit> debits;
  struct Lookup {
    std::string key, account;
    Secret session_key;
    std::int64_t at = 0;
  };
  std::vector<Lookup> lookups;
  bool journal = false;
  std::vector<TJournalPurchase> purchases;
  std::vector<bool> settled;
  struct Digest {
    std::string bytes;
    std::int64_t key = 0, kind = 0;
  };
  std::vector<Digest> digests;
  std::vector<TPeerKeyPair> peer_keys;
  std::int64_t purchase_seq = 0, peer_key_seq = 0;  // the highest numbers the journal ever gave
  std::vector<TImportFigure> figures;               // the SQLite column filled

  ~Source() {
    for (TJournalPurchase& p : purchases) p.Wipe();
  }
};

void Figure(Source& s, const std::string& what, std::int64_t value) { s.figures.push_back({what, value, 0}); }

std::vector<Source::Transfer> Transfers(TDbFile& file) {
  std::vector<Source::Transfer> out;
  if (!HasTable(file, "ostrel_applied_transfer")) return out;
  TDbQuery q(file, "SELECT PacketDigest, KeyDigest, PaymentId, AppliedAt FROM ostrel_applied_transfer ORDER BY rowid");
  while (q.Step()) {
    Source::Transfer t{Hex(q.TextView(0), "packet digest"), Hex(q.TextView(1), "key digest"), std::nullopt,
                       q.Integer(3)};
    if (!q.IsNull(2)) t.payment = q.Integer(2);
    out.push_back(std::move(t));
  }
  return out;
}

std::int64_t Count(TDbFile& file, const char* table) {
  if (!HasTable(file, table)) return 0;
  return Numbers(file, std::string("SELECT count(*) FROM ") + table, 1)[0];
}

void ReadSource(const std::string& folder, Source& s) {
  TSession session("ostrel-import");
  session.SetReadOnly(true);
  session.AddStandardAlias(kAliasName, folder, kAliasDriver);
  TAccounts accounts(session, kAliasName);
  TDbFile& customers = accounts.Customers().File();
  TDbFile& merchants = accounts.Merchants().File();
  TDbFile& payments = accounts.Payments().File();

  if (HasTable(customers, "ostrel_pending_debit") && Count(customers, "ostrel_pending_debit") > 0) {
    throw ERecordsError(folder + "/" + kCustomerTableFile +
                        " holds a debit a crash cut short, whose payment record is not written yet; start the "
                        "server on the folder once (it completes the debit), stop it, and import again");
  }
  const char* balances =
      "SELECT count(*), COALESCE(sum(CASE WHEN typeof(Konto) = 'integer' THEN Konto ELSE 0 END), 0), "
      "COALESCE(sum(typeof(Konto) NOT IN ('integer', 'null')), 0) FROM ";
  for (auto [file, table, who] : {std::tuple{&customers, "zakaznik", "customers"}, std::tuple{&merchants, "obchod", "merchants"}}) {
    const std::vector<std::int64_t> n = Numbers(*file, std::string(balances) + table, 3);
    if (n[2] > 0) {
      throw ERecordsError(folder + ": " + std::to_string(n[2]) + " " + who +
                          "' balances are no whole number (a text another program left); mend them first");
    }
    Figure(s, who, n[0]);
    Figure(s, std::string(who) + "' balances", n[1]);
  }
  const std::vector<std::int64_t> paid = Numbers(payments, "SELECT count(*), COALESCE(sum(Suma), 0) FROM platbyz", 2);
  Figure(s, "payments", paid[0]);
  Figure(s, "payments' amounts", paid[1]);

  s.customers = accounts.AllCustomers();
  s.merchants = accounts.AllMerchants();
  s.payments = accounts.AllPayments();

  // The banks' memories, from the files of their accounts.
  s.issuer_transfers = Transfers(customers);
  Figure(s, "Issuer's packets applied", Count(customers, "ostrel_applied_transfer"));
  if (HasTable(customers, "ostrel_issuer_debit")) {
    TDbQuery q(customers,
               "SELECT rowid, SessionKey, KeyDigest, Account, HASH, Debit, PaymentId, ReversalId, AppliedAt "
               "FROM ostrel_issuer_debit ORDER BY rowid");
    while (q.Step()) {
      Source::Debit d;
      d.id = q.Integer(0);
      const std::string_view hex = q.TextView(1);
      d.session_key = Secret(FormatToBinary(hex.data(), static_cast<int>(hex.size()), kHex));
      d.key = Hex(q.TextView(2), "key digest");
      d.account = Utf8ToCp1250(q.Text(3));
      d.hash = Secret(Utf8ToCp1250(q.Text(4)));
      d.debit = q.Integer(5);
      d.payment = q.Integer(6);
      if (!q.IsNull(7)) d.reversal = q.Integer(7);
      d.at = q.Integer(8);
      s.debits.push_back(std::move(d));
    }
    const std::vector<std::int64_t> n =
        Numbers(customers, "SELECT count(*), COALESCE(sum(Debit), 0) FROM ostrel_issuer_debit", 2);
    Figure(s, "Issuer's debits", n[0]);
    Figure(s, "Issuer's debits' amounts", n[1]);
  } else {
    Figure(s, "Issuer's debits", 0);
    Figure(s, "Issuer's debits' amounts", 0);
  }
  s.acquirer_transfers = Transfers(merchants);
  Figure(s, "Acquirer's packets applied", Count(merchants, "ostrel_applied_transfer"));
  if (HasTable(merchants, "ostrel_acquirer_lookup")) {
    TDbQuery q(merchants, "SELECT KeyDigest, SessionKey, Account, FoundAt FROM ostrel_acquirer_lookup ORDER BY rowid");
    while (q.Step()) {
      Source::Lookup l;
      l.key = Hex(q.TextView(0), "key digest");
      const std::string_view hex = q.TextView(1);
      l.session_key = Secret(FormatToBinary(hex.data(), static_cast<int>(hex.size()), kHex));
      l.account = Utf8ToCp1250(q.Text(2));
      l.at = q.Integer(3);
      s.lookups.push_back(std::move(l));
    }
  }
  Figure(s, "Acquirer's lookups", Count(merchants, "ostrel_acquirer_lookup"));

  // The gateway's file, when a gateway ran on the folder.
  s.journal = ::access((folder + "/" + kGatewayFile).c_str(), F_OK) == 0;
  std::vector<std::int64_t> journal(3, 0);
  std::int64_t digests = 0, peer_keys = 0;
  if (s.journal) {
    TGatewayStore store(session, kAliasName);
    TDbFile& file = store.File();
    if (HasTable(file, "ostrel_purchase")) {
      s.purchases = store.Purchases(false);
      std::vector<TJournalPurchase> open = store.Purchases(true);
      std::size_t o = 0;
      for (const TJournalPurchase& p : s.purchases) {
        const bool is_open = o < open.size() && open[o].Id == p.Id;
        if (is_open) ++o;
        s.settled.push_back(!is_open);
      }
      for (TJournalPurchase& p : open) p.Wipe();
      journal = Numbers(file, "SELECT count(*), COALESCE(sum(Amount), 0), COALESCE(sum(Settled = 0), 0) FROM ostrel_purchase", 3);
    }
    if (HasTable(file, "ostrel_single_use")) {
      try {
        TDbQuery q(file, "SELECT Digest, KeyId, Kind FROM ostrel_single_use");
        while (q.Step()) s.digests.push_back({SingleUseBytes(q.TextView(0)), q.Integer(1), q.Integer(2)});
      } catch (const EDatabaseError&) {
        throw ERecordsError(folder + "/" + kGatewayFile +
                            " keeps its single-use digests as an earlier version did; start the server on the folder "
                            "once (it converts them), stop it, and import again");
      }
      digests = Count(file, "ostrel_single_use");
    }
    if (HasTable(file, "ostrel_peer_key")) {
      s.peer_keys = store.PeerKeys();
      peer_keys = Count(file, "ostrel_peer_key");
    }
    if (HasTable(file, "sqlite_sequence")) {
      TDbQuery q(file, "SELECT name, seq FROM sqlite_sequence");
      while (q.Step()) {
        if (q.Text(0) == "ostrel_purchase") s.purchase_seq = q.Integer(1);
        if (q.Text(0) == "ostrel_peer_key") s.peer_key_seq = q.Integer(1);
      }
    }
  }
  Figure(s, "purchases", journal[0]);
  Figure(s, "purchases' amounts", journal[1]);
  Figure(s, "purchases open", journal[2]);
  Figure(s, "single-use digests", digests);
  Figure(s, "peer key pairs", peer_keys);
}

// The same figures, read back from the database in the import's transaction, in Source's order.
std::vector<std::int64_t> DatabaseFigures(TPgConnection& db) {
  TPgRows r = db.Exec(
      "SELECT (SELECT count(*) FROM zakaznik), (SELECT COALESCE(sum(\"Konto\"), 0)::bigint FROM zakaznik), "
      "(SELECT count(*) FROM obchod), (SELECT COALESCE(sum(\"Konto\"), 0)::bigint FROM obchod), "
      "(SELECT count(*) FROM platbyz), (SELECT COALESCE(sum(\"Suma\"), 0)::bigint FROM platbyz), "
      "(SELECT count(*) FROM ostrel_issuer_transfer), "
      "(SELECT count(*) FROM ostrel_issuer_debit), (SELECT COALESCE(sum(\"Debit\"), 0)::bigint FROM ostrel_issuer_debit), "
      "(SELECT count(*) FROM ostrel_acquirer_transfer), (SELECT count(*) FROM ostrel_acquirer_lookup), "
      "(SELECT count(*) FROM ostrel_purchase), (SELECT COALESCE(sum(\"Amount\"), 0)::bigint FROM ostrel_purchase), "
      "(SELECT count(*) FILTER (WHERE NOT \"Settled\") FROM ostrel_purchase), "
      "(SELECT count(*) FROM ostrel_single_use), (SELECT count(*) FROM ostrel_peer_key)");
  std::vector<std::int64_t> out;
  for (int c = 0; c < 16; ++c) out.push_back(r.Integer(0, c));
  return out;
}

template <class Record, std::size_t N, std::size_t... I>
void InsertAccount(TPgConnection& db, const std::string& sql, const TextField<Record> (&texts)[N], const Record& r,
                   std::index_sequence<I...>) {
  db.Exec(sql, {TPgValue(r.Id), Konto(r.KontoText), TPgValue::Bytes(r.*texts[I].member)...});
}

template <class Record, std::size_t N>
void InsertAccounts(TPgConnection& db, const char* table, const TextField<Record> (&texts)[N],
                    const std::vector<Record>& records) {
  std::string columns = "rowid, \"Konto\"", values = "$1, $2";
  for (std::size_t i = 0; i < N; ++i) {
    columns += ", " + QuoteIdentifier(texts[i].name);
    values += ", $" + std::to_string(i + 3);
  }
  const std::string sql = std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (" + values + ")";
  for (const Record& r : records) InsertAccount(db, sql, texts, r, std::make_index_sequence<N>());
}

template <class Record, std::size_t N>
void CompareAccounts(const char* table, const TextField<Record> (&texts)[N], const std::vector<Record>& from,
                     const std::vector<Record>& back) {
  if (from.size() != back.size()) throw ERecordsError(std::string(table) + ": the records read back are not as many");
  for (std::size_t i = 0; i < from.size(); ++i) {
    bool same = from[i].Id == back[i].Id && from[i].KontoText == back[i].KontoText;
    for (const auto& t : texts) same = same && from[i].*t.member == back[i].*t.member;
    if (!same) {
      throw ERecordsError(std::string(table) + ": record " + std::to_string(from[i].Id) +
                          " reads back otherwise than the folder has it");
    }
  }
}

void ComparePayments(const std::vector<TPayment>& from, const std::vector<TPayment>& back) {
  if (from.size() != back.size()) throw ERecordsError("platbyz: the records read back are not as many");
  for (std::size_t i = 0; i < from.size(); ++i) {
    const TPayment &a = from[i], &b = back[i];
    if (a.Id != b.Id || a.HASH != b.HASH || a.Datum.DatePart() != b.Datum.DatePart() ||
        a.Cas.TimePart() != b.Cas.TimePart() || a.Suma != b.Suma || a.C_Konta != b.C_Konta) {
      throw ERecordsError("platbyz: record " + std::to_string(a.Id) + " reads back otherwise than the folder has it");
    }
  }
}

// The next number of Table's identity Column: past the highest row and past Least.
void MoveIdentity(TPgConnection& db, const char* table, const char* column, std::int64_t least = 0) {
  db.Exec(std::string("SELECT setval(pg_get_serial_sequence('") + table + "', '" + column + "'), GREATEST(COALESCE(max(" +
              QuoteIdentifier(column) + "), 0), $1, 1), COALESCE(max(" + QuoteIdentifier(column) +
              "), 0) > 0 OR $1 > 0) FROM " + table,
          {least});
}

void Write(TPgConnection& db, const Source& s, const TColumnSeal& seal, const std::string& instance) {
  InsertAccounts(db, "zakaznik", kCustomerTexts, s.customers);
  InsertAccounts(db, "obchod", kMerchantTexts, s.merchants);
  for (const TPayment& p : s.payments) {
    const bool dated = p.Datum.DatePart() != LocalDateTime{};
    db.Exec(
        "INSERT INTO platbyz (rowid, \"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\") VALUES ($1, $2, $3, $4, $5, $6)",
        {p.Id, TPgValue::Bytes(p.HASH), dated ? TPgValue::Text(DateToIso(p.Datum)) : TPgValue::Null(),
         TPgValue::Text(TimeToIso(p.Cas)), std::int64_t{p.Suma}, TPgValue::Bytes(p.C_Konta)});
  }
  auto transfers = [&](const char* table, const std::vector<Source::Transfer>& rows) {
    for (const Source::Transfer& t : rows) {
      db.Exec(std::string("INSERT INTO ") + table +
                  " (\"PacketDigest\", \"KeyDigest\", \"PaymentId\", \"AppliedAt\") VALUES ($1, $2, $3, $4)",
              {TPgValue::Bytes(t.packet), TPgValue::Bytes(t.key), t.payment ? TPgValue(*t.payment) : TPgValue::Null(),
               t.at});
    }
  };
  transfers("ostrel_issuer_transfer", s.issuer_transfers);
  transfers("ostrel_acquirer_transfer", s.acquirer_transfers);
  for (const Source::Debit& d : s.debits) {
    db.Exec(
        "INSERT INTO ostrel_issuer_debit (\"Id\", \"SessionKey\", \"KeyDigest\", \"Account\", \"HASH\", \"Debit\", "
        "\"PaymentId\", \"ReversalId\", \"AppliedAt\") OVERRIDING SYSTEM VALUE VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {d.id, TPgValue::Bytes(seal.Seal(d.session_key.view(), d.key)), TPgValue::Bytes(d.key),
         TPgValue::Bytes(d.account), TPgValue::Bytes(d.hash.view()), d.debit, d.payment,
         d.reversal ? TPgValue(*d.reversal) : TPgValue::Null(), d.at});
  }
  for (const Source::Lookup& l : s.lookups) {
    db.Exec(
        "INSERT INTO ostrel_acquirer_lookup (\"KeyDigest\", \"SessionKey\", \"Account\", \"FoundAt\") "
        "VALUES ($1, $2, $3, $4)",
        {TPgValue::Bytes(l.key), TPgValue::Bytes(seal.Seal(l.session_key.view(), l.key)), TPgValue::Bytes(l.account),
         l.at});
  }
  for (const TPeerKeyPair& k : s.peer_keys) {
    db.Exec("INSERT INTO ostrel_peer_key (\"Id\", \"PublicKey\", \"PrivateKey\", \"MadeAt\") VALUES ($1, $2, $3, $4)",
            {k.Id, TPgValue::Bytes(k.PublicKey), TPgValue::Bytes(seal.Seal(k.PrivateKey.view(), k.PublicKey)),
             k.MadeAt});
  }
  for (const Source::Digest& d : s.digests) {
    db.Exec("INSERT INTO ostrel_single_use (\"Digest\", \"KeyId\", \"Kind\") VALUES ($1, $2, $3)",
            {TPgValue::Bytes(d.bytes), d.key, d.kind});
  }
  // The journal's rows as the gateway store writes them (its secrets sealed), each the instance's.
  for (std::size_t i = 0; i < s.purchases.size(); ++i) {
    const TJournalPurchase& p = s.purchases[i];
    db.Exec(
        "INSERT INTO ostrel_purchase (\"Id\", \"Instance\", \"Stage\", \"Amount\", \"Debit\", \"Steps\", "
        "\"MerchantAccount\", \"CustomerHash\", \"MerchantHash\", \"IssuerSessionKey\", \"AcquirerSessionKey\", "
        "\"IssuerPublicKey\", \"AcquirerPublicKey\", \"OpenedAt\", \"DebitSentAt\", \"UpdatedAt\", \"Outcome\", "
        "\"Settled\") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18)",
        {p.Id, TPgValue::Bytes(instance), std::int64_t{p.Stage}, p.Amount, std::int64_t{p.Debit},
         std::int64_t{p.Steps}, TPgValue::Bytes(p.MerchantAccount),
         TPgValue::Bytes(SealJournalSecret(seal, "CustomerHash", p.CustomerHash.view())),
         TPgValue::Bytes(SealJournalSecret(seal, "MerchantHash", p.MerchantHash.view())),
         TPgValue::Bytes(SealJournalSecret(seal, "IssuerSessionKey", p.IssuerSessionKey.view())),
         TPgValue::Bytes(SealJournalSecret(seal, "AcquirerSessionKey", p.AcquirerSessionKey.view())),
         TPgValue::Bytes(p.IssuerPublicKey),
         TPgValue::Bytes(p.AcquirerPublicKey), p.OpenedAt, p.DebitSentAt, p.UpdatedAt, TPgValue::Bytes(p.Outcome),
         TPgValue::Text(s.settled[i] ? "true" : "false")});
  }
  MoveIdentity(db, "zakaznik", "rowid");
  MoveIdentity(db, "obchod", "rowid");
  MoveIdentity(db, "platbyz", "rowid");
  MoveIdentity(db, "ostrel_issuer_debit", "Id");
  MoveIdentity(db, "ostrel_peer_key", "Id", s.peer_key_seq);
  MoveIdentity(db, "ostrel_purchase", "Id", s.purchase_seq);
}

}  // namespace

std::vector<TImportFigure> ImportSqliteFolder(const TImportRequest& request) try {
  Source source;
  ReadSource(request.SqliteFolder, source);
  const TColumnSeal seal = TColumnSeal::OfFolder(request.DataFolder);
  TPgConnection db(request.Connection);
  OpenPgSchema(db);
  RunTransaction(db, TPgIsolation::ReadCommitted, 1, [&] {
    // No schema change and no server's write while the rows go in.
    db.Exec("SELECT pg_advisory_xact_lock($1)", {kPgSchemaLock});
    std::string all;
    for (const char* table : kTables) all += (all.empty() ? "" : ", ") + std::string(table);
    db.Exec("LOCK TABLE " + all + ", ostrel_purchase_totals, ostrel_gateway_seal IN EXCLUSIVE MODE");
    if (request.Replace) {
      db.Exec("TRUNCATE " + all + ", ostrel_purchase_totals, ostrel_gateway_seal RESTART IDENTITY");
      db.Exec("ALTER SEQUENCE ostrel_acquirer_lookup_seq RESTART");
    } else {
      std::string held;
      for (const char* table : kTables) {
        const std::int64_t n = db.Exec(std::string("SELECT count(*) FROM ") + table).Integer(0, 0);
        if (n > 0) held += (held.empty() ? "" : ", ") + std::to_string(n) + " in " + table;
      }
      if (!held.empty()) {
        throw ERecordsError(db.Name() + " holds rows already (" + held +
                            "); nothing was imported (--replace empties those tables first)");
      }
      TPgRows kept = db.Exec("SELECT \"Fingerprint\" FROM ostrel_gateway_seal WHERE \"Id\" = 1");
      if (kept.Count() > 0 && kept.Bytes(0, 0) != seal.Fingerprint()) {
        throw ERecordsError(db.Name() + ": what the database keeps is sealed under another " + kSealKeyFile +
                            " than the data folder's; nothing was imported");
      }
    }
    // The key everything imported is sealed with, for every gateway to check its own against.
    db.Exec("INSERT INTO ostrel_gateway_seal (\"Id\", \"Fingerprint\") VALUES (1, $1) ON CONFLICT DO NOTHING",
            {TPgValue::Bytes(seal.Fingerprint())});
    Write(db, source, seal, request.Instance);

    const std::vector<std::int64_t> back = DatabaseFigures(db);
    bool same = back.size() == source.figures.size();
    for (std::size_t i = 0; i < source.figures.size() && i < back.size(); ++i) {
      source.figures[i].Postgres = back[i];
      same = same && source.figures[i].Matches();
    }
    if (!same) {
      throw EImportMismatch(db.Name() + ": the figures read back differ from the folder's; nothing was imported",
                            source.figures);
    }
    CompareAccounts("zakaznik", kCustomerTexts, source.customers, PgAllCustomers(db));
    CompareAccounts("obchod", kMerchantTexts, source.merchants, PgAllMerchants(db));
    ComparePayments(source.payments, PgAllPayments(db));
  });
  return source.figures;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

}  // namespace ostrel
