#pragma once
// One SQLite database file and its connection. Every value reaches a statement as a bound
// parameter; the statement texts are the program's own. The file runs in WAL mode with full
// synchronous commits, so a committed transaction survives a crash of the process or the host.
// The log's pages are copied back into the database file (the checkpoint) on a thread of the
// file's own with a connection of its own, once the log holds 1000 pages: no commit waits for
// that copy, which the committing connection would otherwise make (a pause of tens of
// milliseconds for the thread that commits).
//
// Threads: one thread at a time per TDbFile (the engine thread in the server); the
// checkpoints run on the file's own thread, started at the first one.
//
// The engine's own header stays in this layer's sources: the connection and its statements
// are only named here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel {

class TDbFile;
class TDurableCommits;

// A prepared statement kept by its file for reuse; busy while a query holds it.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool busy = false;
};

// A prepared statement taken from the file's cache; reset and unbound when it goes out of scope.
class TDbQuery {
 public:
  TDbQuery(TDbFile& file, std::string_view sql);
  TDbQuery(const TDbQuery&) = delete;
  TDbQuery& operator=(const TDbQuery&) = delete;
  ~TDbQuery();

  // Parameters count from 1, as in the statement text (?1, ?2, ...).
  TDbQuery& Bind(int index, std::string_view text);
  TDbQuery& Bind(int index, std::int64_t value);
  // Bytes as a BLOB value (Bind gives a text): a BLOB never equals a text of the same bytes.
  TDbQuery& BindBlob(int index, std::string_view bytes);
  TDbQuery& BindNull(int index);

  // Runs to the next row: true when there is one, false when the statement is done.
  bool Step();
  // Runs a statement that returns no rows, then resets it so it can be bound and run again.
  void Run();
  // Back to the start; the bound values stay.
  void Reset();

  bool IsNull(int column) const;
  std::string Text(int column) const;
  // The column's text, valid until the next Step, Reset or column call on this query.
  std::string_view TextView(int column) const;
  std::int64_t Integer(int column) const;
  int Type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...

 private:
  TDbFile& file_;
  sqlite3_stmt* stmt_;
  CachedStatement* cached_;  // null when not from the cache (the cached one was in use)
};

class TDbFile {
 public:
  // Opens Path, creating an empty database when the file does not exist. A file that exists
  // and is not an SQLite database is refused (EDatabaseError naming it) and left untouched.
  // ReadOnly opens an existing file for reading alone and writes nothing beside it either, so
  // a listing works on a read-only file system; a file that nothing can write meanwhile (its
  // file system read-only, or no connection open and its folder not writable) is read as
  // immutable, since SQLite could not make the shared-memory file it would want.
  explicit TDbFile(std::string path, bool read_only = false);
  TDbFile(const TDbFile&) = delete;
  TDbFile& operator=(const TDbFile&) = delete;
  ~TDbFile();

  const std::string& Path() const { return path_; }
  bool ReadOnly() const { return read_only_; }

  // Runs statements without values (schema, pragmas).
  void Exec(std::string_view sql);

  // BEGIN IMMEDIATE: the write lock is taken at once, so a commit never fails for a reader.
  void Begin();
  void Commit();
  void Rollback();  // safe to call when no transaction is open
  // BEGIN (deferred): no lock until the first statement reads.
  void BeginRead();
  bool InTransaction() const;

  // Full synchronous commits (the default) or, for a change that may be lost in a power
  // failure without harm, commits that wait for no disk; a later full commit still makes them
  // lasting, and a crash of the process alone loses nothing either way.
  void SetFullSync(bool on);

  // From now on the file's commits wait for no disk: Commits makes them lasting on its own
  // thread, and holds what depends on them until they are (platform/durable_commits.h). Every
  // commit is then as lasting as a full one once Commits says it is durable, and one made
  // after SetFullSync(false) is not waited for. Null returns to full commits.
  void DeferSyncsTo(TDurableCommits* commits);
  bool DefersSyncs() const { return commits_ != nullptr; }
  // A mark of what has been committed so far, and whether all of it is on the disk now (always,
  // with full commits).
  std::uint64_t CommitMark() const;
  bool IsDurable(std::uint64_t mark) const;
  // What this file has committed is on the disk when this returns: for a change of another
  // file that must not outlast this one's in a power failure. Nothing to do with full commits.
  void SyncNow();

  std::int64_t LastInsertRowId() const;
  int Changes() const;
  // Every row this connection has changed since it opened: a cheap test of whether anything
  // was written between two looks.
  std::int64_t TotalChanges() const;

  // Asks for the log's pages to be copied back now, on the file's own thread (after a large
  // deletion, say); the call does not wait for it.
  void CheckpointSoon();

  // Throws EDatabaseError for an SQLite result code that is not OK, with the file named.
  [[noreturn]] void Fail(int rc, std::string_view what) const;

 private:
  friend class TDbQuery;
  // Looked up by the statement text itself, without making a string of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  void Close();
  void OpenForReading();
  // Opens the connection to Name (a path or a file URI) with Flags, or throws naming the file.
  void Connect(const std::string& name, int flags);
  void Run(std::string_view sql);  // a cached statement without values, run to its end
  sqlite3_stmt* Take(std::string_view sql, CachedStatement*& cached);
  void Give(sqlite3_stmt* stmt, CachedStatement* cached);

  class Checkpointer;
  static int OnLogWritten(void* file, sqlite3* db, const char* name, int pages);

  std::string path_;
  bool read_only_ = false;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Checkpointer> checkpointer_;  // made at the first checkpoint
  bool relaxed_ = false;  // synchronous is not (known to be) FULL
  TDurableCommits* commits_ = nullptr;  // the commits are deferred to it
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> cache_;
};

// A transaction that rolls back unless committed.
class TDbTransaction {
 public:
  explicit TDbTransaction(TDbFile& file) : file_(file) { file_.Begin(); }
  TDbTransaction(const TDbTransaction&) = delete;
  TDbTransaction& operator=(const TDbTransaction&) = delete;
  ~TDbTransaction() {
    if (!done_) file_.Rollback();
  }
  void Commit() {
    file_.Commit();
    done_ = true;
  }

 private:
  TDbFile& file_;
  bool done_ = false;
};

// A read transaction over several statements, so they see one state of the file and take its
// locks once rather than each on its own. Inside a transaction already open it does nothing.
// Nothing may be written while it is open: it ends as a read.
class TDbReadTransaction {
 public:
  explicit TDbReadTransaction(TDbFile& file);
  TDbReadTransaction(const TDbReadTransaction&) = delete;
  TDbReadTransaction& operator=(const TDbReadTransaction&) = delete;
  ~TDbReadTransaction();

 private:
  TDbFile& file_;
  bool own_;
};

// True when the file at Path exists and does not begin with the SQLite header (an empty file
// counts as a fresh database).
bool IsForeignDatabaseFile(const std::string& path);

// Whether the SQLite file at Path holds a table named Table, looked at without writing
// anything; none when the file cannot be read as a database (its own open says why).
std::optional<bool> DbFileHasTable(const std::string& path, const std::string& table);

}  // namespace ostrel
