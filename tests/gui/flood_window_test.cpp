// The window under a flood: 5,000 malformed datagrams a second at the three role ports for ten
// seconds. Measured, not asserted (a figure of the machine): the longest event-loop stall and
// the memory as the flood goes on. Run by hand:
//   QT_QPA_PLATFORM=offscreen ostrel_tests_gui --gtest_also_run_disabled_tests --gtest_filter='*Flood*'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QtTest/QTest>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/form.h"
#include "gui/log_tab.h"
#include "gui/window_fixture.h"

namespace ostrel::testing {
namespace {

// Takes the resident set size from the process's own status file. substr(6) cuts off "VmRSS:", and
// std::stol skips the blanks before the number and stops at the unit, so "VmRSS:   51200 kB" gives
// 51200.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  // Reached when the file can't be opened or has no such line; -1 can't be mistaken for a size.
  return -1;
}

class FloodWindow : public WindowFixture {};

TEST_F(FloodWindow, DISABLED_MalformedDatagramsForTenSeconds) {
  Open();
  const int rate = 5000, seconds = 10;
  const int ports[3] = {PortsUsed().issuer, PortsUsed().acquirer, PortsUsed().gateway};
  std::atomic<bool> done{false};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string junk[3] = {"ZZ0004ABCD", "01FFFF", std::string(300, '\x7F')};
    auto start = std::chrono::steady_clock::now();
    // 50,000 datagrams in all. Each tick is counted from the common start, not from the previous
    // one, so a late wake-up is made good by the next ticks: n = 49,995 is due at 9,999 ms.
    for (long n = 0; n < static_cast<long>(rate) * seconds; ++n) {
      // Paced per millisecond: five a tick.
      if (n % 5 == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(n / 5));
      // The same remainder picks the port and the junk, so a port keeps getting one kind: n = 4
      // sends "01FFFF" to the acquirer.
      to.sin_port = htons(static_cast<std::uint16_t>(ports[n % 3]));
      const std::string& d = junk[n % 3];
      ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      sent.fetch_add(1);
    }
    ::close(fd);
    done.store(true);
  });
  StallMeter meter;
  const long at_start = ResidentKiB();
  std::vector<long> rss;
  auto began = std::chrono::steady_clock::now();
  int next_sample = 1;
  // qWait runs this thread's event loop, so the window keeps working while the other thread sends;
  // joining here at once would block it.
  while (!done.load()) {
    QTest::qWait(10);
    if (std::chrono::steady_clock::now() - began >= std::chrono::seconds(next_sample)) {
      rss.push_back(ResidentKiB());
      ++next_sample;
    }
  }
  flood.join();
  // Half a second more of event processing lets the window take in lines still on their way before
  // the panes are counted.
  QTest::qWait(500);
  std::uint64_t engine_lines = 0;
  OnEngine([&](TForm1& f) {
    for (Role r : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) engine_lines += f.Pane(r).Lines().size();
  });
  int window_lines = 0;
  // An empty pane still counts as one block.
  for (Role r : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) window_lines += Window().LogTab()->Pane(r)->blockCount();
  std::printf("flood: %ld datagrams sent in %d s; longest event-loop stall %lld ms\n", sent.load(), seconds,
              static_cast<long long>(meter.LongestMs()));
  std::printf("flood: resident memory at start %ld KiB; each second:", at_start);
  for (long kib : rss) std::printf(" %ld", kib);
  std::printf(" KiB; at the end %ld KiB\n", ResidentKiB());
  std::printf("flood: lines in the window's panes %d (tail of 10000 each); in the engine's panes %llu\n",
              window_lines, static_cast<unsigned long long>(engine_lines));
  EXPECT_LT(meter.LongestMs(), 100);
}

}  // namespace
}  // namespace ostrel::testing
