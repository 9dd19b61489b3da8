// The soak: for OSTREL_SOAK_SECONDS (30 by default) several peers at once hold valid
// conversations with the server (balances, payment listings, purchases) while others send it
// real packets mutated (bytes flipped, cut, repeated, oversized) at the three ports. Then
// every conversation that was answered was answered rightly, no account moved but by the
// purchases the bank recorded, the memory is within a few MiB of where it stood once the
// panes were full, a fresh enquiry is answered, and no account's HASH code was ever shown
// whole on the console. Loopback only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/load_traffic.h"

namespace ostrel::e2e {
namespace {

const Customer kAsking[] = {{"Eva", "Tichá", "8051011111", "e1", "700-001/0100", 1111},
                            {"Ota", "Dlouhý", "7705052222", "o2", "700-002/0100", 2222}};
const Customer kBuyer{"Pavel", "Nákupčí", "6603033333", "p3", "700-003/0100", 1000000};
const Merchant kShop{"Obchod u Lípy", "11223344", "CZ11223344", "700-004/0300", 0};

// Counts of what the server wrote, per kind of line, without keeping the lines.
struct Seen {
  std::atomic<long> lines{0}, arrivals{0};
  std::atomic<long> per_role[3] = {0, 0, 0};
  std::atomic<long> whole_hashes{0}, shown_hashes{0};  // the accounts' HASH codes
};

struct Tally {
  std::mutex mutex;
  std::map<std::string, long> outcomes;  // "balance 0", "purchase 2", ...
  std::vector<long long> done_amounts;
  std::vector<std::string> wrong;
  void Note(const std::string& what, int status) {
    std::lock_guard lock(mutex);
    ++outcomes[what + " " + std::to_string(status)];
  }
  void Wrong(const std::string& text) {
    std::lock_guard lock(mutex);
    wrong.push_back(text);
  }
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> CustomerArgs(const Customer& c, const std::string& address) {
  std::vector<std::string> args = BankServer::PeerArgs(c);
  args.insert(args.end(), {"--wallet-address", address, "--shop-address", address, "--timeout", "3"});
  return args;
}

bool Refusal(const CommandResult& r) { return r.status == 1 && r.out.rfind("refused: ", 0) == 0; }
// Status 1 is also a conversation that failed: no answer in time (the peer's notices went to a
// later customer's key) or an answer the peer could not open (a mutated packet in its place).
bool NoAnswer(const CommandResult& r) {
  return r.status == 1 && (r.out.rfind("no answer in time", 0) == 0 || r.err.rfind("ostrel-peer: ", 0) == 0);
}

TEST(Soak, ValidConversationsAmidMutatedPacketsStayRightAndMemoryStaysFlat) {
  const double soak_seconds = SecondsFromEnvironment("OSTREL_SOAK_SECONDS", 30);
  Seen seen;
  std::vector<std::string> hashes = {kAsking[0].Hash(), kAsking[1].Hash(), kBuyer.Hash(), kShop.Hash()};
  ServerSetup setup;
  setup.keep_line = [&](const std::string& line) {
    ++seen.lines;
    for (const std::string& hash : hashes) {
      if (line.find(hash) != std::string::npos) ++seen.whole_hashes;
      if (line.find(ShownHash(hash)) != std::string::npos) ++seen.shown_hashes;
    }
    const char* prefixes[] = {"[Issuer]", "[Acquirer]", "[Gateway]"};
    for (int i = 0; i < 3; ++i) {
      if (line.rfind(prefixes[i], 0) == 0) ++seen.per_role[i];
    }
    if (line.find(" Přijata data od ") != std::string::npos) ++seen.arrivals;
    return false;
  };
  BankServer server(setup);
  for (const auto& c : kAsking) server.Add(c);
  server.Add(kBuyer);
  server.Add(kShop);
  server.Start();
  const pid_t pid = server.Process().Pid();
  const ProcessMemory at_start = MemoryOf(pid);
  const auto& ports = server.Ports();
  const std::vector<int> role_ports = {ports.issuer, ports.acquirer, ports.gateway};
  const std::vector<std::string> packets = RealPackets();

  auto enquiry_answered = [&](const Customer& c) {
    const auto r = server.Peer(Concat(std::vector<std::string>{"balance"}, CustomerArgs(c, TestAddress(9))),
                               std::chrono::seconds(30));
    return r.status == 0 && r.out == "balance: " + std::to_string(c.konto) + " Kč\n";
  };

  // The panes filled (and the queue at its bound once) by a burst of mutated packets.
  {
    FloodPlan fill;
    fill.from = TestAddress(40);
    fill.ports = role_ports;
    fill.until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<bool> full{false};
    std::thread watch([&] {
      while (std::chrono::steady_clock::now() < fill.until &&
             (seen.per_role[0] < 12000 || seen.per_role[1] < 12000 || seen.per_role[2] < 12000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      full = true;
    });
    Flood(fill, packets, &full);
    watch.join();
    ASSERT_TRUE(enquiry_answered(kAsking[0])) << "after the filling burst";
  }
  const ProcessMemory with_full_panes = MemoryOf(pid);
  const long arrivals_before = seen.arrivals.load();

  // The soak.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(soak_seconds * 1000));
  Tally tally;
  std::atomic<std::uint64_t> junk{0};
  std::atomic<long> next_amount{1};
  std::vector<std::thread> peers;
  for (int i = 0; i < 2; ++i) {
    peers.emplace_back([&, i, address = TestAddress(10 + i)] {
      const Customer& c = kAsking[i];
      for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        const bool balance = round % 2 == 0;
        const auto r = server.Peer(
            Concat(std::vector<std::string>{balance ? "balance" : "payments"}, CustomerArgs(c, address)),
            std::chrono::seconds(3));
        tally.Note(balance ? "balance" : "payments", r.status);
        const std::string right = balance ? "balance: " + std::to_string(c.konto) + " Kč\n" : "payments: 0 listed\n";
        if ((r.status == 0 && r.out != right) || (r.status != 0 && !NoAnswer(r) && !Refusal(r))) {
          tally.Wrong(c.jmeno + ": status " + std::to_string(r.status) + ": " + r.out + r.err);
        }
        // A gap now and then: a customer's key re-addresses the role state's customer, so
        // enquiries back to back would leave a purchase hardly a moment to complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  peers.emplace_back([&, buyer_address = TestAddress(30)] {
    while (std::chrono::steady_clock::now() < until) {
      const long amount = next_amount++;
      std::vector<std::string> args = {"purchase", "--amount", std::to_string(amount)};
      args = Concat(args, CustomerArgs(kBuyer, buyer_address));
      args = Concat(args, BankServer::PeerArgs(kShop));
      const auto r = server.Peer(args, std::chrono::seconds(3));
      tally.Note("purchase", r.status);
      const std::string a = std::to_string(amount) + " Kč\n";
      if (r.status == 0) {
        if (r.out != "merchant notified: " + a + "customer notified: " + a + "purchase done: " + a) {
          tally.Wrong("purchase " + std::to_string(amount) + ": " + r.out);
        }
        std::lock_guard lock(tally.mutex);
        tally.done_amounts.push_back(amount);
      } else if (!NoAnswer(r) && !Refusal(r)) {
        tally.Wrong("purchase " + std::to_string(amount) + ": status " + std::to_string(r.status) + ": " + r.out +
                    r.err);
      }
    }
  });
  for (int i = 0; i < 2; ++i) {
    peers.emplace_back([&, i, from = TestAddress(41 + i)] {
      FloodPlan plan;
      plan.from = from;
      plan.ports = role_ports;
      plan.until = until;
      plan.per_second = 1500;
      plan.seed = static_cast<std::uint64_t>(100 + i);
      junk += Flood(plan, packets);
    });
  }
  for (auto& t : peers) t.join();

  // A purchase whose peer gave up (its 3 s ran out on a slow machine) still settles at the
  // gateway: the books are read once no money can move any more.
  const auto settle_until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const CommandResult open = server.Ostrel({"purchase", "list", "--open", "--json"});
    ASSERT_EQ(open.status, 0) << open.err;
    std::size_t moving = 0;
    for (const JsonValue& p : ParseJson(open.out).items) {
      const std::string& stage = p["Stav"].Text();
      moving += stage == "debit sent" || stage == "completed" || stage == "reversing";
    }
    if (moving == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), settle_until) << moving << " purchases still open";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // between two looks
  }

  // A fresh enquiry, then the books.
  ASSERT_TRUE(enquiry_answered(kAsking[1])) << "after the soak";
  const ProcessMemory at_end = MemoryOf(pid);
  for (const auto& c : kAsking) EXPECT_EQ(server.CustomerBalance(c.c_konta), c.konto) << c.jmeno;
  long long recorded = 0;
  std::multiset<long long> records;
  for (const auto& p : server.Payments()) {
    EXPECT_EQ(p["HASH"].Text(), kBuyer.Hash());
    EXPECT_EQ(p["C_Konta"].Text(), kShop.c_konta);
    recorded += p["Suma"].Integer();
    records.insert(p["Suma"].Integer());
  }
  EXPECT_EQ(server.CustomerBalance(kBuyer.c_konta), kBuyer.konto - recorded);
  EXPECT_EQ(server.MerchantBalance(kShop.c_konta), kShop.konto + recorded);
  for (long long amount : tally.done_amounts) {
    EXPECT_EQ(records.count(amount), 1u) << "a purchase the peer saw done has no record: " << amount;
  }
  // A public key from anyone re-addresses the role state's customer or merchant (the
  // protocol keeps one of each), so a peer may miss the notices of a purchase the bank
  // completed; but each record is one purchase begun, recorded once.
  for (long long amount : records) {
    EXPECT_TRUE(amount >= 1 && amount < next_amount.load()) << "a record of no purchase begun: " << amount;
    EXPECT_EQ(records.count(amount), 1u) << "recorded twice: " << amount;
  }
  for (const auto& w : tally.wrong) ADD_FAILURE() << "a wrong answer: " << w;
  EXPECT_EQ(seen.whole_hashes.load(), 0) << "a whole HASH code on the console";
  EXPECT_GT(seen.shown_hashes.load(), 0) << "no HASH code shown shortened";

  const long arrivals = seen.arrivals.load() - arrivals_before;
  std::string outcomes;
  for (const auto& [what, n] : tally.outcomes) outcomes += " " + what + ":" + std::to_string(n);
  std::printf("soak: %.0f s, %ld datagrams taken (%llu mutated sent, %.0f%% of them), %zu purchases done, %zu "
              "recorded; outcomes (status 0 done, 1 refused or no answer):%s; memory %ld KiB at start, %ld KiB "
              "with full panes, %ld KiB at the end (peak %ld KiB)\n",
              soak_seconds, arrivals, static_cast<unsigned long long>(junk.load()),
              arrivals ? 100.0 * static_cast<double>(junk.load()) / static_cast<double>(arrivals) : 0.0,
              tally.done_amounts.size(), records.size(), outcomes.c_str(), at_start.resident_kib,
              with_full_panes.resident_kib, at_end.resident_kib, at_end.peak_kib);
  if (!kSanitized) {
    EXPECT_GT(records.size(), 0u) << "no purchase got through the soak";
    EXPECT_LT(at_end.resident_kib - with_full_panes.resident_kib, 6 * 1024) << "memory grew over the soak";
  }
}

}  // namespace
}  // namespace ostrel::e2e
