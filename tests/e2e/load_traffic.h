#pragma once
// Traffic and measures for the load tests (the flood and the soak): real packets of every
// kind the roles take, mutated as a hostile or broken network would (bytes flipped, cut,
// repeated, oversized), a sender that pushes datagrams to loopback as fast as it can or at a
// rate, bounded in count and time, and the server's memory as the kernel sees it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "e2e/test_network.h"

namespace ostrel::e2e {

// Real packets a wallet and a shop send the roles: public keys, session keys wrapped for the
// gateway, the Issuer and the Acquirer, sealed enquiries, an amount and a transfer request,
// under session keys of their own (the server holds none of them).
std::vector<std::string> RealPackets();

// One of Packets, changed by Random: a byte flipped, cut short, repeated, grown past the
// datagram limit, or a few random bytes; now and then left whole.
std::string Mutated(const std::vector<std::string>& packets, std::mt19937_64& random);

// Resident and peak resident memory of a process, in KiB (0 when it cannot be read).
struct ProcessMemory {
  long resident_kib = 0;
  long peak_kib = 0;
};
ProcessMemory MemoryOf(pid_t pid);

// Sends datagrams from a socket bound to From (a loopback address) to Ports on To in turn,
// batched with sendmmsg, until Until or Count datagrams; PerSecond 0 means as fast as the
// kernel takes them. Returns how many were sent.
struct FloodPlan {
  std::string from = TestAddress(1);
  std::string to = TestAddress(1);
  std::vector<int> ports;
  std::chrono::steady_clock::time_point until;
  std::uint64_t count = UINT64_MAX;
  double per_second = 0;
  std::uint64_t seed = 1;
};
std::uint64_t Flood(const FloodPlan& plan, const std::vector<std::string>& packets,
                    const std::atomic<bool>* stop = nullptr);

// Built with AddressSanitizer: freed memory is held in its quarantine and everything runs a
// few times slower, so the memory bounds do not apply and the time bounds are wider.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Seconds given by the environment variable Name, else Default (a longer run by hand).
double SecondsFromEnvironment(const char* name, double fallback);

}  // namespace ostrel::e2e
