/*
 * Repeats write until all bytes are out, returning 0 or an errno value; written gets the count
 * even on failure.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace ostrel {

int WriteAll(int fd, std::string_view bytes, std::size_t* written) {
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, so ENOSPC stands in.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return error;
}

}  // namespace ostrel
