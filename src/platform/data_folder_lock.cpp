/*
 * Guards a folder with a POSIX record lock over one whole lock file. Take opens the file, tries
 * for the lock without waiting and returns an object that owns the descriptor. A move hands that
 * descriptor on and leaves -1 behind, so a single object closes it, through Release or the
 * destructor.
 */
#include "platform/data_folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel {
namespace {

flock WholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so the process id written later
  // is covered too.
  lock.l_len = 0;
  return lock;
}

}  // namespace

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() { Release(); }

void DataFolderLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing lets the lock go
    fd_ = -1;
  }
}

DataFolderLock DataFolderLock::Take(const std::string& folder) {
  const std::string path = folder + "/" + kDataFolderLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw EDataFolderLocked("cannot make the lock file " + path + ": " + std::strerror(errno), 0);
  }
  // A record lock (not flock) so that the kernel can name the holder.
  flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    // Saved now because the fcntl and close below can overwrite errno.
    const int error = errno;
    pid_t holder = 0;
    flock asked = WholeFile(F_WRLCK);
    // The holder may have let go since the failed attempt; F_UNLCK then comes back and holder
    // stays 0.
    if (::fcntl(fd, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK) holder = asked.l_pid;
    ::close(fd);
    if (error != EACCES && error != EAGAIN) {
      throw EDataFolderLocked("cannot lock " + path + ": " + std::strerror(error), 0);
    }
    throw EDataFolderLocked("the data folder " + folder + " is in use by another server" +
                                (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                                "; one server per data folder",
                            holder);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, or a shorter id would leave the tail of a longer one: 99 over 12345 would leave
  // 45 on a second line.
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);  // for the operator only
    (void)ignored;
  }
  DataFolderLock held;
  held.fd_ = fd;
  return held;
}

}  // namespace ostrel
