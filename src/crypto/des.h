#pragma once
// The Data Encryption Standard: key schedules and the sixteen rounds, in place on 8-byte blocks.
// A block or key is read as a 64-bit big-endian number (byte 0 holds bits 1 to 8, bit 1 the most
// significant). Key parity bits are ignored; weak keys are accepted as they are.
//
// A schedule is 128 bytes: sixteen subkeys of 8 bytes, in round order for encryption and in
// reverse order for decryption, so one round function serves both directions.
#include <cstdint>

namespace ostrel {

inline constexpr int kDesScheduleBytes = 128;

// Builds the schedule of the 8 key bytes at key into the 128 bytes at schedule.
void BuildDesSchedule(const std::uint8_t* key, bool decrypt, std::uint8_t* schedule);

// Writes into to the schedule of the other direction of the same key as from: the decryption
// subkeys are the encryption subkeys in reverse round order, so no second key schedule is run.
void ReverseDesSchedule(const std::uint8_t* from, std::uint8_t* to);

// Runs the 8 bytes at block through the sixteen rounds with the subkeys of schedule.
void DesCryptBlock(std::uint8_t* block, const std::uint8_t* schedule);

// Three DES passes on one 8-byte block (EDE form when the middle schedule decrypts) with the
// permutations between the passes left out, since they cancel.
void DesCryptBlock3Stage(std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second,
                         const std::uint8_t* third);

// Runs count consecutive 8-byte blocks through one schedule (electronic code book), several
// blocks at a time so that their table lookups overlap.
void DesCryptBlocks(std::uint8_t* data, long count, const std::uint8_t* schedule);

// The same for three passes on each block (see DesCryptBlock3Stage).
void DesCryptBlocks3Stage(std::uint8_t* data, long count, const std::uint8_t* first,
                          const std::uint8_t* second, const std::uint8_t* third);

// The wide 24-byte block of three DES blocks A, B, C: three passes with the schedules given,
// each pass on A, B and C side by side; between passes bytes 4-7 and 8-11 change places when
// exchange is set. With exchange clear this is three independent three-pass blocks.
void DesCryptWide24(std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second,
                    const std::uint8_t* third, bool exchange);

// The 16-byte block of two DES blocks A, B: three passes, bytes 4-7 and 8-11 exchanged
// between passes.
void DesCryptWide16(std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second,
                    const std::uint8_t* third);

}  // namespace ostrel
