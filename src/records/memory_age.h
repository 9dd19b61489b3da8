#pragma once
// The clock by which the banks' memories (records/bank_memory_store.h) forget, the same for the
// SQLite files and PostgreSQL: rows older than the memory's days go, looked for at most once an
// hour while the last look left none behind.
//
// Threads: any.
#include <cstdint>

namespace ostrel {

inline constexpr std::int64_t kMemoryDropEvery = 3600;  // seconds between looks

// Unix seconds now: what the rows are stamped with.
std::int64_t MemoryWallSeconds();
// Seconds of the steady clock now: when the last look was.
std::int64_t MemorySteadySeconds();
// Whether a look for old rows is due: at once when the last (at LastDrop, steady seconds) left
// some behind, an hour after it otherwise.
bool MemoryDropDue(bool lastLeftSome, std::int64_t lastDrop);
// The oldest stamp a memory of MemoryDays days keeps.
std::int64_t MemoryKeptSince(int memoryDays);

}  // namespace ostrel
