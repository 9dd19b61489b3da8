#pragma once
// Random bytes from the kernel (getrandom, waiting at boot until its pool is ready): the one
// source of the system's keys, primes and start vectors.
//
// Threads: any thread may call it.
#include <cstddef>

namespace ostrel {

// Fills Count bytes at Buffer. Throws Exception when the kernel gives none.
void RandomBytes(void* buffer, std::size_t count);

}  // namespace ostrel
