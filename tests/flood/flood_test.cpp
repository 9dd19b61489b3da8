// A flood at the highest rate a local sender reaches, at the three role ports: the server's
// memory stays bounded during it, the panes report the kernel's drops at most once a second,
// and an enquiry sent after the burst is answered within five seconds of its end. Loopback
// only; the burst lasts OSTREL_FLOOD_SECONDS (5 by default, 15 for the full figure).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/load_traffic.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Alena", "Horká", "7555123333", "s3cret", "900-111/0100", 8000};

TEST(Flood, EnquiryAfterTheBurstIsAnsweredWithinFiveSecondsAndMemoryStaysBounded) {
  const double burst_seconds = SecondsFromEnvironment("OSTREL_FLOOD_SECONDS", 5);
  std::atomic<long> overload_lines{0}, lines{0};
  std::atomic<long> most_waiting{0};
  ServerSetup setup;
  setup.keep_line = [&](const std::string& line) {
    ++lines;
    const auto at = line.find("*** Přetížení: ");
    if (at == std::string::npos) return false;
    ++overload_lines;
    const auto most = line.rfind(": ");
    most_waiting = std::max(most_waiting.load(), std::atol(line.c_str() + most + 2));
    return true;
  };
  BankServer server(setup);
  server.Add(kCustomer);
  server.Start();
  const pid_t pid = server.Process().Pid();
  const ProcessMemory before = MemoryOf(pid);

  // The burst, from two senders (one is bound by a core's worth of system calls).
  const auto& p = server.Ports();
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(burst_seconds * 1000));
  const std::vector<std::string> packets = RealPackets();
  std::atomic<std::uint64_t> sent{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&, i, from = TestAddress(50 + i)] {
      FloodPlan plan;
      plan.from = from;
      plan.ports = {p.issuer, p.acquirer, p.gateway};
      plan.until = until;
      plan.seed = static_cast<std::uint64_t>(i + 1);
      sent += Flood(plan, packets);
    });
  }
  long peak_during = 0;
  while (std::chrono::steady_clock::now() < until) {
    peak_during = std::max(peak_during, MemoryOf(pid).resident_kib);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : senders) t.join();
  const auto burst_end = std::chrono::steady_clock::now();

  // The first enquiry after it: the peer's own bound is generous, the goal is five seconds.
  const auto answer = server.Peer({"balance", "--jmeno", kCustomer.jmeno, "--prijmeni", kCustomer.prijmeni, "--rc",
                                   kCustomer.rc, "--heslo", kCustomer.heslo},
                                  std::chrono::seconds(30));
  const double answered_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - burst_end).count();
  const ProcessMemory after = MemoryOf(pid);
  const double rate = static_cast<double>(sent.load()) / burst_seconds;
  std::printf("flood: %.1f s at %.0f datagrams/s (%llu sent), %ld pane lines seen, queued at most %ld, "
              "memory %ld KiB before, %ld KiB at most (peak %ld KiB), answered %.2f s after the burst\n",
              burst_seconds, rate, static_cast<unsigned long long>(sent.load()), lines.load(), most_waiting.load(),
              before.resident_kib, peak_during, after.peak_kib, answered_after);
  ::testing::Test::RecordProperty("datagrams_per_second", static_cast<int>(rate));
  ::testing::Test::RecordProperty("answered_after_ms", static_cast<int>(answered_after * 1000));

  ASSERT_EQ(answer.status, 0) << answer.out << answer.err;
  EXPECT_EQ(answer.out, "balance: 8000 Kč\n");
  EXPECT_LT(answered_after, kSanitized ? 20.0 : 5.0);
  EXPECT_LE(most_waiting.load(), 10000);
  if (!kSanitized) {
    EXPECT_LT(after.peak_kib - before.resident_kib, 96 * 1024) << "the flood's datagrams or lines were kept";
  }
  // The drops are told once a second at most in each pane (and were told: the sender outran it).
  EXPECT_GT(overload_lines.load(), 0);
  EXPECT_LE(overload_lines.load(), 3 * (static_cast<long>(burst_seconds) + 3));
}

}  // namespace
}  // namespace ostrel::e2e
