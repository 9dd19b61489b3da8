// Pane subscriptions: a snapshot of the lines, then every later line and clearing, until the
// handle ends it, also from within a subscriber's own call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "roles/log_pane.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Recorder {
  std::vector<std::string> events;
  LogPane::Observer Observer(const std::string& name = "") {
    return {[this, name](const std::string& line) { events.push_back(name + line); },
            [this, name] { events.push_back(name + "<clear>"); }};
  }
};

TEST(PaneSubscription, SnapshotThenLinesAndClearingsUntilEnded) {
  LogPane pane;
  pane.Add("a");
  pane.Add("b");
  Recorder r;
  LogPane::Subscribed s = pane.Subscribe(r.Observer());
  EXPECT_THAT(s.lines, ElementsAre("a", "b"));
  EXPECT_TRUE(s.handle.Active());
  pane.Add("c");
  pane.Clear();
  pane.Add("d");
  s.handle.End();
  EXPECT_FALSE(s.handle.Active());
  pane.Add("e");
  EXPECT_THAT(r.events, ElementsAre("c", "<clear>", "d"));
}

TEST(PaneSubscription, HandlesEndOnDestructionAndMoveAndOutliveThePane) {
  auto pane = std::make_unique<LogPane>();
  Recorder r;
  {
    LogPane::Subscription gone = pane->Subscribe(r.Observer("x")).handle;
  }
  LogPane::Subscription kept = pane->Subscribe(r.Observer("y")).handle;
  LogPane::Subscription moved = std::move(kept);
  EXPECT_FALSE(kept.Active());
  pane->Add("1");
  EXPECT_THAT(r.events, ElementsAre("y1"));
  pane.reset();
  EXPECT_FALSE(moved.Active());
  moved.End();  // harmless once the pane is gone
}

TEST(PaneSubscription, SubscribersMayEndOrAddSubscriptionsWhileCalled) {
  LogPane pane;
  Recorder r;
  LogPane::Subscription first, second, third;
  first = pane.Subscribe({[&](const std::string& line) {
                            r.events.push_back("first " + line);
                            second.End();  // ends the next one before its turn
                            if (!third.Active()) third = pane.Subscribe(r.Observer("third ")).handle;
                          },
                          {}})
              .handle;
  second = pane.Subscribe(r.Observer("second ")).handle;
  pane.Add("a");  // the one added meanwhile starts with the next line
  pane.Add("b");
  EXPECT_THAT(r.events, ElementsAre("first a", "first b", "third b"));
  // One that ends itself in its own call.
  LogPane::Subscription self;
  self = pane.Subscribe({[&](const std::string&) { self.End(); }, {}}).handle;
  pane.Add("c");
  EXPECT_FALSE(self.Active());
}

TEST(PaneSubscription, ASubscriberSeesEachLineBeforeThePaneCheckRuns) {
  LogPane pane;
  std::vector<std::string> order;
  pane.SetChangeCheck([&] { order.push_back("check " + pane.LastLine()); });
  LogPane::Subscription s = pane.Subscribe({[&](const std::string& line) { order.push_back("line " + line); }, {}}).handle;
  pane.Add("---");
  EXPECT_THAT(order, ElementsAre("line ---", "check ---"));
  LogPane empty;
  EXPECT_THAT(empty.Subscribe({}).lines, IsEmpty());
}

}  // namespace
}  // namespace ostrel
