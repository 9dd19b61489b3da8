#pragma once
// Writing a whole buffer to a file descriptor.
//
// Threads: any.
#include <cstddef>
#include <string_view>

namespace ostrel {

// Writes every byte of Bytes to Fd, going on after a signal and after a short write. 0 when
// all went, else the error (ENOSPC for a write that took nothing); Written, when given, gets
// how many bytes went either way.
int WriteAll(int fd, std::string_view bytes, std::size_t* written = nullptr);

}  // namespace ostrel
