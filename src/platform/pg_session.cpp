/*
 * Runs statements over one libpq connection and turns its failures into EDatabaseError. Exec gets
 * a prepared statement's name from Prepared, sends the values and passes the result to Check,
 * which wraps it in a TPgRows or throws through Fail. Begin, and Exec when InTransaction is false,
 * first go through Reconnect, which renews a broken session, empties the statement cache and runs
 * the hook. A result given to Check is cleared by the TPgRows or by Fail, not by the caller.
 */
#include "platform/pg_session.h"

#include <libpq-fe.h>

#include <cstring>
#include <vector>

namespace ostrel {
namespace {

// The built-in types' object ids (fixed in every server: catalog/pg_type.dat).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;

// Takes the high byte first, as the server sends it: FF FE gives 0xFFFE, and the sign bits filled
// in above make it -2. A boolean's single byte 01 gives 1.
std::int64_t BigEndian(const char* bytes, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  // Sign-extend what is narrower than 64 bits.
  if (size < 8 && size > 0 && (static_cast<unsigned char>(bytes[0]) & 0x80))
    v |= ~std::uint64_t{0} << (8 * size);
  return static_cast<std::int64_t>(v);
}

// Without a SQLSTATE the failure was not reported by the server, so it counts as Unreachable.
// Retry is the kind that RunTransaction runs again.
TDbErrorKind KindOfState(const char* state) {
  if (state == nullptr) return TDbErrorKind::Unreachable;
  std::string_view s(state);
  if (s == "40001" || s == "40P01") return TDbErrorKind::Retry;
  if (s == "23505") return TDbErrorKind::UniqueKey;
  if (s == "55P03") return TDbErrorKind::Busy;
  // Connection exceptions, and a server shutting down or not taking connections yet.
  if (s.starts_with("08") || s == "57P01" || s == "57P02" || s == "57P03")
    return TDbErrorKind::Unreachable;
  return TDbErrorKind::Other;
}

// libpq's message without its trailing line break.
std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Takes the place of libpq's default processor, which prints notices to standard error.
void Quiet(void*, const char*) {}  // notices ("already exists, skipping") are not failures

// Fail leaves by throwing, and the state and message it reads point into the result, so the result
// is cleared only once the exception has its own copy.
struct ResultHolder {
  PGresult* result;
  ~ResultHolder() {
    if (result != nullptr) PQclear(result);
  }
};

}  // namespace

// The number travels as decimal text (42 as "42") although Prepared declares it a bigint: a
// parameter's format is separate from its type.
TPgValue::TPgValue(std::int64_t value) : kind_(Kind::Integer), data_(std::to_string(value)) {}

// The source is left null so that just one destructor clears the result; Count and Affected give 0
// on it.
TPgRows::TPgRows(TPgRows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

TPgRows& TPgRows::operator=(TPgRows&& other) noexcept {
  if (this != &other) {
    if (result_ != nullptr) PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

TPgRows::~TPgRows() {
  if (result_ != nullptr) PQclear(result_);
}

int TPgRows::Count() const { return result_ != nullptr ? PQntuples(result_) : 0; }

// libpq gives the count as text, empty for a command without one, such as BEGIN. After a SELECT it
// is the number of rows returned.
std::int64_t TPgRows::Affected() const {
  const char* n = result_ != nullptr ? PQcmdTuples(result_) : "";
  return *n != '\0' ? std::stoll(n) : 0;
}

bool TPgRows::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string TPgRows::Bytes(int row, int column) const {
  if (IsNull(row, column)) return {};
  // The length comes from libpq, not from a terminator, so a bytea with zero bytes inside is read
  // to its end.
  return std::string(PQgetvalue(result_, row, column),
                     static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::int64_t TPgRows::Integer(int row, int column) const {
  // NULL gives 0 before the type is looked at, so a column of the wrong type throws only on a row
  // that has a value.
  if (IsNull(row, column)) return 0;
  Oid type = PQftype(result_, column);
  int size = PQgetlength(result_, row, column);
  // The cell is raw binary, so its width alone proves nothing: a double precision is 8 bytes too
  // and would read as a meaningless integer.
  bool whole = (type == kInt8Oid && size == 8) || (type == kInt4Oid && size == 4) ||
               (type == kInt2Oid && size == 2) || (type == kBoolOid && size == 1);
  if (!whole) {
    throw EDatabaseError("column " + std::string(PQfname(result_, column)) +
                         " is not a whole number");
  }
  return BigEndian(PQgetvalue(result_, row, column), size);
}

void CheckConnectionString(const std::string& connectionString) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? Trimmed(error) : "out of memory";
    PQfreemem(error);
    throw EDatabaseError("The PostgreSQL connection string cannot be read: " + why);
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // An empty password is let through; only one with at least a character is refused.
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0')
      password = true;
  }
  PQconninfoFree(options);
  if (password) {
    throw EDatabaseError(
        "The PostgreSQL connection string may not hold a password: put it in ~/.pgpass or the file "
        "PGPASSFILE names, or use peer authentication over the local socket.");
  }
}

TPgConnection::TPgConnection(const std::string& connectionString) {
  CheckConnectionString(connectionString);
  // The string's own values win over the bound on the wait; the client encoding is ours.
  const char* keywords[] = {"connect_timeout", "dbname", "client_encoding", nullptr};
  const char* values[] = {"10", connectionString.c_str(), "UTF8", nullptr};
  // The final 1 makes libpq expand dbname as a whole connection string, and later entries win over
  // earlier ones. So connect_timeout=3 in the string beats the 10 before it, while
  // client_encoding, placed after, beats the string's. Keep this order.
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr)
    throw EDatabaseError("Cannot connect to PostgreSQL: out of memory", TDbErrorKind::Unreachable);
  const char* host = PQhost(conn_);
  const char* db = PQdb(conn_);
  name_ = std::string("PostgreSQL database ") + (db ? db : "") + " on " + (host ? host : "");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish. The destructor does
    // not run when a constructor throws, hence the release here.
    std::string why = Trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw EDatabaseError("Cannot connect to " + name_ + ": " + why, TDbErrorKind::Unreachable);
  }
  PQsetNoticeProcessor(conn_, Quiet, nullptr);
}

TPgConnection::~TPgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void TPgConnection::Fail(PGresult* result, std::string_view what) {
  ResultHolder holder{result};
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  TDbErrorKind kind = KindOfState(state);
  // The connection's state outranks the SQLSTATE: on a broken connection even a 40001 becomes
  // Unreachable, so the transaction is not run again.
  if (PQstatus(conn_) == CONNECTION_BAD) kind = TDbErrorKind::Unreachable;
  std::string why;
  if (result != nullptr && PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) != nullptr) {
    why = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  } else {
    why = Trimmed(PQerrorMessage(conn_));
  }
  std::string message = name_ + ": " + std::string(what) + ": " + why;
  if (state != nullptr) message += std::string(" (SQLSTATE ") + state + ")";
  throw EDatabaseError(message, kind);
}

// Takes over the result either way; null counts as a fatal error. An empty statement text or a
// COPY has another status and fails too.
TPgRows TPgConnection::Check(PGresult* result, std::string_view what) {
  ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result, what);
  return TPgRows(result);
}

// The name returned is a reference into prepared_, valid until Reconnect clears the map. The same
// text run with an integer and then with a NULL makes two keys, ending in i and n, and two
// statements.
const std::string& TPgConnection::Prepared(std::string_view sql,
                                           std::span<const TPgValue> params) {
  // One statement per text and parameter types: a NULL has no type, a bytea and a bigint do.
  std::string key(sql);
  // The zero byte keeps the text apart from the type letters that follow.
  key.push_back('\0');
  for (const TPgValue& p : params) key.push_back(static_cast<char>(p.Type()));
  auto found = prepared_.find(key);
  if (found != prepared_.end()) return found->second;
  std::vector<Oid> types;
  for (const TPgValue& p : params) {
    // Type 0, for texts and NULLs, leaves the server to infer the type from the statement.
    types.push_back(p.Type() == TPgValue::Kind::Bytes     ? kByteaOid
                    : p.Type() == TPgValue::Kind::Integer ? kInt8Oid
                                                          : 0);
  }
  // Entries are only added until Reconnect clears them all, so the size gives a fresh number:
  // ostrel_1, then ostrel_2, and ostrel_1 again in a new session.
  std::string name = "ostrel_" + std::to_string(prepared_.size() + 1);
  std::string text(sql);
  Check(PQprepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()), types.data()),
        "prepare");
  // Entered only after Check passed, so a failed prepare is not remembered.
  return prepared_.emplace(std::move(key), std::move(name)).first->second;
}

bool TPgConnection::Broken() const { return spoilt_ || PQstatus(conn_) == CONNECTION_BAD; }

void TPgConnection::Reconnect() {
  // The hook's own statements come through here as well; connecting_ lets them use the new
  // connection instead of starting another reset.
  if (!Broken() || connecting_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_try_) {
    throw EDatabaseError(name_ + ": the connection is lost" + (lost_.empty() ? "" : ": " + lost_) +
                             "; it is tried again shortly",
                         TDbErrorKind::Unreachable);
  }
  // Set before the try, so a failed one starts the pause too, counted from its beginning: after a
  // try at 0 ms, a call at 999 ms is refused and one at 1000 ms tries again.
  next_try_ = now + kReconnectPause;
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK) {
    lost_ = Trimmed(PQerrorMessage(conn_));
    throw EDatabaseError("Cannot connect to " + name_ + " again: " + lost_, TDbErrorKind::Unreachable);
  }
  PQsetNoticeProcessor(conn_, Quiet, nullptr);
  spoilt_ = false;
  prepared_.clear();  // the server's session is new: nothing is prepared there
  ++reconnects_;
  lost_.clear();
  if (on_connect_) {
    connecting_ = true;
    try {
      on_connect_();
    } catch (...) {
      connecting_ = false;
      // Not usable as this owner needs it: made again at the next try.
      spoilt_ = true;
      throw;
    }
    connecting_ = false;
  }
}

TPgRows TPgConnection::Exec(std::string_view sql, std::initializer_list<TPgValue> params) {
  return Exec(sql, std::span<const TPgValue>(params.begin(), params.size()));
}

TPgRows TPgConnection::Exec(std::string_view sql, std::span<const TPgValue> params) {
  if (!InTransaction()) Reconnect();
  const std::string& name = Prepared(sql, params);
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const TPgValue& p : params) {
    // A null pointer means NULL to libpq, while an empty text sends a valid pointer. The pointers
    // lead into params, which must live until the call returns.
    values.push_back(p.Type() == TPgValue::Kind::Null ? nullptr : p.Data().data());
    // libpq uses the length for binary values only; a text ends at its terminator.
    lengths.push_back(static_cast<int>(p.Data().size()));
    formats.push_back(p.Type() == TPgValue::Kind::Bytes ? 1 : 0);
  }
  // Every value but a bytea goes as text: it is the one the server reads for any type.
  return Check(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                              lengths.data(), formats.data(), 1),
               sql.substr(0, sql.find(' ')));
}

void TPgConnection::Begin(TPgIsolation isolation) {
  const char* sql = isolation == TPgIsolation::Serializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                    : isolation == TPgIsolation::RepeatableRead
                        ? "BEGIN ISOLATION LEVEL REPEATABLE READ"
                        : "BEGIN ISOLATION LEVEL READ COMMITTED";
  Reconnect();
  PGresult* begun = PQexec(conn_, sql);
  if (Broken() && !connecting_) {
    // The connection broke since the last statement (the server restarted): the BEGIN changed
    // nothing, so it goes once more on a new connection.
    PQclear(begun);
    // Lifts the pause, or Reconnect would refuse if the last try was under a second ago. There is
    // no second repeat: the new result goes straight to Check.
    next_try_ = {};
    Reconnect();
    begun = PQexec(conn_, sql);
  }
  Check(begun, "BEGIN");
}

void TPgConnection::Commit() {
  TPgRows done = Check(PQexec(conn_, "COMMIT"), "COMMIT");
  // A transaction that a failed statement spoilt ends in a rollback, which COMMIT reports as such.
  if (std::strcmp(PQcmdStatus(done.result_), "ROLLBACK") == 0) {
    throw EDatabaseError(name_ + ": COMMIT: the transaction was rolled back");
  }
}

void TPgConnection::Rollback() noexcept {
  if (conn_ == nullptr || !InTransaction()) return;
  // The outcome is ignored: RunTransaction calls this while handling another failure, which is the
  // one to report.
  PQclear(PQexec(conn_, "ROLLBACK"));
}

bool TPgConnection::InTransaction() const {
  PGTransactionStatusType s = PQtransactionStatus(conn_);
  // On a broken connection libpq reports an unknown state, so this is false and Rollback sends
  // nothing.
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

}  // namespace ostrel
