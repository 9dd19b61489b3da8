/*
 * Copies SQLite files through BackupDatabaseFiles, then opens the copies as plain databases to see
 * what they hold. Open gives a raw connection with a busy timeout, and Count uses it to count the
 * rows of table t in a finished copy. One test copies two files twice while a thread keeps
 * inserting into both; the other pairs a good file with one that is no database and looks for
 * leftovers.
 */
#include "platform/online_backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/db_error.h"
#include "records/temp_folder.h"

namespace ostrel {
namespace {

using Folder = testing::TempFolder;

sqlite3* Open(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The writer thread and the backup work on the same files, so a statement that meets a lock
  // retries for up to 5 s before it gives up with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

long long Count(const std::string& path) {
  sqlite3* db = Open(path);
  sqlite3_stmt* q = nullptr;
  // Stays -1 when the query fails, which tells a copy without table t from one with no rows.
  long long n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
    n = sqlite3_column_int64(q, 0);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return n;
}

// A WAL-mode file with rows still in its log is copied whole, while a writer goes on; the
// copy stands alone (no log beside it), is the owner's only, and a second copy is later or
// equal, never earlier.
TEST(OnlineBackup, CopiesWalFilesWhileTheyAreWritten) {
  Folder folder;
  sqlite3* a = Open(folder.File("a.db"));
  sqlite3* b = Open(folder.File("b.db"));
  for (sqlite3* db : {a, b}) {
    // With automatic checkpoints off the inserted rows stay in the log, so a copy of the main file
    // alone would lack them.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x INTEGER)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(sqlite3_exec(a, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      sqlite3_exec(a, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr);
      sqlite3_exec(b, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr);
    }
  });
  BackupDatabaseFiles({{folder.File("a.db"), folder.File("a1.db")}, {folder.File("b.db"), folder.File("b1.db")}});
  BackupDatabaseFiles({{folder.File("a.db"), folder.File("a2.db")}, {folder.File("b.db"), folder.File("b2.db")}});
  stop = true;
  // Joined before the handles are closed, because the thread inserts through a and b until it sees
  // the flag.
  writer.join();
  sqlite3_close(a);
  sqlite3_close(b);

  EXPECT_GE(Count(folder.File("a1.db")), 100);
  // The second backup starts after the first has returned and rows are added but not deleted, so
  // its count can be equal or higher.
  EXPECT_GE(Count(folder.File("a2.db")), Count(folder.File("a1.db")));
  EXPECT_GE(Count(folder.File("b2.db")), Count(folder.File("b1.db")));
  for (const char* copy : {"a1.db", "b1.db", "a2.db", "b2.db"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.File(copy).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << copy;
    EXPECT_FALSE(std::filesystem::exists(folder.File(std::string(copy) + "-wal"))) << copy;
    EXPECT_FALSE(std::filesystem::exists(folder.File(std::string(copy) + ".new"))) << copy;
  }
}

// A file that is no database fails naming it, and no copy is left, of it or of the others.
TEST(OnlineBackup, AFileThatIsNoDatabaseFailsByNameAndLeavesNoCopy) {
  Folder folder;
  sqlite3* good = Open(folder.File("good.db"));
  ASSERT_EQ(sqlite3_exec(good, "CREATE TABLE t (x INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(good);
  { std::ofstream(folder.File("bad.DB")) << "Paradox table, not SQLite"; }
  try {
    BackupDatabaseFiles({{folder.File("good.db"), folder.File("good1.db")}, {folder.File("bad.DB"), folder.File("bad1.DB")}});
    FAIL() << "copied a file that is no database";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.DB"), std::string::npos) << e.what();
  }
  for (const char* copy : {"good1.db", "bad1.DB", "bad1.DB.new"}) {
    EXPECT_FALSE(std::filesystem::exists(folder.File(copy))) << copy;
  }
}

}  // namespace
}  // namespace ostrel
