#pragma once
// A real PostgreSQL server for a test program: Debian's initdb and pg_ctl
// (/usr/lib/postgresql/<newest>/bin, or OSTREL_PG_BINDIR) make a cluster in a fresh temporary
// folder and start it listening on a Unix socket in that folder alone (listen_addresses = ''),
// with fsync on. Logins over that socket are trusted: the folder is its owner's only.
//
// initdb refuses to run as root, and the tests run as root in CI: then the cluster is made and
// run as the user `postgres`, which Debian's postgresql package (the one that brings initdb)
// creates for its own servers, and the folder is handed to it. No user is made for the tests
// and none is borrowed that should own no files (nobody).
//
// One server per test program, started when a test first asks for it (CTest runs each case in a
// program of its own, and those of SQLite alone start nothing), stopped (pg_ctl stop -m fast) and
// its folder removed when the program's tests are done, failed ones too. Should the program die
// instead, a watcher process started with the server stops it and removes the folder.
// Each test takes a database of its own (NewDatabase), so tests do not see each other's rows.
//
// Without PostgreSQL installed, PgServer::Get gives none and says why: the test skips
// (OSTREL_PG_SERVER_OR_SKIP). A server that is installed but does not start fails the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ostrel::testing {

class PgServer {
 public:
  // The program's server, started on first use. None when PostgreSQL is not installed (Why says
  // so) or when it did not start (Why holds the failure and *Failed is set).
  static PgServer* Get(std::string& why, bool& failed);

  // Makes a new empty database; its libpq connection string.
  std::string NewDatabase();
  // The connection string of a database of this server.
  std::string ConnectionString(const std::string& database) const;
  const std::string& Folder() const { return folder_; }

  // Stops the server (pg_ctl stop -m fast: the connections end) and starts it again, for the
  // tests of what a server that is gone does to its clients. Each returns once pg_ctl has
  // waited for it; false (with the logs' tail in Why) when it did not.
  bool Stop(std::string& why);
  bool Start(std::string& why);

  ~PgServer();  // stops the server and removes its folder

 private:
  friend struct PgServerStarter;
  PgServer() = default;
  void StartWatcher();
  std::string bindir_, folder_;
  std::string run_as_;  // "" or the user the server runs as (the program being root)
  int watcher_ = -1;    // the write end of the watcher's pipe
  int databases_ = 0;
  bool running_ = false;
};

// A fresh database of the program's server (started on first use): its connection string, or
// "" with Why. For helpers that do not see GoogleTest (the end-to-end fixture).
std::string NewDatabaseOrWhy(std::string& why);

// Stops the program's server, if one was started (the test environment does it at the end).
void StopPgServer();

}  // namespace ostrel::testing

// In a test or fixture's SetUp: the server into Var, or the test skipped (PostgreSQL is not
// installed) or failed (it is, but the server did not start).
#define OSTREL_PG_SERVER_OR_SKIP(var)                            \
  ::ostrel::testing::PgServer* var = nullptr;                    \
  do {                                                           \
    std::string pg_why_;                                         \
    bool pg_failed_ = false;                                     \
    var = ::ostrel::testing::PgServer::Get(pg_why_, pg_failed_); \
    if (var == nullptr && pg_failed_) GTEST_FAIL() << pg_why_;   \
    if (var == nullptr) GTEST_SKIP() << pg_why_;                 \
  } while (false)
