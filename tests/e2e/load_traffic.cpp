#include "e2e/load_traffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "e2e/bank_server.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"
#include "transport/wrapped.h"

namespace ostrel::e2e {

std::vector<std::string> RealPackets() {
  const std::string session(MakeSessionKey(24).view());
  const std::string wallet_key = TestKeyPair(3).public_key;
  const std::string issuer = TestKeyPair(0).public_key, acquirer = TestKeyPair(1).public_key,
                    gateway = TestKeyPair(2).public_key;
  const std::string hash(40, '7');
  const std::string section = MakeSealedPacket(hash, 79, gateway, session).substr(2);
  return {
      MakePlainPacket(wallet_key, 99),                      // a customer's public key
      MakePlainPacket(wallet_key, 96),                      // a merchant's public key
      MakeWrappedPacket(session, gateway, 89),              // session keys
      MakeWrappedPacket(session, issuer, 89),
      MakeWrappedPacket(session, acquirer, 88),
      MakeSealedPacket(hash, 1, issuer, session),           // a balance enquiry
      MakeSealedPacket(hash, 13, issuer, session),          // a payment listing
      MakeSealedPacket("URL", 75, acquirer, session),       // the gateway's address
      MakeSealedPacket("250", 3, gateway, session),         // an amount
      FormatHexField(79, 2) + section + section,            // a transfer request
  };
}

// Packets must not be empty, since its size is a divisor here. One draw in six leaves the packet
// whole.
std::string Mutated(const std::vector<std::string>& packets, std::mt19937_64& random) {
  std::string p = packets[random() % packets.size()];
  switch (random() % 6) {
    case 0: {  // bytes flipped
      for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n && !p.empty(); ++i) {
        // The mask runs from 1 to 255; a zero would leave the byte as it was.
        p[random() % p.size()] ^= static_cast<char>(1 + random() % 255);
      }
      break;
    }
    case 1:  // cut short
      // Both ends are possible: an empty datagram and the uncut packet.
      p.resize(random() % (p.size() + 1));
      break;
    case 2:  // repeated
      // Growth stops at the next multiple of 2048: 300 bytes become 600, but 2000 become 2048.
      p += p.substr(0, std::min<std::size_t>(p.size(), 2048 - p.size() % 2048));
      break;
    case 3:  // past the datagram limit
      // Gives 2049 to 4048 bytes, the original content first and the letter A as filling.
      p.resize(2049 + random() % 2000, 'A');
      break;
    case 4: {  // noise
      p.assign(1 + random() % 64, '\0');
      for (char& c : p) c = static_cast<char>(random());
      break;
    }
    default:  // whole
      break;
  }
  return p;
}

ProcessMemory MemoryOf(pid_t pid) {
  ProcessMemory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The name must open the line. Its six characters are skipped, and atol passes over the blanks
    // and stops before the unit. If the file cannot be opened the loop does not run and both
    // figures stay 0.
    if (line.rfind("VmRSS:", 0) == 0) m.resident_kib = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.peak_kib = std::atol(line.c_str() + 6);
  }
  return m;
}

std::uint64_t Flood(const FloodPlan& plan, const std::vector<std::string>& packets,
                    const std::atomic<bool>* stop) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, plan.from.c_str(), &from.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    throw std::runtime_error("bind " + plan.from);
  }
  std::vector<sockaddr_in> to(plan.ports.size());
  for (std::size_t i = 0; i < to.size(); ++i) {
    to[i].sin_family = AF_INET;
    to[i].sin_port = htons(static_cast<std::uint16_t>(plan.ports[i]));
    ::inet_pton(AF_INET, plan.to.c_str(), &to[i].sin_addr);
  }
  std::mt19937_64 random(plan.seed);
  // A pool of mutations made beforehand, so the sender's rate is the kernel's, not ours.
  std::vector<std::string> pool;
  for (int i = 0; i < 4096; ++i) pool.push_back(Mutated(packets, random));

  constexpr int kBatch = 64;
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0, next = 0;
  while (sent < plan.count && std::chrono::steady_clock::now() < plan.until && !(stop && stop->load())) {
    int batch = static_cast<int>(std::min<std::uint64_t>(kBatch, plan.count - sent));
    if (plan.per_second > 0) {
      const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
                         plan.per_second;
      if (static_cast<double>(sent) >= due) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      batch = std::min<int>(batch, static_cast<int>(due - static_cast<double>(sent)) + 1);
    }
    for (int i = 0; i < batch; ++i) {
      std::string& p = pool[(next + static_cast<std::uint64_t>(i)) % pool.size()];
      parts[i] = {p.data(), p.size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &to[(next + static_cast<std::uint64_t>(i)) % to.size()];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::sendmmsg(fd, messages, static_cast<unsigned>(batch), 0);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      next += static_cast<std::uint64_t>(n);
    }
  }
  ::close(fd);
  return sent;
}

double SecondsFromEnvironment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Text without a leading number, zero and negative values give the fallback; what follows the
  // number is ignored, so "30s" gives 30.
  return end != text && value > 0 ? value : fallback;
}

}  // namespace ostrel::e2e
