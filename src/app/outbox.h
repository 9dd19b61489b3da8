#pragma once
// The datagrams the engine sends, handed over to a thread of their own that sends them in the
// order they were handed over. A send to a peer on this host wakes the peer inside the
// sending call; on the engine thread that was a quarter of its time under many peers. The
// engine hands each datagram over once it is due and sent from the send schedule (after the
// lines of its step were written), so the order of a strand's datagrams, and of the lines
// before them, stays as it was.
//
// With commits made lasting on their own thread (HoldUntilDurable, platform/durable_commits.h),
// each datagram waits until every commit made before it was handed over is on the disk: an
// answer never leaves before the change it tells of, and the commits of several answers share
// their syncs.
//
// A send that fails is told to Failed, on the outbox's thread, with the owner named for it
// (SetOwner; the role whose pane says so).
//
// Threads: Send, SetOwner, WillSend and Drain on one thread (the engine's), the only one that
// hands datagrams over; Failed runs on the outbox's thread (or on the engine's, for a lone one).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/durable_commits.h"
#include "transport/datagram_sender.h"

namespace ostrel {

class Outbox : public DatagramSender {
 public:
  using Failed = std::function<void(int owner, const std::string& error)>;

  explicit Outbox(DatagramSender& inner);
  // Sends what was handed over, then ends its thread.
  ~Outbox() override;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Set before the first send; cleared (nullptr) before what it calls goes.
  void SetFailed(Failed failed);
  // Set before the first send: the commits each datagram waits for (null: none).
  void HoldUntilDurable(TDurableCommits* commits) { commits_ = commits; }

  void Send(const std::string& host, int port, const std::string& packet) override;
  void SetOwner(int owner) override { owner_ = owner; }
  // A lone datagram, with nothing handed over still to go, is sent at once on the caller's
  // thread: a single peer's answer is not delayed by the hand-over.
  void WillSend(std::size_t count) override { lone_ = count == 1; }
  // Until everything handed over so far has been sent (or has failed).
  void Drain();

 private:
  struct Item {
    std::string host;
    int port;
    std::string packet;
    int owner;
    std::uint64_t after;  // the commits it waits for
  };
  void Run();

  DatagramSender& inner_;
  TDurableCommits* commits_ = nullptr;
  int owner_ = 0;
  bool lone_ = false;  // the next send is the only one due (the engine thread's)
  std::mutex mutex_;
  std::condition_variable ready_, drained_;
  std::deque<Item> items_;
  bool sending_ = false, stop_ = false;
  Failed failed_;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace ostrel
