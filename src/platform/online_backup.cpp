#include "platform/online_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/db_error.h"

namespace ostrel {
namespace {

// A connection closed at the end of its scope, whatever happens.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db); }
};

[[noreturn]] void Fail(const std::string& file, sqlite3* db, int code) {
  throw EDatabaseError("cannot back up " + file + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)), code);
}

// Opens From read-only and starts its read snapshot (a read transaction that has read).
void OpenSnapshot(const std::string& from, Connection& source) {
  int rc = sqlite3_open_v2(from.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) Fail(from, source.db, rc);
  sqlite3_busy_timeout(source.db, 5000);
  rc = sqlite3_exec(source.db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(from, source.db, rc);
}

// Copies the snapshot of Source into To through a file beside it.
void CopySnapshot(const std::string& from, sqlite3* source, const std::string& to) {
  const std::string temp = to + ".new";
  ::unlink(temp.c_str());
  {
    // Made with the owner's rights only before SQLite opens it: the tables hold balances.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw EDatabaseError("cannot write " + temp + ": " + std::strerror(errno));
    ::close(fd);
    Connection target;
    int rc = sqlite3_open_v2(temp.c_str(), &target.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) Fail(temp, target.db, rc);
    sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source, "main");
    if (!backup) Fail(temp, target.db, sqlite3_errcode(target.db));
    rc = sqlite3_backup_step(backup, -1);  // all pages at once, from the open snapshot
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
      ::unlink(temp.c_str());
      Fail(from, nullptr, rc);
    }
    if (finished != SQLITE_OK) {
      ::unlink(temp.c_str());
      Fail(temp, target.db, finished);
    }
    // The copy stands alone: its log folded into the file before it is renamed.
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

}  // namespace

void BackupDatabaseFiles(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::unique_ptr<Connection>> sources;
  for (const auto& [from, to] : files) {
    sources.push_back(std::make_unique<Connection>());
    OpenSnapshot(from, *sources.back());
  }
  for (std::size_t i = 0; i < files.size(); ++i) CopySnapshot(files[i].first, sources[i]->db, files[i].second);
}

}  // namespace ostrel
