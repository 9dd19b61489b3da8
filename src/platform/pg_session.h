#pragma once
// A connection to a PostgreSQL server, in the manner of TDbFile: every value reaches a statement
// as a parameter ($1, $2, ...), never as text put into the statement, and the statement texts are
// the program's own. Each statement text is prepared once per connection and run again from then.
// Rows come back in the binary format, so a bytea column is read as its bytes and a whole number
// as it is kept; texts cross as UTF-8 (the connection's client encoding is set to it).
//
// The connection string is libpq's ("host=/run/postgresql dbname=ostrel", or a postgresql:// URI).
// It may not hold a password: a server that asks for one finds it in ~/.pgpass or the file
// PGPASSFILE names, or is reached over its local socket with peer authentication, so no password
// is ever written in the program's settings.
//
// Failures are EDatabaseError, with the server's message and its kind: UniqueKeyViolation (23505),
// Busy (55P03, a lock wait that ran out), Retry (40001, 40P01) and Unreachable (no connection, or
// a connection that broke).
//
// A connection that broke is made again at the next statement outside a transaction or the next
// Begin, at most once in kReconnectPause (so a server that is down costs each operation no more
// than the failure); between tries the operation fails as Unreachable at once. What was prepared
// is prepared again, and the hook set with SetOnConnect (a session's settings and locks) runs
// first. Nothing is sent again on its own: a statement or commit that was on its way when the
// connection broke failed as Unreachable, and whether it took effect is for the caller to find
// out. A BEGIN that found the connection broken is the one exception: it changed nothing, so it
// is sent once more on the new connection.
//
// Threads: one thread at a time per connection; each thread that works on its own needs its own.
//
// libpq's header stays in this layer's sources: the connection and its results are only named here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/secret.h"
#include "platform/db_error.h"

struct pg_conn;
struct pg_result;

namespace ostrel {

// A value for one parameter of a statement.
class TPgValue {
 public:
  TPgValue(std::int64_t value);  // NOLINT: a whole number reads as its value in a parameter list
  static TPgValue Null() { return TPgValue(Kind::Null, {}); }
  // A text in UTF-8; the server checks it against the statement's type.
  static TPgValue Text(std::string_view text) { return TPgValue(Kind::Text, text); }
  // A bytea value: every byte goes as it is, whatever it is.
  static TPgValue Bytes(std::string_view bytes) { return TPgValue(Kind::Bytes, bytes); }
  // A value may be a secret (a key, a HASH code): every copy is scrubbed when it goes.
  TPgValue(const TPgValue&) = default;
  TPgValue& operator=(const TPgValue&) = default;
  ~TPgValue() { Scrub(data_); }

  enum class Kind : char { Null = 'n', Text = 't', Bytes = 'b', Integer = 'i' };
  Kind Type() const { return kind_; }
  const std::string& Data() const { return data_; }

 private:
  TPgValue(Kind kind, std::string_view data) : kind_(kind), data_(data) {}
  Kind kind_;
  std::string data_;
};

// The rows a statement returned (none for one that returns none).
class TPgRows {
 public:
  TPgRows(TPgRows&&) noexcept;
  TPgRows& operator=(TPgRows&&) noexcept;
  ~TPgRows();

  int Count() const;
  // The rows an INSERT, UPDATE or DELETE touched.
  std::int64_t Affected() const;
  bool IsNull(int row, int column) const;
  // A text or bytea column as its bytes ("" for NULL).
  std::string Bytes(int row, int column) const;
  // A smallint, integer, bigint or boolean column (0 for NULL); EDatabaseError for another type.
  std::int64_t Integer(int row, int column) const;

 private:
  friend class TPgConnection;
  explicit TPgRows(pg_result* result) : result_(result) {}
  pg_result* result_;
};

// Throws EDatabaseError (Other) for a connection string libpq cannot read or one that holds a
// password; connects to nothing.
void CheckConnectionString(const std::string& connectionString);

enum class TPgIsolation { ReadCommitted, RepeatableRead, Serializable };

class TPgConnection {
 public:
  // Connects (within ten seconds, unless the string names connect_timeout). EDatabaseError:
  // Unreachable when the server cannot be reached or refuses the login, Other for a connection
  // string that libpq cannot read or that holds a password.
  explicit TPgConnection(const std::string& connectionString);
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;
  ~TPgConnection();

  // "PostgreSQL database NAME on HOST", for messages.
  const std::string& Name() const { return name_; }

  static constexpr std::chrono::milliseconds kReconnectPause{1000};
  // Runs after every connection made again, before the statement that made it; what it throws
  // fails that statement (and the connection is tried again at the next one).
  void SetOnConnect(std::function<void()> hook) { on_connect_ = std::move(hook); }
  // How many times the connection was made again.
  int Reconnects() const { return reconnects_; }

  // Runs one statement with its parameters.
  TPgRows Exec(std::string_view sql, std::initializer_list<TPgValue> params = {});
  // The same with a list of parameters made at run time (a record's fields).
  TPgRows Exec(std::string_view sql, std::span<const TPgValue> params);

  // BEGIN ISOLATION LEVEL ..., COMMIT and ROLLBACK. Commit throws when the server rolled the
  // transaction back instead (a statement of it failed, or serialization at commit: Retry).
  // Rollback does nothing outside a transaction and never throws.
  void Begin(TPgIsolation isolation);
  void Commit();
  void Rollback() noexcept;
  // A transaction is open (also one that a failed statement has spoilt).
  bool InTransaction() const;

 private:
  [[noreturn]] void Fail(pg_result* result, std::string_view what);
  TPgRows Check(pg_result* result, std::string_view what);
  const std::string& Prepared(std::string_view sql, std::span<const TPgValue> params);
  // Makes a broken connection again when a try is due (outside a transaction only); throws
  // Unreachable when it is broken still.
  void Reconnect();
  bool Broken() const;

  pg_conn* conn_ = nullptr;
  std::function<void()> on_connect_;
  bool connecting_ = false;  // the hook runs
  bool spoilt_ = false;      // the hook failed: made again at the next try
  int reconnects_ = 0;
  std::chrono::steady_clock::time_point next_try_{};
  std::string lost_;  // why the connection broke
  std::string name_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text and types: its name
};

// Runs Body (which returns a value or nothing) in a transaction of Isolation and commits what it
// did, unless Body ended the transaction itself (Rollback: a refusal that wrote nothing). When
// the server rolls it back for a Retry (serialization failure or deadlock, in Body or at the
// commit), it is rolled back and run again, Attempts times in all; then the last failure is
// thrown, its kind kept. Every other failure rolls back and is thrown at once: an Unreachable
// one too, since a commit lost on its way may have taken effect and must not be made twice.
template <class Body>
auto RunTransaction(TPgConnection& connection, TPgIsolation isolation, int attempts, Body&& body) {
  using Result = std::invoke_result_t<Body&>;
  for (int attempt = 1;; ++attempt) {
    try {
      connection.Begin(isolation);
      if constexpr (std::is_void_v<Result>) {
        body();
        if (connection.InTransaction()) connection.Commit();
        return;
      } else {
        Result result = body();
        if (connection.InTransaction()) connection.Commit();
        return result;
      }
    } catch (const EDatabaseError& e) {
      connection.Rollback();
      if (!e.Retry() || attempt >= attempts) {
        if (!e.Retry()) throw;
        throw EDatabaseError(e.Message() + " (tried " + std::to_string(attempts) + " times)", e);
      }
    } catch (...) {
      connection.Rollback();
      throw;
    }
  }
}

}  // namespace ostrel
