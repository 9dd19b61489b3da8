// The two records of a data folder and their lifetimes: the traffic log (ostrel.log) rotated
// away under a stranger's flood while the audit trail (audit.log) keeps every account change
// of the run, and standard output that carries the pane lines only when asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/load_traffic.h"
#include "platform/udp_socket.h"

namespace ostrel::e2e {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls Done until it holds or Bound has passed; whether it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWait) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The headless server on a terminal of its own, until the terminal shows its listening note
// (the pane lines of its start come before it) or the wait's bound passes; then SIGTERM.
// Everything the terminal showed.
std::string ServerOnTerminal(const std::string& dir) {
  const std::string program = BuiltProgram("ostrel");
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "--headless", "--data-dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return "";
  std::string shown;
  auto read_some = [&](int ms) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) return false;  // the program has ended and closed the terminal
    shown.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (shown.find("ostrel: listening on") == std::string::npos && std::chrono::steady_clock::now() < until) {
    if (!read_some(50)) break;
  }
  ::kill(child, SIGTERM);
  const auto ended = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < ended && read_some(50)) {
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  return shown;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const Customer kCustomer{"Eva", "Malá", "8001011111", "heslo1", "610-000/0800", 1000};
const Merchant kMerchant{"Pekárna", "12121212", "CZ12121212", "620-000/0300", 0};

// Account changes made before and during a flood of junk from a stranger: once the traffic log
// has rotated every file that was there when the last change was made (so the traffic of that
// time is gone from it), the audit trail still holds each change with its old and new value,
// and the tables hold the last values.
TEST(AuditTrail, KeepsEveryAccountChangeOfARunWhoseTrafficLogRotatedAway) {
  ServerSetup setup;
  setup.extra_settings = "[Limits]\nLogFileBytes = 4096\nLogFiles = 2\n";
  setup.keep_line = [](const std::string&) { return false; };  // the flood's lines are counted only
  BankServer server(setup);
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  const std::string dir = server.DataDir();

  std::vector<std::string> expected;  // each change's words in the trail
  long long konto = kCustomer.konto;
  auto set_customer = [&](long long to) {
    const CommandResult r = server.Ostrel({"customer", "set", "--c-konta", kCustomer.c_konta, "--konto", std::to_string(to)});
    ASSERT_EQ(r.status, 0) << r.err;
    expected.push_back(": customer set " + kCustomer.c_konta + ": Konto '" + std::to_string(konto) + "' -> '" +
                       std::to_string(to) + "'");
    konto = to;
  };
  set_customer(1500);

  std::atomic<bool> stop{false};
  std::uint64_t sent = 0;
  std::thread flood([&] {
    FloodPlan plan;
    plan.from = "127.0.0.66";
    plan.ports = {server.Ports().issuer, server.Ports().acquirer, server.Ports().gateway};
    plan.until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    sent = Flood(plan, RealPackets(), &stop);
  });
  struct StopFlood {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~StopFlood() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } stop_flood{stop, flood};

  // The flood reaches the traffic log before the changes made under it.
  const ino_t first_log = Inode(dir + "/ostrel.log");
  ASSERT_TRUE(WaitUntil([&] { return Inode(dir + "/ostrel.log") != first_log; })) << "the traffic log never rotated";
  for (long long to : {1600, 1700, 1800}) set_customer(to);
  {
    const CommandResult r = server.Ostrel({"merchant", "set", "--c-konta", kMerchant.c_konta, "--konto", "250"});
    ASSERT_EQ(r.status, 0) << r.err;
    expected.push_back(": merchant set " + kMerchant.c_konta + ": Konto '0' -> '250'");
  }
  {
    const CommandResult r = server.Ostrel({"customer", "add", "--jmeno", "Jan", "--prijmeni", "Nový", "--rc", "9001012222",
                                           "--heslo", "x", "--c-konta", "630-000/0800", "--konto", "42"});
    ASSERT_EQ(r.status, 0) << r.err;
    expected.push_back(": customer add 630-000/0800: ");
    const CommandResult removed = server.Ostrel({"customer", "remove", "--c-konta", "630-000/0800"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    expected.push_back(": customer remove 630-000/0800: ");
  }
  set_customer(1900);

  // Every traffic log file of the time of the last change has been dropped: a datagram from an
  // address of its own, sent after that change, leaves its pane line in the traffic log, and
  // the flood then rotates that line away. (A file's inode number tells no file from the next:
  // a file made after a rotation may get the number the dropped one had.)
  const std::string marker = TestAddress(77) + ", ";
  const auto traffic_has_marker = [&] {
    for (const char* name : {"/ostrel.log", "/ostrel.log.1", "/ostrel.log.2"}) {
      if (ReadFile(dir + name).find(marker) != std::string::npos) return true;
    }
    return false;
  };
  {
    UdpSocket from_marker = UdpSocket::Bind(TestAddress(77), 0);
    ASSERT_TRUE(WaitUntil([&] {
      from_marker.SendTo(TestAddress(1), server.Ports().issuer, "marker");
      return traffic_has_marker();
    })) << "the marker never reached the traffic log";
  }
  ASSERT_TRUE(WaitUntil([&] { return !traffic_has_marker(); })) << "the traffic log did not rotate all its files";
  stop = true;
  flood.join();
  EXPECT_GT(sent, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/ostrel.log.3")) << "kept past LogFiles";
  std::string traffic;
  for (const char* name : {"/ostrel.log", "/ostrel.log.1", "/ostrel.log.2"}) traffic += ReadFile(dir + name);
  EXPECT_THAT(traffic, ::testing::Not(HasSubstr("[Server] start, process"))) << "the start's traffic is gone";
  ASSERT_EQ(server.Stop(), 0);

  const std::string trail = ReadFile(dir + "/audit.log");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/audit.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(trail, HasSubstr("[Server] start, process"));
  EXPECT_THAT(trail, HasSubstr("[Server] stop, process"));
  std::size_t at = 0;
  for (const std::string& change : expected) {
    const std::size_t found = trail.find(change, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << change << "\n" << trail;
    at = found + change.size();
  }
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 1900);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 250);
}

// The pane lines on standard output (a pipe here): none with the default auto or with no,
// every one with yes; the traffic log has them in each case.
TEST(AuditTrail, StandardOutputCarriesPaneLinesOnlyWhenAsked) {
  struct Case {
    const char* setting;  // [Log] PaneLinesToStdout; empty: left out (auto)
    bool printed;
  };
  for (const Case c : {Case{"", false}, Case{"auto", false}, Case{"no", false}, Case{"yes", true}}) {
    SCOPED_TRACE(std::string("PaneLinesToStdout = ") + c.setting);
    BankServer server;
    server.Add(kCustomer);
    const std::string ini_path = server.DataDir() + "/ostrel.ini";
    std::string ini = ReadFile(ini_path);
    const std::string given = "PaneLinesToStdout=yes\n";
    ASSERT_NE(ini.find(given), std::string::npos);
    ini.replace(ini.find(given), given.size(), *c.setting ? std::string("PaneLinesToStdout=") + c.setting + "\n" : "");
    { std::ofstream(ini_path, std::ios::binary | std::ios::trunc) << ini; }

    ChildProcess ostrel;
    ostrel.Start({BuiltProgram("ostrel"), "--headless", "--data-dir", server.DataDir()});
    ASSERT_TRUE(WaitUntil([&] { return ostrel.Err().find("ostrel: listening on") != std::string::npos; }))
        << ostrel.Err();
    const CommandResult balance = server.Peer(Concat({"balance"}, BankServer::PeerArgs(kCustomer)));
    EXPECT_EQ(balance.status, 0) << balance.out << balance.err;
    // The enquiry's last pane line is in the traffic log: everything before it was handled.
    const std::string last = "[Issuer]    Číslo konta    : " + kCustomer.c_konta;
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(server.DataDir() + "/ostrel.log").find(last) != std::string::npos; }))
        << ReadFile(server.DataDir() + "/ostrel.log");
    EXPECT_EQ(ostrel.Stop(), 0) << ostrel.Err();
    if (c.printed) {
      EXPECT_GT(ostrel.LineCount(), 0u);
      bool issuer = false;
      for (const std::string& line : ostrel.Lines()) issuer = issuer || line.rfind("[Issuer] ", 0) == 0;
      EXPECT_TRUE(issuer) << "no Issuer pane line on standard output";
    } else {
      EXPECT_EQ(ostrel.LineCount(), 0u) << ostrel.Lines().front();
    }
  }
}

// On a terminal the default prints them (the operator watching the console), and no keeps
// even a terminal free of them.
TEST(AuditTrail, ATerminalGetsPaneLinesUnlessTheSettingSaysNo) {
  for (const char* setting : {"auto", "no"}) {
    SCOPED_TRACE(std::string("PaneLinesToStdout = ") + setting);
    BankServer server;
    const std::string ini_path = server.DataDir() + "/ostrel.ini";
    std::string ini = ReadFile(ini_path);
    const std::string given = "PaneLinesToStdout=yes\n";
    ASSERT_NE(ini.find(given), std::string::npos);
    ini.replace(ini.find(given), given.size(), std::string("PaneLinesToStdout=") + setting + "\n");
    { std::ofstream(ini_path, std::ios::binary | std::ios::trunc) << ini; }
    const std::string shown = ServerOnTerminal(server.DataDir());
    ASSERT_THAT(shown, HasSubstr("ostrel: listening on"));
    if (std::string(setting) == "auto") {
      EXPECT_THAT(shown, HasSubstr("[Issuer] Generuji veřejný a privátní klíč ..."));
    } else {
      EXPECT_EQ(shown.find("[Issuer]"), std::string::npos) << shown;
    }
    EXPECT_THAT(ReadFile(server.DataDir() + "/ostrel.log"), HasSubstr("[Issuer] Generuji veřejný a privátní klíč ..."));
  }
}

}  // namespace
}  // namespace ostrel::e2e
