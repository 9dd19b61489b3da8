#pragma once
// Overwriting secrets in a way the optimiser may not drop.
#include <cstddef>
#include <cstring>

namespace ostrel {

inline void WipeBytes(void* data, std::size_t size, unsigned char value = 0) {
  if (size == 0) return;
  std::memset(data, value, size);
  // The empty asm may read the memory behind data, so every pass's stores must happen.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// AA, then 55, then 00: how passwords and their digests are overwritten.
inline void WipeBytesThreeTimes(void* data, std::size_t size) {
  WipeBytes(data, size, 0xAA);
  WipeBytes(data, size, 0x55);
  WipeBytes(data, size, 0x00);
}

}  // namespace ostrel
