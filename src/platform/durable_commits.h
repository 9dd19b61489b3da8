#pragma once
// Commits that reach the disk on a thread of their own, before anything that depends on them
// leaves the process: a group commit for the server's table files.
//
// A file that defers its syncs (TDbFile::DeferSyncsTo) commits without waiting for the disk;
// its log (the -wal file, where SQLite appends every commit) is made lasting here, on the
// syncing thread, with one fdatasync for every commit made to that file since the last one.
// Each commit takes the next number of a count over all files; Durable() is the highest number
// whose commit, and every commit before it in any file, is on the disk. The sender of the
// server's datagrams holds each one until every commit made before it was handed over is
// durable (Outbox), so no answer, and no message to another role, leaves before the change it
// tells of: what a peer was told survives a power failure, as with a sync at each commit. One
// whose commits the disk refuses to sync is not sent at all, and the failure is told.
//
// Between files, the disk may keep a later commit of one file without an earlier one of
// another until both are synced. Where one file's change must be lasting before another file
// is written (a debit before its payment record), the writer asks for that file's sync at once
// (SyncNow) on its own thread.
//
// A crash of the process loses nothing of a commit either way; only a power failure can undo
// what is not durable yet, and then only what nobody outside has been told.
//
// Threads: Committed, Latest, Durable, WaitDurable and SyncNow from any thread.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel {

class TDurableCommits {
 public:
  TDurableCommits();
  // Makes everything committed so far lasting, then ends the syncing thread.
  ~TDurableCommits();
  TDurableCommits(const TDurableCommits&) = delete;
  TDurableCommits& operator=(const TDurableCommits&) = delete;

  // A commit to the database file Path has been written to its log: its number.
  std::uint64_t Committed(const std::string& path);
  // The number of the last commit (0 before any).
  std::uint64_t Latest() const;
  // Every commit up to this number is on the disk.
  std::uint64_t Durable() const;
  // Until commit Number is durable, syncing what it takes on the caller's thread (or waiting
  // for another thread's sync of it): true. False, with Error, when the disk refused a sync;
  // the commits stay to be synced, and the next wait tries again.
  bool WaitDurable(std::uint64_t number, std::string* error = nullptr);
  // Path's log on the disk before this returns (its commits and those of the files synced
  // with it). Throws EDatabaseError when the disk refuses it.
  void SyncNow(const std::string& path);

  // Every commit made so far on the disk before this returns, synced on the caller's thread
  // (for a lone answer, which need not wait for the syncing thread to wake). EDatabaseError
  // when the disk refuses it.
  void SyncAll();

  // The file Path is being closed: its log is synced (when it can be) and let go. Its later
  // commits, if it is opened again, are synced through the log they are written to.
  void Closed(const std::string& path) noexcept;

  // The fdatasync calls made so far (for the benchmarks' figures).
  long Syncs() const;

 private:
  struct Log;
  void Run();
  // Path's log synced, the lock let go meanwhile; false (and Error) when it failed.
  bool SyncLog(const std::string& path, Log& log, std::unique_lock<std::mutex>& lock,
               std::string* error);
  void UpdateDurable();  // with the lock held
  // Syncs (or waits for another thread's syncs of) the logs until commit Number is durable;
  // false (and Error) when a sync failed.
  bool SyncThrough(std::uint64_t number, std::unique_lock<std::mutex>& lock, std::string* error);

  mutable std::mutex mutex_;
  std::condition_variable work_, done_;
  std::map<std::string, Log> logs_;  // by database path; nodes stay where they are
  std::uint64_t latest_ = 0, durable_ = 0;
  long syncs_ = 0;
  bool stop_ = false;
  bool idle_ = false;  // the syncing thread waits for a commit
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace ostrel
