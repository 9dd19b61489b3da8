#include "platform/durable_commits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/db_error.h"

namespace ostrel {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Per log: its last commit's number, the highest number a finished sync of it covers, and a
// lower bound of its first commit not covered yet (0 while it is all on the disk).
struct TDurableCommits::Log {
  int fd = -1;
  bool directory_synced = false;
  int in_hand = 0;  // syncs of it under way, the lock let go
  std::uint64_t last = 0, synced = 0, first_unsynced = 0;
};

TDurableCommits::TDurableCommits() : thread_([this] { Run(); }) {}

TDurableCommits::~TDurableCommits() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  done_.notify_all();
  thread_.join();
  for (auto& [path, log] : logs_) {
    if (log.fd >= 0) ::close(log.fd);
  }
}

std::uint64_t TDurableCommits::Committed(const std::string& path) {
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = ++latest_;
    Log& log = logs_[path];
    if (log.first_unsynced == 0) log.first_unsynced = number;
    log.last = number;
    if (!idle_) return number;  // the syncing thread looks again when its while is up
  }
  work_.notify_one();
  return number;
}

std::uint64_t TDurableCommits::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::uint64_t TDurableCommits::Durable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return durable_;
}

long TDurableCommits::Syncs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syncs_;
}

bool TDurableCommits::WaitDurable(std::uint64_t number, std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  return SyncThrough(number, lock, error);
}

void TDurableCommits::UpdateDurable() {
  std::uint64_t durable = latest_;
  for (const auto& [path, log] : logs_) {
    if (log.first_unsynced != 0 && log.first_unsynced - 1 < durable) durable = log.first_unsynced - 1;
  }
  if (durable > durable_) durable_ = durable;
}

bool TDurableCommits::SyncLog(const std::string& path, Log& log, std::unique_lock<std::mutex>& lock,
                              std::string* error) {
  if (log.fd < 0) {
    log.fd = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (log.fd < 0) {
      if (error) *error = "Cannot open the log of " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  const int fd = log.fd;
  const bool directory = !log.directory_synced;
  const std::uint64_t covers = log.last;
  ++syncs_;
  ++log.in_hand;
  lock.unlock();
  bool ok = ::fdatasync(fd) == 0;
  int why = ok ? 0 : errno;
  // A log made since the folder was last synced is reached through the folder's entry.
  if (ok && directory) {
    const int dir = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0;
    why = ok ? 0 : errno;
    if (dir >= 0) ::close(dir);
  }
  lock.lock();
  --log.in_hand;
  if (!ok) {
    done_.notify_all();
    if (error) *error = "Writing the log of " + path + " to the disk failed: " + std::strerror(why);
    return false;
  }
  if (directory) log.directory_synced = true;
  if (covers > log.synced) log.synced = covers;
  if (log.last <= log.synced) {
    log.first_unsynced = 0;
  } else if (log.first_unsynced <= covers) {
    log.first_unsynced = covers + 1;
  }
  UpdateDurable();
  done_.notify_all();
  return true;
}

void TDurableCommits::SyncNow(const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = logs_.find(path);
  if (it == logs_.end() || it->second.first_unsynced == 0) return;
  std::string error;
  if (!SyncLog(path, it->second, lock, &error)) throw EDatabaseError(error);
}

bool TDurableCommits::SyncThrough(std::uint64_t number, std::unique_lock<std::mutex>& lock,
                                  std::string* error) {
  while (durable_ < number) {
    // A log with commits up to Number that nobody is syncing: synced here. Those another
    // thread has in hand are waited for.
    Log* next = nullptr;
    const std::string* path = nullptr;
    for (auto& [p, log] : logs_) {
      if (log.first_unsynced != 0 && log.first_unsynced <= number && log.in_hand == 0) {
        next = &log;
        path = &p;
        break;
      }
    }
    if (next == nullptr) {
      done_.wait(lock);
      continue;
    }
    const std::string name = *path;
    if (!SyncLog(name, *next, lock, error)) return false;
  }
  return true;
}

void TDurableCommits::SyncAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string error;
  if (!SyncThrough(latest_, lock, &error)) throw EDatabaseError(error);
}

void TDurableCommits::Closed(const std::string& path) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = logs_.find(path);
  if (it == logs_.end()) return;
  // The syncing thread may have it in hand: it is let go once no sync of it is under way.
  done_.wait(lock, [&] { return !it->second.in_hand; });
  if (it->second.first_unsynced != 0 && !SyncLog(path, it->second, lock, nullptr)) {
    // Not lasting: the closing connection's checkpoint syncs the log before it copies it back.
    it->second.first_unsynced = 0;
  }
  done_.wait(lock, [&] { return !it->second.in_hand; });
  if (it->second.fd >= 0) ::close(it->second.fd);
  logs_.erase(it);
  UpdateDurable();
  done_.notify_all();
}

void TDurableCommits::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_ = true;
    work_.wait(lock, [this] { return stop_ || latest_ > durable_; });
    idle_ = false;
    if (latest_ <= durable_) break;  // stopping, and everything is on the disk
    // The senders sync what their datagrams wait for; this thread takes what no datagram
    // waits for (an operator's edit, a pruning) after a short while, or everything at a stop.
    if (!stop_) work_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
    if (!SyncThrough(latest_, lock, nullptr)) {
      done_.wait_for(lock, std::chrono::milliseconds(100));
      if (stop_) break;
    }
  }
}
}  // namespace ostrel
