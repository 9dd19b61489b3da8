/*
 * Fills a buffer with kernel random bytes, retrying when a signal interrupts the call.
 */
#include "core/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace ostrel {

void RandomBytes(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    ssize_t got = getrandom(out, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(std::string("Cannot read random numbers: ") + std::strerror(errno));
    }
    // A call may return fewer bytes than asked: 300 wanted and 256 got leaves 44 for another
    // round.
    out += got;
    count -= static_cast<std::size_t>(got);
  }
}

}  // namespace ostrel
