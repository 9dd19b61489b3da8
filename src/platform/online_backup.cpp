#include "platform/online_backup.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/db_error.h"

namespace ostrel {
namespace {

// Closes a connection at the end of its scope, whatever happens.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

[[noreturn]] void Fail(const std::string& file, sqlite3* db, int code) {
  throw EDatabaseError("cannot back up " + file + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)), code);
}

}  // namespace

void BackupDatabaseFile(const std::string& from, const std::string& to) {
  const std::string temp = to + ".new";
  ::unlink(temp.c_str());
  {
    Connection source, target;
    int rc = sqlite3_open_v2(from.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) Fail(from, source.db, rc);
    sqlite3_busy_timeout(source.db, 5000);
    // Made with the owner's rights only before SQLite opens it: the tables hold balances.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw EDatabaseError("cannot write " + temp + ": " + std::strerror(errno));
    ::close(fd);
    rc = sqlite3_open_v2(temp.c_str(), &target.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) Fail(temp, target.db, rc);
    sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main");
    if (!backup) Fail(temp, target.db, sqlite3_errcode(target.db));
    // All pages in one step: the copy is of one moment of the source. A writer holding the
    // file makes the step busy; it is tried again for a while.
    int tries = 0;
    do {
      rc = sqlite3_backup_step(backup, -1);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK) && ++tries < 200);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
      ::unlink(temp.c_str());
      Fail(from, nullptr, rc);
    }
    if (finished != SQLITE_OK) {
      ::unlink(temp.c_str());
      Fail(temp, target.db, finished);
    }
    // The copy stands alone: fold its log into the file before it is renamed.
    sqlite3_exec(target.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  ::unlink((temp + "-wal").c_str());
  ::unlink((temp + "-shm").c_str());
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw EDatabaseError("cannot write " + to + ": " + std::strerror(err));
  }
}

}  // namespace ostrel
