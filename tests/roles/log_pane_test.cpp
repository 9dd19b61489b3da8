#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roles/log_pane.h"

namespace ostrel {
namespace {

// The pane keeps a bounded tail, while the watchers (the console, the audit log) and the
// change check still see every line, the dropped ones too.
TEST(LogPane, KeepsTheLastMaxLinesAndPassesEveryLineOn) {
  LogPane pane;
  EXPECT_EQ(pane.MaxLines(), 10000u);
  pane.SetMaxLines(3);
  std::vector<std::string> watched;
  int checks = 0;
  pane.AddLineWatcher([&](const std::string& line) { watched.push_back(line); });
  pane.SetChangeCheck([&] { ++checks; });
  for (int i = 1; i <= 5; ++i) pane.Add(std::to_string(i));
  EXPECT_EQ(std::vector<std::string>(pane.Lines().begin(), pane.Lines().end()),
            (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(pane.LastLine(), "5");
  EXPECT_EQ(pane.Dropped(), 2u);
  EXPECT_EQ(watched, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(checks, 5);
}

TEST(LogPane, ASmallerBoundDropsTheOldestAtOnceAndZeroMeansOne) {
  LogPane pane;
  for (int i = 0; i < 10; ++i) pane.Add(std::to_string(i));
  pane.SetMaxLines(4);
  EXPECT_EQ(pane.Lines().size(), 4u);
  EXPECT_EQ(pane.Lines().front(), "6");
  pane.SetMaxLines(0);
  ASSERT_EQ(pane.Lines().size(), 1u);
  EXPECT_EQ(pane.LastLine(), "9");
  pane.Clear();
  EXPECT_TRUE(pane.Empty());
  pane.Add("after");
  EXPECT_EQ(pane.LastLine(), "after");
}

// The end-of-conversation check reads the last line: a full pane still shows it.
TEST(LogPane, AFullPaneStillEndsAConversation) {
  LogPane pane;
  pane.SetMaxLines(2);
  bool done = false;
  pane.SetChangeCheck([&] { done = IsEndLine(pane.LastLine()); });
  for (int i = 0; i < 5; ++i) pane.Add("x");
  EXPECT_FALSE(done);
  pane.Add(kEndOfConversation);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace ostrel
