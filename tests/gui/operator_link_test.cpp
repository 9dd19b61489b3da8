// The link's line stream on its own: one wake for however many lines wait, and a window that
// falls behind gets only the tail it can show, so a flood costs no more memory than that.
#include <QtTest/QTest>
#include <atomic>

#include "app/form.h"
#include "gui/window_fixture.h"

namespace ostrel::testing {
namespace {

class LinkStream : public WindowFixture {};

TEST_F(LinkStream, OneWakeABatchAndOnlyTheTailWhenBehind) {
  Open();
  // A second link in place of the window's (one link a server watches the tables).
  auto link = std::make_unique<OperatorLink>(TheServer(), 5);
  std::atomic<int> wakes{0};
  link->Watch([&] { wakes.fetch_add(1); }, [](Grid) {});
  ASSERT_TRUE(WaitFor([&] { return wakes.load() == 1; }));
  std::array<PaneBatch, 3> first = link->TakeLines();
  for (const PaneBatch& b : first) {
    EXPECT_TRUE(b.reset) << "the snapshot replaces what the window had";
    EXPECT_EQ(b.lines.size(), 5u) << "the announcement's last five lines";
  }
  EXPECT_EQ(first[0].lines.back().rfind("   Hotovo , doba generování: ", 0), 0u);

  OnEngine([](TForm1& f) {
    for (int i = 0; i < 20; ++i) f.Memo1.Add("line " + std::to_string(i));
    f.Memo3.Clear();
    f.Memo3.Add("after");
  });
  EXPECT_EQ(wakes.load(), 2) << "one wake for the whole batch";
  std::array<PaneBatch, 3> batch = link->TakeLines();
  EXPECT_FALSE(batch[0].reset);
  EXPECT_THAT(batch[0].lines, ::testing::ElementsAre("line 15", "line 16", "line 17", "line 18", "line 19"));
  EXPECT_TRUE(batch[1].lines.empty());
  EXPECT_TRUE(batch[2].reset);
  EXPECT_THAT(batch[2].lines, ::testing::ElementsAre("after"));
  EXPECT_TRUE(link->TakeLines()[0].lines.empty());

  TheServer().StopAndJoin();  // a link goes only once the loop has ended
  link.reset();
}

}  // namespace
}  // namespace ostrel::testing
