#pragma once
// A file size limit for a test: while one lives, every file this process writes is bounded,
// as a full disk bounds it (root writes past any mode).
#include <signal.h>
#include <sys/resource.h>

namespace ostrel::testing {

// Every file this process writes bounded at Bytes while it lives: a full disk for the files
// past it (root writes past any mode); a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_signal_);
    ::getrlimit(RLIMIT_FSIZE, &held_);
    rlimit limit = held_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &held_);
    ::sigaction(SIGXFSZ, &saved_signal_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit held_{};
  struct sigaction saved_signal_ {};
};

}  // namespace ostrel::testing
