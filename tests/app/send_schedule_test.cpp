// The send schedule: each send due at max(strand cursor, now) + the pause, Pause moving the
// cursor, strands independent, a strand's order kept.
#include "app/send_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "platform/udp_socket.h"

namespace ostrel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One step of a script: at At ms, a handling on Strand begins (Begin), or within the handling
// under way a role names a strand (Name), sends Packet (Send) or pauses Ms (Pause).
struct Op {
  enum Kind { kBegin, kName, kSend, kPause } kind;
  int at = 0;
  std::string text;  // the strand, or the packet
  int ms = 0;
};
Op Begin(int at, std::string strand) { return {Op::kBegin, at, std::move(strand)}; }
Op Name(std::string strand) { return {Op::kName, -1, std::move(strand)}; }
Op Send(std::string packet) { return {Op::kSend, -1, std::move(packet)}; }
Op Pause(int ms) { return {Op::kPause, -1, "", ms}; }

struct Went {
  int at;
  std::string packet;
  bool operator==(const Went&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Went& w) {
  return os << w.packet << "@" << w.at;
}

struct ScheduleCase {
  const char* name;
  int pause_ms;
  std::vector<Op> script;
  std::vector<Went> expected;  // in the order they went out
};

// Plays Script as the engine would: what is due goes out before the next handling begins,
// the clock standing at each due time in turn.
std::vector<Went> Play(const ScheduleCase& c) {
  const Clock::time_point zero{};
  Clock::time_point now = zero;
  KeepingSender inner;
  SendSchedule schedule(inner, c.pause_ms, [&] { return now; });
  std::vector<Went> went;
  auto send_until = [&](Clock::time_point until) {
    while (schedule.NextDue() && *schedule.NextDue() <= until) {
      now = std::max(now, *schedule.NextDue());
      const std::size_t before = inner.sent.size();
      schedule.SendDue();
      for (std::size_t i = before; i < inner.sent.size(); ++i) {
        went.push_back({static_cast<int>((now - zero) / milliseconds(1)), inner.sent[i].packet});
      }
    }
  };
  for (const Op& op : c.script) {
    if (op.kind == Op::kBegin) {
      send_until(zero + milliseconds(op.at));
      now = zero + milliseconds(op.at);
      schedule.BeginHandling(op.text, 0);
    } else if (op.kind == Op::kName) {
      schedule.SetStrand(op.text);
    } else if (op.kind == Op::kSend) {
      schedule.Send("127.0.0.1", 2000, op.text);
    } else {
      schedule.Pause(op.ms);
    }
  }
  send_until(Clock::time_point::max());
  EXPECT_EQ(schedule.Queued(), 0u);
  return went;
}

class Scheduling : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Scheduling, SendsGoAtTheirDueTimesInOrder) {
  EXPECT_EQ(Play(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , Scheduling,
    ::testing::Values(
        // Each answer of one conversation after its own pause, as a sleeping sender gave them.
        ScheduleCase{"OneHandlingsSendsEachAfterItsPause", 1000,
                     {Begin(0, "a"), Send("a1"), Send("a2"), Send("a3")},
                     {{1000, "a1"}, {2000, "a2"}, {3000, "a3"}}},
        // An idle strand counts from now; a busy one from its cursor.
        ScheduleCase{"IdleStrandCountsFromNowBusyFromItsCursor", 1000,
                     {Begin(0, "a"), Send("a1"), Begin(300, "a"), Send("a2"), Begin(5000, "a"),
                      Send("a3")},
                     {{1000, "a1"}, {2000, "a2"}, {6000, "a3"}}},
        // Two conversations at once: neither waits for the other's pauses.
        ScheduleCase{"TwoStrandsInterleaved", 1000,
                     {Begin(0, "a"), Send("a1"), Send("a2"), Begin(500, "b"), Send("b1"),
                      Send("b2"), Begin(600, "a"), Send("a3")},
                     {{1000, "a1"}, {1500, "b1"}, {2000, "a2"}, {2500, "b2"}, {3000, "a3"}}},
        // The gateway's two seconds after a session key delay its own strand only.
        ScheduleCase{"PauseAfterASessionKeyDelaysItsStrandOnly", 1000,
                     {Begin(0, "gateway"), Send("87"), Pause(2000), Send("5"), Begin(100, "wallet"),
                      Send("98")},
                     {{1000, "87"}, {1100, "98"}, {4000, "5"}}},
        // A pause on an idle strand counts from now too.
        ScheduleCase{"PauseOnAnIdleStrandCountsFromNow", 1000,
                     {Begin(0, "a"), Send("a1"), Begin(8000, "a"), Pause(2000), Send("a2")},
                     {{1000, "a1"}, {11000, "a2"}}},
        // Without a pause every send of a strand is due at once: still in the order queued.
        ScheduleCase{"OrderKeptWithinAStrandAtEqualDueTimes", 0,
                     {Begin(0, "a"), Send("a1"), Send("a2"), Send("a3"), Begin(0, "b"), Send("b1"),
                      Begin(0, "a"), Send("a4")},
                     {{0, "a1"}, {0, "a2"}, {0, "a3"}, {0, "b1"}, {0, "a4"}}},
        // A role names a strand for the rest of its handling (purchases side by side); the
        // next handling is back on its own default.
        ScheduleCase{"RoleNamedStrandsRunSideBySide", 1000,
                     {Begin(0, "gateway"), Name("purchase 1"), Send("p1"), Name("purchase 2"),
                      Send("q1"), Name("purchase 1"), Send("p2"), Begin(10, "gateway"), Send("g1")},
                     {{1000, "p1"}, {1000, "q1"}, {1010, "g1"}, {2000, "p2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The time a role's wait counts from: the end of its strand's sends, now on an idle strand.
TEST(SendSchedule, StrandNowIsTheEndOfTheStrandsSends) {
  Clock::time_point now{};
  KeepingSender inner;
  SendSchedule schedule(inner, 1000, [&] { return now; });
  schedule.BeginHandling("a", 0);
  EXPECT_EQ(schedule.StrandNow(), now);
  schedule.Send("127.0.0.1", 2000, "x");
  schedule.Pause(2000);
  EXPECT_EQ(schedule.StrandNow(), now + milliseconds(3000));
  schedule.BeginHandling("b", 0);
  EXPECT_EQ(schedule.StrandNow(), now);
}

// A host that does not resolve fails in the handling, as a sleeping sender failed, and
// queues nothing; a send that fails when due is handed back with its owner, and the rest go.
TEST(SendSchedule, FailuresComeBackToTheirOwner) {
  Clock::time_point now{};
  struct Refusing : KeepingSender {
    void Send(const std::string& host, int port, const std::string& packet) override {
      if (packet == "refused") throw EUdpError("no route");
      KeepingSender::Send(host, port, packet);
    }
  } inner;
  SendSchedule schedule(inner, 0, [&] { return now; });
  schedule.BeginHandling("a", 2);
  EXPECT_THROW(schedule.Send("no-such-host.invalid", 2000, "x"), EUdpError);
  EXPECT_EQ(schedule.Queued(), 0u);
  schedule.Send("127.0.0.1", 2000, "refused");
  schedule.BeginHandling("b", 1);
  schedule.Send("127.0.0.1", 2000, "fine");
  std::vector<std::pair<int, std::string>> failed;
  EXPECT_EQ(schedule.SendDue([&](int owner, const std::string& e) { failed.push_back({owner, e}); }),
            2u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, 2);
  EXPECT_EQ(failed[0].second, "no route");
  ASSERT_EQ(inner.sent.size(), 1u);
  EXPECT_EQ(inner.sent[0].packet, "fine");
}

// The clearing's count: queued datagrams to our own listeners until they go; a stop's drop
// says how many each owner lost.
TEST(SendSchedule, CountsQueuedOwnAndDropsByOwner) {
  Clock::time_point now{};
  KeepingSender inner;
  SendSchedule schedule(inner, 1000, [&] { return now; });
  schedule.SetOwnCheck([](const std::string&, int port) { return port == 4001; });
  schedule.BeginHandling("a", 0);
  schedule.Send("127.0.0.1", 4001, "own");
  schedule.Send("127.0.0.1", 2000, "wallet's");
  schedule.BeginHandling("b", 2);
  schedule.Send("127.0.0.1", 4001, "own too");
  EXPECT_EQ(schedule.QueuedOwn(), 2u);
  EXPECT_EQ(schedule.QueuedOn("a"), 2u);
  EXPECT_EQ(schedule.QueuedOn("b"), 1u);
  now += milliseconds(1000);
  schedule.SendDue();
  EXPECT_EQ(schedule.QueuedOwn(), 0u) << "both own ones were due first";
  EXPECT_EQ(schedule.Queued(), 1u);
  EXPECT_EQ(schedule.QueuedOn("a"), 1u);
  EXPECT_EQ(schedule.QueuedOn("b"), 0u);
  schedule.BeginHandling("c", 1);
  schedule.Send("127.0.0.1", 4001, "late");
  const auto dropped = schedule.DropAll();
  EXPECT_EQ(dropped, (std::map<int, std::size_t>{{0, 1}, {1, 1}}));
  EXPECT_EQ(schedule.Queued(), 0u);
  EXPECT_EQ(schedule.QueuedOwn(), 0u);
  EXPECT_FALSE(schedule.NextDue());
}

}  // namespace
}  // namespace ostrel::testing
