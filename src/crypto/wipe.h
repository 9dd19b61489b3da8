#pragma once
// Overwriting secrets in a way the optimiser may not drop.
#include <cstddef>

namespace ostrel {

inline void WipeBytes(void* data, std::size_t size, unsigned char value = 0) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = value;
}

// AA, then 55, then 00: how passwords and their digests are overwritten.
inline void WipeBytesThreeTimes(void* data, std::size_t size) {
  WipeBytes(data, size, 0xAA);
  WipeBytes(data, size, 0x55);
  WipeBytes(data, size, 0x00);
}

}  // namespace ostrel
