// The pane lines of an engine step on their way to the traffic log and standard output: held
// while the step runs, out together by its end, and nothing of them left behind by a stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/audit_log.h"
#include "app/form.h"
#include "app/server.h"
#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "roles/log_pane.h"
#include "thread_writes.h"

namespace ostrel::e2e {
namespace {

using ::testing::HasSubstr;
using ostrel::testing::ThreadWrites;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of Text with the traffic log's date and time taken off.
std::vector<std::string> LogEntries(const std::string& text) {
  std::vector<std::string> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) entries.push_back(line.size() > 20 ? line.substr(20) : line);
  return entries;
}

// A server in this process, its loop on a thread of its own, with an output beside the traffic
// log that counts the writes it is given, as standard output's is given them. A command adds
// lines to the three panes: while it runs neither has any of them; once its step has ended
// (the hook after each step) the traffic log has all of them by one write of the engine
// thread, and the output all of them in one piece.
TEST(StepLines, AStepsLinesAreOutTogetherWhenTheStepEnds) {
  BankServer folder;  // the data folder and its ports; no process is started
  const std::string log_path = folder.DataDir() + "/ostrel.log";
  int output_writes = 0;
  std::string output;
  LineBatch out([&](std::string_view lines) {
    ++output_writes;
    output.append(lines);
    return true;
  });
  struct Seen {
    std::string log_during, log_after;
    int output_writes_during = -1, output_writes_after = -1;
    std::optional<std::uint64_t> engine_writes;  // the engine thread's between the two
  };
  Seen seen;
  std::promise<void> step_ended;
  bool in_step = false;  // the engine thread's
  std::optional<std::uint64_t> writes_before;
  std::vector<std::string> added;

  ServerArgs args;
  args.data_dir = folder.DataDir();
  Server server(args, [](const std::string&) {});
  ASSERT_FALSE(server.Start());
  server.AddStepOutput(out);
  LogPane::Subscription printed[3];
  const ostrel::Role roles[3] = {ostrel::Role::kIssuer, ostrel::Role::kAcquirer, ostrel::Role::kGateway};
  const char* prefixes[3] = {"[Issuer]", "[Acquirer]", "[Gateway]"};
  for (int i = 0; i < 3; ++i) {
    LogPane::Observer o;
    o.line = [&out, prefix = std::string(prefixes[i])](const std::string& line) { out.Add(prefix + " " + line + "\n"); };
    printed[i] = server.Form().Pane(roles[i]).Subscribe(std::move(o)).handle;
  }
  server.SetAfterStep([&] {
    if (!in_step) return;
    in_step = false;
    if (writes_before) {
      if (auto now = ThreadWrites()) seen.engine_writes = *now - *writes_before;
    }
    seen.log_after = ReadFile(log_path);
    seen.output_writes_after = output_writes;
    step_ended.set_value();
  });
  server.RunInThread();
  server.Post([&](TForm1& form) {
    writes_before = ThreadWrites();
    for (int n = 0; n < 10; ++n) {
      for (int i = 0; i < 3; ++i) {
        const std::string line = "step line " + std::to_string(n);
        form.Pane(roles[i]).Add(line);
        added.push_back(std::string(prefixes[i]) + " " + line);
      }
    }
    seen.log_during = ReadFile(log_path);
    seen.output_writes_during = output_writes;
    in_step = true;
  });
  ASSERT_EQ(step_ended.get_future().wait_for(kWait), std::future_status::ready);
  server.Shutdown();

  EXPECT_THAT(seen.log_during, ::testing::Not(HasSubstr("step line"))) << "written while the step ran";
  EXPECT_EQ(seen.output_writes_during, 0) << "written while the step ran";
  const std::vector<std::string> entries = LogEntries(seen.log_after);
  const auto first = std::find(entries.begin(), entries.end(), added.front());
  ASSERT_NE(first, entries.end()) << seen.log_after;
  EXPECT_EQ(std::vector<std::string>(first, entries.end()), added) << "the step's lines, all and in order";
  if (seen.engine_writes) {
    EXPECT_EQ(*seen.engine_writes, 1u) << "one write of the engine thread for the step";
  }
  EXPECT_EQ(seen.output_writes_after, 1);
  std::string expected;
  for (const std::string& line : added) expected += line + "\n";
  EXPECT_EQ(output, expected);
}

// The headless server stopped while an answer waits its pause: the stop drops it with a pane
// line written after the last step, which still reaches standard output and the traffic log,
// and every line standard output carried is in the traffic log in the same order.
TEST(StepLines, AStopLeavesNoLineBehind) {
  ServerSetup setup;
  setup.before_send_ms = 600000;  // the answer waits far past the stop
  setup.debit_timeout_ms = 200;   // the stop's wait for what is queued
  BankServer server(setup);
  server.Start();
  const std::size_t mark = server.Mark();
  TestParty wallet(TestAddress(1), server.Ports().wallet, 3);
  wallet.SendPlain(TestAddress(1), server.Ports().issuer, wallet.PublicKey(), 99);
  ASSERT_GE(server.WaitPane(Role::kIssuer, "   ID zprávy: 99", mark), 0);
  ASSERT_EQ(server.Stop(), 0) << server.Process().Err();

  const std::string dropped = "*** Zastavení: neodeslané datagramy zahozeny: 1";
  EXPECT_THAT(server.Pane(Role::kIssuer, mark), ::testing::Contains(dropped));
  const std::string log = ReadFile(server.DataDir() + "/ostrel.log");
  EXPECT_THAT(log, HasSubstr("[Issuer] " + dropped + "\n"));
  const std::vector<std::string> entries = LogEntries(log);
  std::size_t at = 0;
  for (const std::string& line : server.Process().Lines()) {
    if (line.rfind("[", 0) != 0) continue;
    while (at < entries.size() && entries[at] != line) ++at;
    ASSERT_LT(at, entries.size()) << "on standard output, not in the traffic log (or not in order): " << line;
    ++at;
  }
}

}  // namespace
}  // namespace ostrel::e2e
