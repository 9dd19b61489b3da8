#pragma once
// One server per data folder: an exclusive lock on ostrel.lock in the folder, held for as long
// as the server runs and let go by the kernel when the process ends, however it ends. Two
// servers on one folder would hand out the same payment record ids and lose money; the
// account commands do not take it (they work beside a running server under SQLite's own
// locking).
//
// Threads: taken and let go on the main thread.
#include <sys/types.h>

#include <string>

#include "core/errors.h"

namespace ostrel {

// The folder is locked by another process (Holder, 0 when it could not be told), or the lock
// file cannot be made.
class EDataFolderLocked : public Exception {
 public:
  EDataFolderLocked(const std::string& message, pid_t holder) : Exception(message), holder_(holder) {}
  pid_t Holder() const { return holder_; }

 private:
  pid_t holder_;
};

inline const char kDataFolderLockName[] = "ostrel.lock";

class DataFolderLock {
 public:
  DataFolderLock() = default;  // holds nothing
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  // Takes the lock of Folder without waiting; throws EDataFolderLocked naming the process that
  // holds it. The file (mode 0600) then holds this process's id, for the operator.
  static DataFolderLock Take(const std::string& folder);

  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace ostrel
