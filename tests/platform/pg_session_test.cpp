// The PostgreSQL connection on a real server: values cross as they are, failures tell their kind,
// and a transaction the server rolls back for a retry is run again, a bounded number of times.
#include "platform/pg_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "pg_server.h"

namespace ostrel {
namespace {

// Each test gets a new database with an empty table t. database_ is the connection string, kept so
// that a test can open further connections to the same database and let them collide with db_.
class PgSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_PG_SERVER_OR_SKIP(server);
    server_ = server;
    database_ = server->NewDatabase();
    db_ = std::make_unique<TPgConnection>(database_);
    db_->Exec("CREATE TABLE t (id BIGINT PRIMARY KEY, b BYTEA, n BIGINT, s TEXT)");
  }

  testing::PgServer* server_ = nullptr;
  std::string database_;
  std::unique_ptr<TPgConnection> db_;
};

TEST_F(PgSessionTest, ValuesCrossExactlyAndAreNeverReadAsStatementText) {
  std::string every;
  // All 256 byte values, including zero, which a PostgreSQL TEXT cannot hold; that is why they
  // travel as BYTEA.
  for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
  const std::string sneaky = "x'); DROP TABLE t; --";
  struct Row {
    std::int64_t id;
    std::string bytes;
    std::int64_t number;
  } rows[] = {
      {1, every, std::numeric_limits<std::int64_t>::min()},
      {2, "", std::numeric_limits<std::int64_t>::max()},
      {3, sneaky, -1},
  };
  for (const Row& r : rows) {
    db_->Exec("INSERT INTO t (id, b, n, s) VALUES ($1, $2, $3, $4)",
              {r.id, TPgValue::Bytes(r.bytes), r.number, TPgValue::Text(sneaky)});
  }
  for (const Row& r : rows) {
    // The row is looked up by its bytes, so the parameter has to equal the stored value on the
    // server as well as after the way back.
    TPgRows got = db_->Exec("SELECT b, n, s, id = $2 FROM t WHERE b = $1", {TPgValue::Bytes(r.bytes), r.id});
    ASSERT_EQ(got.Count(), 1) << r.id;
    EXPECT_EQ(got.Bytes(0, 0), r.bytes) << r.id;
    EXPECT_EQ(got.Integer(0, 1), r.number) << r.id;
    EXPECT_EQ(got.Bytes(0, 2), sneaky) << r.id;
    EXPECT_EQ(got.Integer(0, 3), 1) << r.id;  // a boolean as a whole number
  }
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM t").Integer(0, 0), 3);
  // In SQL a comparison with null is not true, so nothing is found. Row 2 with its empty bytes
  // would turn up if null were sent as an empty value.
  TPgRows nothing = db_->Exec("SELECT n FROM t WHERE b = $1", {TPgValue::Null()});
  EXPECT_EQ(nothing.Count(), 0);
  // Rows 2 and 3 qualify. Row 1 has to stay out: its n is already the smallest BIGINT, and n - 1
  // would overflow.
  EXPECT_EQ(db_->Exec("UPDATE t SET n = n - 1 WHERE id >= $1", {std::int64_t{2}}).Affected(), 2);
}

// Each case makes one failure; the kind it must carry.
struct FailureCase {
  const char* name;
  std::function<void(testing::PgServer&, TPgConnection&, const std::string& database)> fail;
  // With all four false the failure is an ordinary error, such as bad syntax or a refused
  // connection string.
  bool unique, busy, retry, unreachable;
};

TEST_F(PgSessionTest, FailuresTellTheirKind) {
  db_->Exec("INSERT INTO t (id) VALUES (1)");
  const FailureCase cases[] = {
      {"a second row under a unique key",
       [](testing::PgServer&, TPgConnection& db, const std::string&) { db.Exec("INSERT INTO t (id) VALUES (1)"); },
       true, false, false, false},
      {"a lock held past the wait",
       [](testing::PgServer&, TPgConnection& db, const std::string& database) {
         // holder keeps the row locked until it is destroyed at the end of the lambda, by which
         // time the second UPDATE has given up after 50 ms.
         TPgConnection holder(database);
         holder.Begin(TPgIsolation::ReadCommitted);
         holder.Exec("UPDATE t SET n = 1 WHERE id = 1");
         db.Exec("SET lock_timeout = '50ms'");
         db.Exec("UPDATE t SET n = 2 WHERE id = 1");
       },
       false, true, false, false},
      {"a serialization failure",
       [](testing::PgServer&, TPgConnection& db, const std::string& database) {
         db.Begin(TPgIsolation::Serializable);
         // This read fixes the transaction's snapshot. The other connection then changes and
         // commits the row, so the UPDATE meets a version newer than the snapshot and is refused.
         // Without the read first, the snapshot would be taken at the UPDATE and nothing would
         // collide.
         db.Exec("SELECT n FROM t WHERE id = 1");
         TPgConnection(database).Exec("UPDATE t SET n = 5 WHERE id = 1");
         db.Exec("UPDATE t SET n = 6 WHERE id = 1");
       },
       false, false, true, false},
      {"no server in the folder",
       [](testing::PgServer&, TPgConnection&, const std::string&) {
         TPgConnection("host=/nonexistent-ostrel-folder dbname=x connect_timeout=5");
       },
       false, false, false, true},
      {"a database that is not there",
       [](testing::PgServer& server, TPgConnection&, const std::string&) {
         TPgConnection(server.ConnectionString("no_such_database"));
       },
       false, false, false, true},
      {"a password in the connection string",
       [](testing::PgServer&, TPgConnection&, const std::string& database) {
         TPgConnection(database + " password=secret");
       },
       false, false, false, false},
      {"a statement the server cannot read",
       [](testing::PgServer&, TPgConnection& db, const std::string&) { db.Exec("SELEKT 1"); },
       false, false, false, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection for each case keeps a changed lock_timeout or a failed transaction from
    // reaching the next one.
    TPgConnection db(database_);
    try {
      c.fail(*server_, db, database_);
      ADD_FAILURE() << "no failure";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.UniqueKeyViolation(), c.unique) << e.Message();
      EXPECT_EQ(e.Busy(), c.busy) << e.Message();
      EXPECT_EQ(e.Retry(), c.retry) << e.Message();
      EXPECT_EQ(e.Unreachable(), c.unreachable) << e.Message();
      // Checked in every case, but it matters for the refused connection string: the password must
      // not be repeated in the message.
      EXPECT_EQ(e.Message().find("secret"), std::string::npos) << e.Message();
    }
    // Only the serialization case leaves a transaction open here; for the others Rollback has to
    // accept that there is none.
    db.Rollback();
  }
}

TEST_F(PgSessionTest, ATransactionRolledBackForARetryRunsAgainUpToItsBound) {
  db_->Exec("INSERT INTO t (id, n) VALUES (1, 0)");
  TPgConnection other(database_);
  // Each run reads the row, another connection changes it after the read (in the runs that
  // Meddle says), then the run adds 1: SERIALIZABLE refuses the runs that were meddled with.
  auto body = [&](int& runs, int meddle) {
    // meddle is copied because the outer call has returned by the time this runs; runs is the
    // caller's variable, so the count survives from one run to the next.
    return [&, meddle] {
      ++runs;
      db_->Exec("SELECT n FROM t WHERE id = 1");
      // This change commits on its own connection, so it remains even when the run itself is
      // rolled back.
      if (runs <= meddle) other.Exec("UPDATE t SET n = n + 100 WHERE id = 1");
      db_->Exec("UPDATE t SET n = n + 1 WHERE id = 1");
      return runs;
    };
  };
  int runs = 0;
  // Runs 1 and 2 are refused and run 3 is left alone: 0 + 100 + 100 + 1 = 201. The value of the
  // successful run is returned.
  EXPECT_EQ(RunTransaction(*db_, TPgIsolation::Serializable, 3, body(runs, 2)), 3);
  EXPECT_EQ(db_->Exec("SELECT n FROM t WHERE id = 1").Integer(0, 0), 201);  // two meddlings, one run kept

  runs = 0;
  try {
    // The bound counts runs, not repeats: 2 allows two, and both are meddled with. The last
    // failure reaches the caller, and n goes from 201 to 401.
    RunTransaction(*db_, TPgIsolation::Serializable, 2, body(runs, 5));
    ADD_FAILURE() << "the retries were not bounded";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Retry()) << e.Message();
  }
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(db_->Exec("SELECT n FROM t WHERE id = 1").Integer(0, 0), 401);  // none of its own runs kept
}

TEST_F(PgSessionTest, OtherFailuresAndRefusalsAreNotRunAgainAndLeaveNothing) {
  int runs = 0;
  EXPECT_THROW(RunTransaction(*db_, TPgIsolation::ReadCommitted, 5,
                              [&] {
                                ++runs;
                                db_->Exec("INSERT INTO t (id) VALUES (7)");
                                // This breaks the primary key, which a repeat could not cure, so
                                // one run is made although five are allowed. The first insert is
                                // undone with it.
                                db_->Exec("INSERT INTO t (id) VALUES (7)");
                              }),
               EDatabaseError);
  EXPECT_EQ(runs, 1);
  // A body that ends its transaction itself (a refusal) is not committed.
  RunTransaction(*db_, TPgIsolation::ReadCommitted, 5, [&] {
    db_->Exec("INSERT INTO t (id) VALUES (8)");
    db_->Rollback();
  });
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM t").Integer(0, 0), 0);

  // A transaction a failed statement spoilt does not commit as though nothing had happened.
  db_->Begin(TPgIsolation::ReadCommitted);
  db_->Exec("INSERT INTO t (id) VALUES (9)");
  EXPECT_THROW(db_->Exec("SELEKT"), EDatabaseError);
  // PostgreSQL answers COMMIT in a failed transaction with a rollback and no error, so Commit has
  // to raise for the caller to learn that row 9 is lost. The connection works again afterwards.
  EXPECT_THROW(db_->Commit(), EDatabaseError);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM t").Integer(0, 0), 0);
}

}  // namespace
}  // namespace ostrel
