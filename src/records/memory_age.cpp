/*
 * Stamps and cut-offs use the wall clock, while the wait between looks uses the steady clock,
 * which setting the system time does not move.
 */
#include "records/memory_age.h"

#include <chrono>

namespace ostrel {

std::int64_t MemoryWallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t MemorySteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool MemoryDropDue(bool lastLeftSome, std::int64_t lastDrop) {
  // With lastDrop 1000 the next look is due from 4600 on.
  return lastLeftSome || MemorySteadySeconds() - lastDrop >= kMemoryDropEvery;
}

std::int64_t MemoryKeptSince(int memoryDays) {
  constexpr std::int64_t kDay = 24 * 3600;
  return MemoryWallSeconds() - memoryDays * kDay;
}

}  // namespace ostrel
