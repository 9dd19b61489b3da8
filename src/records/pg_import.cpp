/*
 * Copies the accounts, payments, bank memories and gateway journal of a folder of SQLite files
 * into a PostgreSQL database, and commits only when what reads back agrees with the folder. The
 * folder is opened read-only and its figures are taken before the database is connected to, so a
 * folder that is refused costs nothing there. One transaction then locks the tables, requires them
 * empty or empties them, and fills them through the batching row writer. It moves the identity
 * sequences past the copied numbers and takes the same figures again. The two lists of figures are
 * matched by position alone, so a figure added to one belongs at the same place in the other.
 */
#include "records/pg_import.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <tuple>
#include <utility>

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

// The base handed to the format functions: bytes travel to the server as hex digits, and the
// SQLite files' digests and session keys are read as such.
constexpr int kHex = 16;

// Every table the import fills, in the order it fills them.
constexpr const char* kTables[] = {"zakaznik",
                                   "obchod",
                                   "platbyz",
                                   "ostrel_issuer_transfer",
                                   "ostrel_issuer_debit",
                                   "ostrel_acquirer_transfer",
                                   "ostrel_acquirer_lookup",
                                   "ostrel_peer_key",
                                   "ostrel_single_use",
                                   "ostrel_purchase"};

// The folder is open for reading alone, so a table it lacks is not made here; callers treat a
// missing one as empty. The name is bound as a value, so the comparison is exact.
bool HasTable(TDbFile& file, const char* table) {
  TDbQuery q(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.Bind(1, std::string_view(table));
  return q.Step() && q.Integer(0) > 0;
}

// The numbers of the one row Sql gives (0 for a NULL).
std::vector<std::int64_t> Numbers(TDbFile& file, const std::string& sql, int columns) {
  // The result starts as zeros, so a statement that gives no row yields zeros too. Sql has to give
  // at least Columns columns.
  TDbQuery q(file, sql);
  std::vector<std::int64_t> out(static_cast<std::size_t>(columns), 0);
  if (q.Step()) {
    for (int c = 0; c < columns; ++c)
      out[static_cast<std::size_t>(c)] = q.IsNull(c) ? 0 : q.Integer(c);
  }
  return out;
}

// A SHA-1 digest is 20 bytes, so its hex form has 40 digits. Another length throws, which ends the
// import's transaction instead of storing a digest that could match nothing later.
std::string Hex(std::string_view hex, const char* what) {
  if (hex.size() != 40)
    throw ERecordsError(std::string("a ") + what + " in the folder is no SHA-1 digest");
  return FormatToBinary(std::string(hex), kHex);
}

// The text has to be a number from its first character to its last: "-15" gives -15, while "", "
// 15", "15a" and a number beyond 64 bits give nothing.
std::optional<std::int64_t> Whole(const std::string& text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// Bounds both the text held in memory and the payments read back at once. 2500 rows go as 1000,
// 1000 and a last 500, and that last part goes only when the caller flushes.
constexpr std::size_t kBatchRows = 1000;

// The rows of one table on their way, a batch at a time: each batch is one INSERT ... SELECT over
// a text array of one element a row, a single parameter whatever the number of rows or columns.
// A row's fields are joined by commas: numbers, dates and times as their text, bytes as hex
// digits decoded in the statement, N for NULL (none of them holds a comma or an N). Values holds
// the statement's expressions over the fields, written r[i][1], r[i][2], ...: each stands for its
// field split from the row (the array is read once, in order; a subscript of an array of texts
// would walk it from the start at every field).
class TRows {
 public:
  // Values is taken by copy because it is rewritten below. Overriding is put directly before
  // SELECT, so one that is not empty must end in a space.
  TRows(TPgConnection& db, const std::string& table, const std::string& columns, std::string values,
        const char* overriding = "")
      : db_(db) {
    // With k = 2, r[i][2]::bigint becomes NULLIF(split_part(t.x, ',', 2), 'N')::bigint. The inner
    // loop ends because the replacement does not contain the pattern it replaces. Fields are
    // numbered from 1, and 40 is the highest replaced: a table with more fields needs a higher
    // start here.
    for (int k = 40; k >= 1; --k) {
      const std::string field = "r[i][" + std::to_string(k) + "]";
      const std::string split = "NULLIF(split_part(t.x, ',', " + std::to_string(k) + "), 'N')";
      for (std::size_t at; (at = values.find(field)) != std::string::npos;)
        values.replace(at, field.size(), split);
    }
    // The ordinality keeps the rows in the order they were added, which matters where the database
    // numbers them as they are inserted.
    sql_ = "INSERT INTO " + table + " (" + columns + ") " + overriding + "SELECT " + values +
           " FROM unnest($1::text[]) WITH ORDINALITY AS t(x, n) ORDER BY t.n";
  }
  TRows(const TRows&) = delete;
  TRows& operator=(const TRows&) = delete;
  // Rows carry password hashes and other account data as hex, so the buffers are wiped on the way
  // out, also when an exception ends the copy. Nothing is sent from here: rows not flushed by then
  // are dropped.
  ~TRows() {
    Scrub(row_);
    Scrub(rows_);
  }

  TRows& Int(std::int64_t v) { return Field(std::to_string(v)); }
  // Empty bytes become an empty field, which decodes to an empty bytea and not to NULL; a NULL has
  // to be asked for with Null().
  TRows& Bytes(std::string_view bytes) { return Field(BinaryToFormat(std::string(bytes), kHex)); }
  // Digits, dates, times, true and false.
  TRows& Text(std::string_view text) { return Field(std::string(text)); }
  TRows& Null() { return Field("N"); }
  // Ends a row; a full batch goes (true then).
  bool End() {
    // Builds a PostgreSQL array literal, such as {"1,N","2,ab"} for two rows of two fields. The
    // quotes keep a row's commas from splitting it into several elements; no escaping is needed
    // while fields hold no quote or backslash.
    rows_ += rows_.empty() ? "{\"" : ",\"";
    rows_ += row_;
    rows_ += "\"";
    Scrub(row_);
    row_.clear();
    fields_in_row_ = false;
    // The count goes up before the test, so the 1000th row sends the batch and the caller learns
    // that its rows are now in the database.
    if (++batch_ < kBatchRows) return false;
    Flush();
    return true;
  }
  void Flush() {
    // Makes a flush after an exactly full last batch, or for a table without rows, do nothing.
    if (batch_ == 0) return;
    rows_ += "}";
    db_.Exec(sql_, {TPgValue::Text(rows_)});
    Scrub(rows_);
    rows_.clear();
    batch_ = 0;
  }

 private:
  // Text is taken by value so that this copy can be wiped once it is appended.
  TRows& Field(std::string text) {
    // A flag is needed here, as an empty row_ does not mean that no field was added: with empty
    // bytes as the first field, a test of row_.empty() would leave out the comma and move every
    // later field one place down.
    if (fields_in_row_) row_ += ",";
    row_ += text;
    Scrub(text);
    fields_in_row_ = true;
    return *this;
  }

  // A reference: the connection must outlive the writer, and its open transaction is the one the
  // batches go into.
  TPgConnection& db_;
  std::string sql_, row_, rows_;
  bool fields_in_row_ = false;
  std::size_t batch_ = 0;
};

// The folder, opened for reading alone, for as long as the import runs.
struct Source {
  explicit Source(const std::string& folder) : folder(folder), session("ostrel-import") {
    // Set before the alias is added and the tables are opened, so that they are opened through a
    // session already limited to reading.
    session.SetReadOnly(true);
    session.AddStandardAlias(kAliasName, folder, kAliasDriver);
    accounts.emplace(session, kAliasName);
    // The gateway's file is optional. Without it the gateway stays unset, its figures are all 0
    // and CopyGateway returns at once.
    if (::access((folder + "/" + kGatewayFile).c_str(), F_OK) == 0)
      gateway.emplace(session, kAliasName);
  }
  TDbFile& Customers() { return accounts->Customers().File(); }
  TDbFile& Merchants() { return accounts->Merchants().File(); }
  TDbFile& Payments() { return accounts->Payments().File(); }

  std::string folder;
  // Declared before the accounts and the gateway, which are made on it, so that it is destroyed
  // after them.
  TSession session;
  std::optional<TAccounts> accounts;
  std::optional<TGatewayStore> gateway;
  std::vector<TImportFigure> figures;               // the SQLite column filled
  std::int64_t purchase_seq = 0, peer_key_seq = 0;  // the highest numbers the journal ever gave
};

// The name is joined into the statement as it stands, so only fixed names belong here.
std::int64_t Count(TDbFile& file, const char* table) {
  if (!HasTable(file, table)) return 0;
  return Numbers(file, std::string("SELECT count(*) FROM ") + table, 1)[0];
}

// The figures the SQLite files give for themselves, and what the import refuses.
void ReadFigures(Source& s) {
  // The order of these calls is the order DatabaseFigures selects in, sixteen in all. The
  // database's side starts at 0 and is filled in after the copy.
  auto figure = [&](const std::string& what, std::int64_t value) {
    s.figures.push_back({what, value, 0});
  };
  if (HasTable(s.Customers(), "ostrel_pending_debit") &&
      Count(s.Customers(), "ostrel_pending_debit") > 0) {
    throw ERecordsError(
        s.folder + "/" + kCustomerTableFile +
        " holds a debit a crash cut short, whose payment record is not written yet; start the "
        "server on the folder once (it completes the debit), stop it, and import again");
  }
  // SQLite can hold a text in a number column, so each value's own type is asked. Balances of 100,
  // NULL and 'abc' give a count of 3, a sum of 100 and 1 value that is neither whole nor NULL,
  // which refuses the folder. CopyAccounts relies on this when it converts the balances without a
  // check.
  const char* balances =
      "SELECT count(*), COALESCE(sum(CASE WHEN typeof(Konto) = 'integer' THEN Konto ELSE 0 END), "
      "0), "
      "COALESCE(sum(typeof(Konto) NOT IN ('integer', 'null')), 0) FROM ";
  for (auto [file, table, who] : {std::tuple{&s.Customers(), "zakaznik", "customers"},
                                  std::tuple{&s.Merchants(), "obchod", "merchants"}}) {
    const std::vector<std::int64_t> n = Numbers(*file, std::string(balances) + table, 3);
    if (n[2] > 0) {
      throw ERecordsError(
          s.folder + ": " + std::to_string(n[2]) + " " + who +
          "' balances are no whole number (a text another program left); mend them first");
    }
    figure(who, n[0]);
    figure(std::string(who) + "' balances", n[1]);
  }
  const std::vector<std::int64_t> paid =
      Numbers(s.Payments(), "SELECT count(*), COALESCE(sum(Suma), 0) FROM platbyz", 2);
  figure("payments", paid[0]);
  figure("payments' amounts", paid[1]);
  // The customers' and the merchants' files both name this table alike; each goes to a table of
  // its own in the database.
  figure("Issuer's packets applied", Count(s.Customers(), "ostrel_applied_transfer"));
  // The table is looked for first because a SELECT on a missing one is an error, not an empty
  // result.
  const std::vector<std::int64_t> debits =
      HasTable(s.Customers(), "ostrel_issuer_debit")
          ? Numbers(s.Customers(),
                    "SELECT count(*), COALESCE(sum(Debit), 0) FROM ostrel_issuer_debit", 2)
          : std::vector<std::int64_t>{0, 0};
  figure("Issuer's debits", debits[0]);
  figure("Issuer's debits' amounts", debits[1]);
  figure("Acquirer's packets applied", Count(s.Merchants(), "ostrel_applied_transfer"));
  figure("Acquirer's lookups", Count(s.Merchants(), "ostrel_acquirer_lookup"));
  std::vector<std::int64_t> journal(3, 0);
  std::int64_t digests = 0, peer_keys = 0;
  if (s.gateway) {
    TDbFile& file = s.gateway->File();
    if (HasTable(file, "ostrel_purchase")) {
      // Settled = 0 is 1 or 0 for a row, so its sum is the number of open purchases.
      journal = Numbers(file,
                        "SELECT count(*), COALESCE(sum(Amount), 0), COALESCE(sum(Settled = 0), 0) "
                        "FROM ostrel_purchase",
                        3);
    }
    digests = Count(file, "ostrel_single_use");
    peer_keys = Count(file, "ostrel_peer_key");
    // SQLite keeps here the highest number an AUTOINCREMENT table has given, even after the row is
    // deleted, and makes the table only when some table needs it. The numbers let MoveIdentity
    // avoid giving out a pruned purchase's number again.
    if (HasTable(file, "sqlite_sequence")) {
      TDbQuery q(file, "SELECT name, seq FROM sqlite_sequence");
      while (q.Step()) {
        if (q.Text(0) == "ostrel_purchase") s.purchase_seq = q.Integer(1);
        if (q.Text(0) == "ostrel_peer_key") s.peer_key_seq = q.Integer(1);
      }
    }
  }
  figure("purchases", journal[0]);
  figure("purchases' amounts", journal[1]);
  figure("purchases open", journal[2]);
  figure("single-use digests", digests);
  figure("peer key pairs", peer_keys);
}

// The same figures, read back from the database in the import's transaction, in Source's order.
std::vector<std::int64_t> DatabaseFigures(TPgConnection& db) {
  // One row of sixteen scalar subqueries. PostgreSQL's sum over bigint is numeric, hence the casts
  // back to bigint.
  TPgRows r = db.Exec(
      "SELECT (SELECT count(*) FROM zakaznik), (SELECT COALESCE(sum(\"Konto\"), 0)::bigint FROM "
      "zakaznik), "
      "(SELECT count(*) FROM obchod), (SELECT COALESCE(sum(\"Konto\"), 0)::bigint FROM obchod), "
      "(SELECT count(*) FROM platbyz), (SELECT COALESCE(sum(\"Suma\"), 0)::bigint FROM platbyz), "
      "(SELECT count(*) FROM ostrel_issuer_transfer), "
      "(SELECT count(*) FROM ostrel_issuer_debit), (SELECT COALESCE(sum(\"Debit\"), 0)::bigint "
      "FROM ostrel_issuer_debit), "
      "(SELECT count(*) FROM ostrel_acquirer_transfer), (SELECT count(*) FROM "
      "ostrel_acquirer_lookup), "
      "(SELECT count(*) FROM ostrel_purchase), (SELECT COALESCE(sum(\"Amount\"), 0)::bigint FROM "
      "ostrel_purchase), "
      "(SELECT count(*) FILTER (WHERE NOT \"Settled\") FROM ostrel_purchase), "
      "(SELECT count(*) FROM ostrel_single_use), (SELECT count(*) FROM ostrel_peer_key)");
  std::vector<std::int64_t> out;
  // The bound has to follow the number of subqueries above; a length other than the folder's list
  // counts as a mismatch.
  for (int c = 0; c < 16; ++c) out.push_back(r.Integer(0, c));
  return out;
}

// The column list and the expressions are built from the same table of text fields that the rows
// are written from, so the three stay in step. Records keep their rowid.
template <class Record, std::size_t N>
void CopyAccounts(TPgConnection& db, const char* table, const TextField<Record> (&texts)[N],
                  const std::vector<Record>& records) {
  std::string columns = "rowid, \"Konto\"", values = "r[i][1]::bigint, r[i][2]::bigint";
  for (std::size_t c = 0; c < N; ++c) {
    columns += ", " + QuoteIdentifier(texts[c].name);
    // Fields 1 and 2 are the rowid and the balance, so the text at index 0 is field 3.
    values += ", decode(r[i][" + std::to_string(c + 3) + "], 'hex')";
  }
  TRows rows(db, table, columns, values);
  for (const Record& r : records) {
    rows.Int(r.Id);
    // A balance that is not set stays NULL and does not become 0.
    if (r.KontoText.empty()) {
      rows.Null();
    } else {
      rows.Int(*Whole(r.KontoText));  // checked before: every balance set is a whole number
    }
    for (const auto& t : texts) rows.Bytes(r.*t.member);
    rows.End();
  }
  rows.Flush();
}

// The first record read back otherwise than the folder has it, said; kept until the figures are
// compared too, which come first in the report.
struct Difference {
  std::string first;
  void Note(const std::string& what) {
    if (first.empty()) first = what;
  }
};

// Records are paired by position, so both lists must be in the same order. With 1, 2, 3 in the
// folder and 1, 3 read back, the second pair differs and record 2 is the one named; the sizes
// matter only when all the pairs agree.
template <class Record, std::size_t N>
void CompareAccounts(Difference& d, const char* table, const TextField<Record> (&texts)[N],
                     const std::vector<Record>& from, const std::vector<Record>& back) {
  for (std::size_t i = 0; i < from.size() && i < back.size(); ++i) {
    bool same = from[i].Id == back[i].Id && from[i].KontoText == back[i].KontoText;
    for (const auto& t : texts) same = same && from[i].*t.member == back[i].*t.member;
    if (!same) {
      return d.Note(std::string(table) + ": record " + std::to_string(from[i].Id) +
                    " reads back otherwise than the folder has it");
    }
  }
  if (from.size() != back.size())
    d.Note(std::string(table) + ": the records read back are not as many");
}

// Dates and times are compared by the part their column keeps, since the database holds them as a
// date and a time apart.
void ComparePayments(Difference& d, const std::vector<TPayment>& from,
                     const std::vector<TPayment>& back) {
  for (std::size_t i = 0; i < from.size() && i < back.size(); ++i) {
    const TPayment &a = from[i], &b = back[i];
    if (a.Id != b.Id || a.HASH != b.HASH || a.Datum.DatePart() != b.Datum.DatePart() ||
        a.Cas.TimePart() != b.Cas.TimePart() || a.Suma != b.Suma || a.C_Konta != b.C_Konta) {
      return d.Note("platbyz: record " + std::to_string(a.Id) +
                    " reads back otherwise than the folder has it");
    }
  }
  if (from.size() != back.size()) d.Note("platbyz: the records read back are not as many");
}

// The payment records, a batch at a time in table order (there may be very many), each batch
// read back and compared as soon as it is written.
void CopyPayments(TPgConnection& db, Source& s, Difference& d) {
  TTable& table = s.accounts->Payments();
  // Held for the whole walk, so that all batches come from one state of the file.
  TDbReadTransaction reads(table.File());
  // A filter on the table would leave payments out of the copy.
  table.SetFiltered(false);
  TRows rows(
      db, "platbyz", "rowid, \"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\"",
      "r[i][1]::bigint, decode(r[i][2], 'hex'), r[i][3]::date, r[i][4]::time, r[i][5]::bigint, "
      "decode(r[i][6], 'hex')");
  std::vector<TPayment> batch;
  // The batch just written, read back.
  auto compare = [&] {
    // Must run only after the batch was sent, as it reads the rows from the database. It asks for
    // as many payments as the batch has after the number before its first: a batch of 5 to 1004 is
    // read as 1000 rows after 4. That needs the walk to go by ascending Id.
    if (batch.empty()) return;
    ComparePayments(d, batch, PgPaymentsAfter(db, batch.front().Id - 1, batch.size()));
    batch.clear();
  };
  for (bool more = table.First(); more; more = table.Next()) {
    // As the accounts read a payment record (records/accounts.cpp).
    TPayment p;
    p.Id = table.RecordId();
    p.HASH = Utf8ToCp1250(table.FieldAsString("HASH"));
    p.Datum = table.FieldAsDateTime("Datum").DatePart();
    p.Cas = table.FieldAsDateTime("Cas").TimePart();
    p.Suma = table.FieldAsInteger("Suma");
    p.C_Konta = Utf8ToCp1250(table.FieldAsString("C_Konta"));
    rows.Int(p.Id).Bytes(p.HASH);
    // A date that is not set goes in as NULL; the time is written in either case.
    if (p.Datum != LocalDateTime{}) {
      rows.Text(DateToIso(p.Datum));
    } else {
      rows.Null();
    }
    rows.Text(TimeToIso(p.Cas)).Int(std::int64_t{p.Suma}).Bytes(p.C_Konta);
    batch.push_back(std::move(p));
    // The batch and the writer's rows grow together, so a true here means that exactly the
    // payments in the batch have just been written.
    if (rows.End()) compare();
  }
  // The last, shorter batch has to be sent before it is compared, or its rows would be missing
  // from what is read back.
  rows.Flush();
  compare();
}

// A bank's packets applied, from the file of its accounts.
void CopyTransfers(TPgConnection& db, TDbFile& file, const char* table) {
  // Rows are copied in rowid order.
  if (!HasTable(file, "ostrel_applied_transfer")) return;
  TRows rows(db, table, "\"PacketDigest\", \"KeyDigest\", \"PaymentId\", \"AppliedAt\"",
             "decode(r[i][1], 'hex'), decode(r[i][2], 'hex'), r[i][3]::bigint, r[i][4]::bigint");
  TDbQuery q(file,
             "SELECT PacketDigest, KeyDigest, PaymentId, AppliedAt FROM ostrel_applied_transfer "
             "ORDER BY rowid");
  while (q.Step()) {
    rows.Bytes(Hex(q.TextView(0), "packet digest")).Bytes(Hex(q.TextView(1), "key digest"));
    // A packet can be without a payment record, and the NULL is kept so that it does not turn into
    // payment number 0.
    if (q.IsNull(2)) {
      rows.Null();
    } else {
      rows.Int(q.Integer(2));
    }
    rows.Int(q.Integer(3)).End();
  }
  rows.Flush();
}

// A session key as the memories of the SQLite files keep it: hex digits.
Secret SessionKey(std::string_view hex) {
  // The result is held as a Secret because it is the plain key; it is sealed before it goes into a
  // row.
  return Secret(FormatToBinary(hex.data(), static_cast<int>(hex.size()), kHex));
}

// The session keys lie in the SQLite files as plain hex and are sealed on the way. Each is bound
// to its key digest, so the digest stored beside it is needed to open it. These tables are checked
// by their counts and sums only, not row by row.
void CopyMemories(TPgConnection& db, Source& s, const TColumnSeal& seal) {
  CopyTransfers(db, s.Customers(), "ostrel_issuer_transfer");
  CopyTransfers(db, s.Merchants(), "ostrel_acquirer_transfer");
  if (HasTable(s.Customers(), "ostrel_issuer_debit")) {
    // The SQLite rowid becomes the Id. The overriding clause lets given numbers stand in an
    // identity column that PostgreSQL would otherwise insist on numbering itself.
    TRows rows(
        db, "ostrel_issuer_debit",
        "\"Id\", \"SessionKey\", \"KeyDigest\", \"Account\", \"HASH\", \"Debit\", \"PaymentId\", "
        "\"ReversalId\", "
        "\"AppliedAt\"",
        "r[i][1]::bigint, decode(r[i][2], 'hex'), decode(r[i][3], 'hex'), decode(r[i][4], 'hex'), "
        "decode(r[i][5], 'hex'), r[i][6]::bigint, r[i][7]::bigint, r[i][8]::bigint, "
        "r[i][9]::bigint",
        "OVERRIDING SYSTEM VALUE ");
    TDbQuery q(s.Customers(),
               "SELECT rowid, SessionKey, KeyDigest, Account, HASH, Debit, PaymentId, ReversalId, "
               "AppliedAt "
               "FROM ostrel_issuer_debit ORDER BY rowid");
    while (q.Step()) {
      // Decoded first, because the digest is both a column of its own and what the key's seal is
      // bound to.
      const std::string digest = Hex(q.TextView(2), "key digest");
      const Secret key = SessionKey(q.TextView(1));
      const Secret hash(Utf8ToCp1250(q.Text(4)));
      rows.Int(q.Integer(0))
          .Bytes(seal.Seal(key.view(), digest))
          .Bytes(digest)
          .Bytes(Utf8ToCp1250(q.Text(3)));
      rows.Bytes(hash.view()).Int(q.Integer(5)).Int(q.Integer(6));
      if (q.IsNull(7)) {
        rows.Null();
      } else {
        rows.Int(q.Integer(7));
      }
      rows.Int(q.Integer(8)).End();
    }
    rows.Flush();
  }
  if (HasTable(s.Merchants(), "ostrel_acquirer_lookup")) {
    // In the order they were made: the database numbers them (Seq) as they go in.
    TRows rows(
        db, "ostrel_acquirer_lookup", "\"KeyDigest\", \"SessionKey\", \"Account\", \"FoundAt\"",
        "decode(r[i][1], 'hex'), decode(r[i][2], 'hex'), decode(r[i][3], 'hex'), r[i][4]::bigint");
    // The rowid order here and the writer's ordinality together make the database's numbering
    // follow the folder's.
    TDbQuery q(s.Merchants(),
               "SELECT KeyDigest, SessionKey, Account, FoundAt FROM ostrel_acquirer_lookup ORDER "
               "BY rowid");
    while (q.Step()) {
      const std::string digest = Hex(q.TextView(0), "key digest");
      const Secret key = SessionKey(q.TextView(1));
      rows.Bytes(digest)
          .Bytes(seal.Seal(key.view(), digest))
          .Bytes(Utf8ToCp1250(q.Text(2)))
          .Int(q.Integer(3))
          .End();
    }
    rows.Flush();
  }
}

// Peer keys, digests and purchases keep the numbers they have in the folder. Every journal row is
// given to one instance, which is then the one that finds the open purchases as its own.
void CopyGateway(TPgConnection& db, Source& s, const TColumnSeal& seal,
                 const std::string& instance) {
  if (!s.gateway) return;
  TDbFile& file = s.gateway->File();
  if (HasTable(file, "ostrel_peer_key")) {
    // Sent one statement each with the values as parameters, outside the row writer; each private
    // key is sealed bound to its public key.
    for (const TPeerKeyPair& k : s.gateway->PeerKeys()) {
      db.Exec(
          "INSERT INTO ostrel_peer_key (\"Id\", \"PublicKey\", \"PrivateKey\", \"MadeAt\") VALUES "
          "($1, $2, $3, $4)",
          {k.Id, TPgValue::Bytes(k.PublicKey),
           TPgValue::Bytes(seal.Seal(k.PrivateKey.view(), k.PublicKey)), k.MadeAt});
    }
  }
  if (HasTable(file, "ostrel_single_use")) {
    TRows rows(db, "ostrel_single_use", "\"Digest\", \"KeyId\", \"Kind\"",
               "decode(r[i][1], 'hex'), r[i][2]::bigint, r[i][3]::bigint");
    // A database error while reading the digests is taken as the sign of the earlier layout and
    // answered with what the operator has to do.
    try {
      TDbQuery q(file, "SELECT Digest, KeyId, Kind FROM ostrel_single_use");
      while (q.Step())
        rows.Bytes(SingleUseBytes(q.TextView(0))).Int(q.Integer(1)).Int(q.Integer(2)).End();
    } catch (const EDatabaseError&) {
      throw ERecordsError(
          s.folder + "/" + kGatewayFile +
          " keeps its single-use digests as an earlier version did; start the server on the folder "
          "once (it converts them), stop it, and import again");
    }
    rows.Flush();
  }
  if (!HasTable(file, "ostrel_purchase")) return;
  // The journal's rows as the gateway store writes them (its secrets sealed), each the instance's.
  TRows rows(
      db, "ostrel_purchase",
      "\"Id\", \"Instance\", \"Stage\", \"Amount\", \"Debit\", \"Steps\", \"MerchantAccount\", "
      "\"CustomerHash\", "
      "\"MerchantHash\", \"IssuerSessionKey\", \"AcquirerSessionKey\", \"IssuerPublicKey\", "
      "\"AcquirerPublicKey\", "
      "\"OpenedAt\", \"DebitSentAt\", \"UpdatedAt\", \"Outcome\", \"Settled\"",
      "r[i][1]::bigint, decode(r[i][2], 'hex'), r[i][3]::bigint, r[i][4]::bigint, r[i][5]::bigint, "
      "r[i][6]::bigint, decode(r[i][7], 'hex'), decode(r[i][8], 'hex'), decode(r[i][9], 'hex'), "
      "decode(r[i][10], 'hex'), decode(r[i][11], 'hex'), decode(r[i][12], 'hex'), decode(r[i][13], "
      "'hex'), "
      "r[i][14]::bigint, r[i][15]::bigint, r[i][16]::bigint, decode(r[i][17], 'hex'), "
      "r[i][18]::boolean");
  // The instance is not among these columns but is the second field written, so from Stage on a
  // column's field number is its index plus 2: Stage is column 1 and field 3, Settled column 16
  // and field 18.
  TDbQuery q(file,
             "SELECT Id, Stage, Amount, Debit, Steps, MerchantAccount, CustomerHash, MerchantHash, "
             "IssuerSessionKey, "
             "AcquirerSessionKey, IssuerPublicKey, AcquirerPublicKey, OpenedAt, DebitSentAt, "
             "UpdatedAt, Outcome, "
             "Settled FROM ostrel_purchase ORDER BY Id");
  while (q.Step()) {
    rows.Int(q.Integer(0)).Bytes(instance);
    for (int c : {1, 2, 3, 4}) rows.Int(q.Integer(c));
    rows.Bytes(q.Text(5));
    // The name paired with each index is part of the seal, so it has to be the name the gateway
    // store opens that column with.
    for (auto [c, column] :
         {std::pair{6, "CustomerHash"}, std::pair{7, "MerchantHash"},
          std::pair{8, "IssuerSessionKey"}, std::pair{9, "AcquirerSessionKey"}}) {
      const Secret secret(q.Text(c));
      rows.Bytes(SealJournalSecret(seal, column, secret.view()));
    }
    rows.Bytes(q.Text(10)).Bytes(q.Text(11));
    for (int c : {12, 13, 14}) rows.Int(q.Integer(c));
    // SQLite keeps the flag as a number, while the statement casts the field to boolean.
    rows.Bytes(q.Text(15)).Text(q.Integer(16) != 0 ? "true" : "false").End();
  }
  rows.Flush();
}

// The next number of Table's identity Column: past the highest row and past Least.
void MoveIdentity(TPgConnection& db, const char* table, const char* column,
                  std::int64_t least = 0) {
  // Rows inserted with their own numbers do not move the sequence, so without this the next insert
  // could meet a number already taken. The third argument tells setval whether the value counts as
  // used: a highest row of 7 with Least 12 sets 12 as used and the next is 13; an empty table with
  // Least 0 sets 1 as unused and the next is 1. The column's name goes to pg_get_serial_sequence
  // unquoted because that argument keeps its case.
  db.Exec(std::string("SELECT setval(pg_get_serial_sequence('") + table + "', '" + column +
              "'), GREATEST(COALESCE(max(" + QuoteIdentifier(column) +
              "), 0), $1, 1), COALESCE(max(" + QuoteIdentifier(column) +
              "), 0) > 0 OR $1 > 0) FROM " + table,
          {least});
}

}  // namespace

// The handler belongs to the whole function, so database errors from opening the folder are turned
// into records errors as well.
std::vector<TImportFigure> ImportSqliteFolder(const TImportRequest& request) try {
  Source source(request.SqliteFolder);
  ReadFigures(source);
  // Accounts are read whole into memory, while payments are walked in batches.
  const std::vector<TCustomer> customers = source.accounts->AllCustomers();
  const std::vector<TMerchant> merchants = source.accounts->AllMerchants();
  const TColumnSeal seal = TColumnSeal::OfFolder(request.DataFolder);
  TPgConnection db(request.Connection);
  // Runs before the import's transaction, so a schema made here stays even when the import is then
  // refused.
  OpenPgSchema(db);
  RunTransaction(db, TPgIsolation::ReadCommitted, 1, [&] {
    // No schema change and no server's write while the rows go in.
    db.Exec("SELECT pg_advisory_xact_lock($1)", {kPgSchemaLock});
    std::string all;
    for (const char* table : kTables) all += (all.empty() ? "" : ", ") + std::string(table);
    // EXCLUSIVE mode lets other connections read but not write until the transaction ends. The
    // tables found empty below therefore stay so, and the figures read back are the import's own.
    db.Exec("LOCK TABLE " + all +
            ", ostrel_purchase_totals, ostrel_gateway_seal IN EXCLUSIVE MODE");
    if (request.Replace) {
      // The totals are emptied by name because TRUNCATE does not fire the journal's delete
      // triggers; the inserts then build them anew. The seal's row goes too, so that the data
      // folder's key can take its place.
      db.Exec("TRUNCATE " + all + ", ostrel_purchase_totals, ostrel_gateway_seal RESTART IDENTITY");
      // RESTART IDENTITY reaches only the sequences that columns of the tables own, so this one is
      // restarted by its name.
      db.Exec("ALTER SEQUENCE ostrel_acquirer_lookup_seq RESTART");
    } else {
      // All tables are counted before anything is thrown, so the message names each one that holds
      // rows.
      std::string held;
      for (const char* table : kTables) {
        const std::int64_t n = db.Exec(std::string("SELECT count(*) FROM ") + table).Integer(0, 0);
        if (n > 0) held += (held.empty() ? "" : ", ") + std::to_string(n) + " in " + table;
      }
      if (!held.empty()) {
        throw ERecordsError(db.Name() + " holds rows already (" + held +
                            "); nothing was imported (--replace empties those tables first)");
      }
      // Empty tables can still have a seal kept from earlier. Importing under a second key would
      // leave rows that gateways with the kept key cannot open. Past this check, a row already
      // there holds the same fingerprint.
      TPgRows kept = db.Exec("SELECT \"Fingerprint\" FROM ostrel_gateway_seal WHERE \"Id\" = 1");
      if (kept.Count() > 0 && kept.Bytes(0, 0) != seal.Fingerprint()) {
        throw ERecordsError(db.Name() + ": what the database keeps is sealed under another " +
                            kSealKeyFile + " than the data folder's; nothing was imported");
      }
    }
    // The key everything imported is sealed with, for every gateway to check its own against.
    db.Exec(
        "INSERT INTO ostrel_gateway_seal (\"Id\", \"Fingerprint\") VALUES (1, $1) ON CONFLICT DO "
        "NOTHING",
        {TPgValue::Bytes(seal.Fingerprint())});

    Difference difference;
    CopyAccounts(db, "zakaznik", kCustomerTexts, customers);
    CompareAccounts(difference, "zakaznik", kCustomerTexts, customers, PgAllCustomers(db));
    CopyAccounts(db, "obchod", kMerchantTexts, merchants);
    CompareAccounts(difference, "obchod", kMerchantTexts, merchants, PgAllMerchants(db));
    CopyPayments(db, source, difference);
    CopyMemories(db, source, seal);
    CopyGateway(db, source, seal, request.Instance);
    // Done once all rows are in, since each call takes the highest number from the table itself.
    MoveIdentity(db, "zakaznik", "rowid");
    MoveIdentity(db, "obchod", "rowid");
    MoveIdentity(db, "platbyz", "rowid");
    MoveIdentity(db, "ostrel_issuer_debit", "Id");
    MoveIdentity(db, "ostrel_peer_key", "Id", source.peer_key_seq);
    MoveIdentity(db, "ostrel_purchase", "Id", source.purchase_seq);

    const std::vector<std::int64_t> back = DatabaseFigures(db);
    bool same = back.size() == source.figures.size();
    // Every figure gets its database side even after one differs, so the mismatch error carries
    // both columns in full.
    for (std::size_t i = 0; i < source.figures.size() && i < back.size(); ++i) {
      source.figures[i].Postgres = back[i];
      same = same && source.figures[i].Matches();
    }
    // Throwing from inside the transaction is what rolls the copy back. The figures come before a
    // single differing record, whose description is added when there is one.
    if (!same) {
      throw EImportMismatch(db.Name() + ": the figures read back differ from the folder's" +
                                (difference.first.empty() ? "" : " (" + difference.first + ")") +
                                "; nothing was imported",
                            source.figures);
    }
    // Reached when counts and sums agree but some account or payment does not, for instance when
    // only a text differs.
    if (!difference.first.empty())
      throw ERecordsError(db.Name() + ": " + difference.first + "; nothing was imported");
  });
  // Reached only after the commit; each figure then holds two equal sides.
  return source.figures;
} catch (const EDatabaseError& e) {
  // This call has to throw, as no return follows it.
  ThrowRecordsError(e);
}

}  // namespace ostrel
