// The outbox sends what it is handed in the order handed over, a lone datagram at once, tells
// a failure to the role it was sent for, and sends nothing before the commits made ahead of it
// are on the disk.
#include "app/outbox.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/db_file.h"
#include "platform/durable_commits.h"

namespace ostrel {
namespace {

// Records each send with the thread it came on; a send to "unreachable" fails.
class RecordingSender : public DatagramSender {
 public:
  struct Sent {
    std::string packet;
    std::thread::id thread;
  };
  void Send(const std::string& host, int port, const std::string& packet) override {
    (void)port;
    if (host == "unreachable") throw std::runtime_error("cannot send to " + packet);
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back({packet, std::this_thread::get_id()});
  }
  std::mutex mutex;
  std::vector<Sent> sent;
};

TEST(Outbox, DatagramsGoInTheOrderHandedOverOnTheOutboxsThread) {
  RecordingSender inner;
  Outbox outbox(inner);
  for (int round = 0; round < 200; ++round) {
    outbox.WillSend(2);  // several due: handed over
    outbox.Send("127.0.0.1", 2000, std::to_string(2 * round));
    outbox.Send("127.0.0.1", 2000, std::to_string(2 * round + 1));
  }
  outbox.Drain();
  ASSERT_EQ(inner.sent.size(), 400u);
  for (std::size_t i = 0; i < inner.sent.size(); ++i) {
    EXPECT_EQ(inner.sent[i].packet, std::to_string(i));
    EXPECT_NE(inner.sent[i].thread, std::this_thread::get_id());
  }
}

TEST(Outbox, ALoneDatagramGoesAtOnceAndKeepsItsPlaceBehindWhatWasHandedOver) {
  RecordingSender inner;
  Outbox outbox(inner);
  outbox.WillSend(1);
  outbox.Send("127.0.0.1", 2000, "alone");
  ASSERT_EQ(inner.sent.size(), 1u);  // sent before Send returned, on this thread
  EXPECT_EQ(inner.sent[0].thread, std::this_thread::get_id());
  // Behind datagrams still to go, a lone one is handed over too, and goes after them.
  for (int i = 0; i < 50; ++i) {
    outbox.WillSend(2);
    outbox.Send("127.0.0.1", 2000, "a" + std::to_string(i));
    outbox.WillSend(1);
    outbox.Send("127.0.0.1", 2000, "b" + std::to_string(i));
  }
  outbox.Drain();
  ASSERT_EQ(inner.sent.size(), 101u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(inner.sent[1 + 2 * i].packet, "a" + std::to_string(i));
    EXPECT_EQ(inner.sent[2 + 2 * i].packet, "b" + std::to_string(i));
  }
}

TEST(Outbox, AFailedSendIsToldWithItsOwnerAndTheRestStillGo) {
  RecordingSender inner;
  Outbox outbox(inner);
  std::mutex m;
  std::vector<std::pair<int, std::string>> failures;
  outbox.SetFailed([&](int owner, const std::string& error) {
    std::lock_guard<std::mutex> lock(m);
    failures.emplace_back(owner, error);
  });
  outbox.WillSend(3);
  outbox.SetOwner(0);
  outbox.Send("127.0.0.1", 2000, "first");
  outbox.SetOwner(2);
  outbox.Send("unreachable", 2000, "second");
  outbox.SetOwner(1);
  outbox.Send("127.0.0.1", 2000, "third");
  outbox.Drain();
  ASSERT_EQ(inner.sent.size(), 2u);
  EXPECT_EQ(inner.sent[1].packet, "third");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], std::make_pair(2, std::string("cannot send to second")));
  // A lone one that fails is raised to the caller, as a send at once is.
  outbox.WillSend(1);
  EXPECT_THROW(outbox.Send("unreachable", 2000, "lone"), std::runtime_error);
}

TEST(Outbox, WhatIsHandedOverStillGoesWhenItEnds) {
  RecordingSender inner;
  {
    Outbox outbox(inner);
    outbox.WillSend(2);
    for (int i = 0; i < 100; ++i) outbox.Send("127.0.0.1", 2000, std::to_string(i));
  }
  EXPECT_EQ(inner.sent.size(), 100u);
}

// Records the commits that were durable when each datagram left.
class DurabilityAtSend : public DatagramSender {
 public:
  explicit DurabilityAtSend(TDurableCommits& commits) : commits_(commits) {}
  void Send(const std::string&, int, const std::string& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back({packet, commits_.Durable()});
  }
  struct Sent {
    std::string packet;
    std::uint64_t durable;
  };
  std::mutex mutex;
  std::vector<Sent> sent;

 private:
  TDurableCommits& commits_;
};

void Insert(TDbFile& file, int value) {
  TDbTransaction change(file);
  TDbQuery q(file, "INSERT INTO t (v) VALUES (?1)");
  q.Bind(1, value).Run();
  change.Commit();
}

// Two table files in a fresh folder whose commits are made lasting by Commits.
struct TwoFiles {
  std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-outbox-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  TDurableCommits commits;
  TDbFile a{folder + "/a.db"}, b{folder + "/b.db"};
  TwoFiles() {
    for (TDbFile* f : {&a, &b}) {
      f->Exec("CREATE TABLE t (v INTEGER)");
      f->DeferSyncsTo(&commits);
    }
  }
  ~TwoFiles() {
    a.DeferSyncsTo(nullptr);
    b.DeferSyncsTo(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

TEST(Outbox, NoDatagramLeavesBeforeTheCommitsMadeAheadOfItAreDurable) {
  TwoFiles t;
  DurabilityAtSend inner(t.commits);
  std::vector<std::uint64_t> needed;
  {
    Outbox outbox(inner);
    outbox.HoldUntilDurable(&t.commits);
    for (int i = 0; i < 300; ++i) {
      Insert(i % 3 == 0 ? t.a : t.b, i);
      needed.push_back(t.commits.Latest());
      outbox.WillSend(i % 4 == 0 ? 1 : 2);  // lone ones, sent at once, and handed over ones
      outbox.Send("127.0.0.1", 2000, std::to_string(i));
    }
    outbox.Drain();
  }
  ASSERT_EQ(inner.sent.size(), needed.size());
  for (std::size_t i = 0; i < needed.size(); ++i) {
    EXPECT_EQ(inner.sent[i].packet, std::to_string(i)) << "the order handed over is kept";
    EXPECT_GE(inner.sent[i].durable, needed[i]) << "datagram " << i << " left before its commit was durable";
  }
}

}  // namespace
}  // namespace ostrel
