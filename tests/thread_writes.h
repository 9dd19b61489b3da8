#pragma once
// How many write system calls the calling thread has made (write, writev, pwrite and their
// kin, to files and pipes; a datagram's send is none of them), as the kernel counts them for
// the thread (/proc/thread-self/io, syscw): what a test of "one write for these lines" counts,
// without a tracer and without a hook in the code under test.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace ostrel::testing {

// Nothing when the kernel keeps no such count (built without task I/O accounting), and in the
// sanitizer builds (every one defines OSTREL_THREAD_CHECKS), whose runtime makes writes of its
// own to a pipe while it checks memory.
inline std::optional<std::uint64_t> ThreadWrites() {
#ifdef OSTREL_THREAD_CHECKS
  return std::nullopt;
#else
  std::ifstream io("/proc/thread-self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return std::nullopt;
#endif
}

}  // namespace ostrel::testing
