#include "platform/db_file.h"

#include "platform/durable_commits.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/db_error.h"

namespace ostrel {

bool IsForeignDatabaseFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char header[16] = {};
  in.read(header, sizeof header);
  std::streamsize got = in.gcount();
  if (got == 0) return false;
  return got < 16 || std::memcmp(header, "SQLite format 3", 16) != 0;
}

std::optional<bool> DbFileHasTable(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  std::optional<bool> has;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) has = rc == SQLITE_ROW;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return has;
}

namespace {

// The file's folder is on a read-only file system, or cannot be written and holds no
// shared-memory file (no connection is open): nothing writes the file while it is read. Not
// when a write-ahead log with content is beside it (a crash): read as immutable, its
// transactions would be left out of what is shown.
bool NothingWrites(const std::string& path) {
  struct stat wal {};
  if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  return ::access(folder.c_str(), W_OK) != 0 && ::access((path + "-shm").c_str(), F_OK) != 0;
}

// Path as an SQLite URI: the characters that a URI gives a meaning escaped.
std::string FileUri(const std::string& path, bool immutable) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + (immutable ? "?immutable=1" : "");
}

}  // namespace

TDbFile::TDbFile(std::string path, bool read_only) : path_(std::move(path)), read_only_(read_only) {
  if (IsForeignDatabaseFile(path_)) {
    throw EDatabaseError("The table file " + path_ +
                         " is not an SQLite database; it was left as it is. Move it away or "
                         "convert it, then start again.");
  }
  if (read_only_) {
    OpenForReading();
    return;
  }
  // The tables hold names, birth numbers and HASH codes (a HASH code alone lets a wallet pay):
  // a new file is made for the owner only, and SQLite gives its WAL, shared-memory and journal
  // files the mode of the database file.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw EDatabaseError("Cannot create the table file " + path_ + ": " + std::strerror(errno));
  }
  Connect(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  try {
    // journal_mode answers with a row; a file SQLite cannot read fails here.
    TDbQuery wal(*this, "PRAGMA journal_mode=WAL");
    wal.Step();
    Exec("PRAGMA synchronous=FULL");
    // Room for the indexes of a large table (up to 64 MiB, taken only as pages are read): with
    // the default 2 MiB a lookup among a million customers reads most of its pages again.
    Exec("PRAGMA cache_size=-65536");
    // In place of SQLite's own checkpoint in the committing connection (this hook replaces it).
    sqlite3_wal_hook(db_, &TDbFile::OnLogWritten, this);
  } catch (...) {
    Close();
    throw;
  }
}

// The file's checkpoint thread: a connection of its own that copies the log's pages back into
// the database file whenever it is woken, without blocking the writer (a passive checkpoint
// takes no write lock; what it cannot copy yet it copies the next time).
class TDbFile::Checkpointer {
 public:
  explicit Checkpointer(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~Checkpointer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    sqlite3* db = nullptr;
    bool opened = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || due_; });
      if (stop_) break;
      due_ = false;
      lock.unlock();
      if (db == nullptr && sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                           nullptr) != SQLITE_OK) {
        sqlite3_close(db);  // tried again at the next wake-up; the log only grows meanwhile
        db = nullptr;
      }
      if (db != nullptr && !opened) {
        // A connection learns the file is in WAL mode (and opens its log) at its first read;
        // until then a checkpoint does nothing.
        sqlite3_busy_timeout(db, 1000);
        opened = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      if (db != nullptr && opened) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      }
      lock.lock();
    }
    lock.unlock();
    sqlite3_close_v2(db);
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false, stop_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

int TDbFile::OnLogWritten(void* file, sqlite3*, const char*, int pages) {
  TDbFile& f = *static_cast<TDbFile*>(file);
  // Called after each commit: a deferred one is handed to the syncing thread.
  if (f.commits_ != nullptr && !f.relaxed_) f.commits_->Committed(f.path_);
  // SQLite's own threshold for its automatic checkpoint.
  if (pages >= 1000) f.CheckpointSoon();
  return SQLITE_OK;
}

void TDbFile::CheckpointSoon() {
  if (read_only_ || db_ == nullptr) return;
  try {
    if (!checkpointer_) checkpointer_ = std::make_unique<Checkpointer>(path_);
    checkpointer_->Wake();
  } catch (const std::exception&) {
    // No thread to be had: the log is copied back when the connection closes.
  }
}

void TDbFile::OpenForReading() {
  if (::access(path_.c_str(), F_OK) != 0) {
    throw EDatabaseError("Cannot open the table file " + path_ + ": " + std::strerror(errno));
  }
  Connect(FileUri(path_, NothingWrites(path_)), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

void TDbFile::Connect(const std::string& name, int flags) {
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw EDatabaseError("Cannot open the table file " + path_ + ": " + message, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
}

TDbFile::~TDbFile() { Close(); }

void TDbFile::Close() {
  // The log goes with the last connection: what it holds is made lasting and its handle let go
  // first, so a file of the same name opened later is synced through its own log.
  if (commits_ != nullptr) {
    commits_->Closed(path_);
    commits_ = nullptr;
  }
  // The checkpoint thread's connection goes first, so that this one, closing last, copies the
  // log back and removes it as SQLite does.
  checkpointer_.reset();
  // Statements first: a connection closed with statements left open stays allocated, file open.
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TDbFile::Fail(int rc, std::string_view what) const {
  std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  if ((rc & 0xFF) == SQLITE_NOTADB) {
    throw EDatabaseError("The table file " + path_ + " is not an SQLite database; it was left as it is.");
  }
  throw EDatabaseError(std::string(what) + " failed on " + path_ + ": " + message, rc);
}

void TDbFile::Exec(std::string_view sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    if ((rc & 0xFF) == SQLITE_NOTADB) Fail(rc, "");
    throw EDatabaseError("A table operation failed on " + path_ + ": " + message, rc);
  }
}

// Prepared once and kept, as every statement of a debit is.
void TDbFile::Begin() {
  if (relaxed_) SetFullSync(true);  // a transaction never commits without waiting for the disk
  Run("BEGIN IMMEDIATE");
}
void TDbFile::Commit() { Run("COMMIT"); }
void TDbFile::SetFullSync(bool on) {
  if (commits_ != nullptr) {
    // A relaxed commit is not waited for; a later one of the file makes it lasting with it.
    relaxed_ = !on;
    return;
  }
  relaxed_ = true;  // until FULL is known to be set again
  Exec(on ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");  // takes effect as it is prepared
  relaxed_ = !on;
}

void TDbFile::DeferSyncsTo(TDurableCommits* commits) {
  if (read_only_ || commits == commits_) return;
  if (commits == nullptr) {
    commits_->Closed(path_);  // what it holds made lasting (when the disk takes it), and let go
    commits_ = nullptr;
    SetFullSync(true);
    return;
  }
  // NORMAL in WAL mode: a commit writes the log without a sync; the log is still synced
  // before a checkpoint copies it back, so the file stays whole whatever happens.
  relaxed_ = true;
  Exec("PRAGMA synchronous=NORMAL");
  relaxed_ = false;
  commits_ = commits;
}

std::uint64_t TDbFile::CommitMark() const { return commits_ != nullptr ? commits_->Latest() : 0; }
bool TDbFile::IsDurable(std::uint64_t mark) const { return commits_ == nullptr || commits_->Durable() >= mark; }

void TDbFile::SyncNow() {
  if (commits_ != nullptr) commits_->SyncNow(path_);
}

void TDbFile::BeginRead() { Run("BEGIN"); }
void TDbFile::Rollback() {
  if (InTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}
bool TDbFile::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
std::int64_t TDbFile::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int TDbFile::Changes() const { return sqlite3_changes(db_); }
std::int64_t TDbFile::TotalChanges() const { return sqlite3_total_changes64(db_); }

sqlite3_stmt* TDbFile::Take(std::string_view sql, CachedStatement*& cached) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.busy) {
    cached = &it->second;
    cached->busy = true;
    return cached->stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              it == cache_.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "Preparing a statement");
  if (it != cache_.end()) {
    cached = nullptr;  // the cached one is in use: this one is finalized when done
    return stmt;
  }
  cached = &cache_.try_emplace(std::string(sql)).first->second;  // elements stay where they are
  cached->stmt = stmt;
  cached->busy = true;
  return stmt;
}

void TDbFile::Give(sqlite3_stmt* stmt, CachedStatement* cached) {
  if (!cached) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cached->busy = false;
}

void TDbFile::Run(std::string_view sql) {
  TDbQuery q(*this, sql);
  q.Run();
}

TDbReadTransaction::TDbReadTransaction(TDbFile& file) : file_(file), own_(!file.InTransaction()) {
  if (own_) file_.BeginRead();
}

TDbReadTransaction::~TDbReadTransaction() {
  if (!own_) return;
  try {
    if (file_.InTransaction()) file_.Commit();
  } catch (const Exception&) {
    file_.Rollback();
  }
}

TDbQuery::TDbQuery(TDbFile& file, std::string_view sql) : file_(file), stmt_(file.Take(sql, cached_)) {}

TDbQuery::~TDbQuery() { file_.Give(stmt_, cached_); }

TDbQuery& TDbQuery::Bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) file_.Fail(rc, "Binding a value");
  return *this;
}

TDbQuery& TDbQuery::Bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) file_.Fail(rc, "Binding a value");
  return *this;
}

TDbQuery& TDbQuery::BindBlob(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) file_.Fail(rc, "Binding a value");
  return *this;
}

TDbQuery& TDbQuery::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) file_.Fail(rc, "Binding a value");
  return *this;
}

bool TDbQuery::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  int code = sqlite3_extended_errcode(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  file_.Fail(code, "A table operation");
}

void TDbQuery::Run() {
  while (Step()) {
  }
  Reset();
}

void TDbQuery::Reset() { sqlite3_reset(stmt_); }

bool TDbQuery::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int TDbQuery::Type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string TDbQuery::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column));
}

std::string_view TDbQuery::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t TDbQuery::Integer(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace ostrel
