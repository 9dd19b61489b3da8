#pragma once
// The serial engine: one loop on one thread takes the datagrams of the three role ports and
// the operator's commands one at a time, in order of arrival (across the ports by the
// kernel's receive time), and runs each to its end. A handling's sends wait their pauses in
// the send schedule (app/send_schedule.h), not on this thread: the loop sleeps in poll until
// the earliest of a datagram, a command, a role timer's deadline and the earliest due send,
// and hands what is due to the sender (the server's goes through its outbox, app/outbox.h). The datagrams taken from
// the sockets wait in a bounded queue (QueueDatagrams); while it is full the rest stay in the
// kernel's buffers, which drop the excess, and each role's pane says at most once a second
// how many its socket dropped. The send schedule is bounded too: while it holds QueueDatagrams
// sends no datagram is taken, and a sender whose strand has 100 answers queued (it sends faster
// than its pauses let it be answered) has its further datagrams dropped unhandled, which its
// role's pane says at most once a second. The top of this loop is
// the one place that catches an error raised while a datagram is handled: its message goes
// into the role's pane and the loop goes on with the next datagram.
//
// Threads: Run, Step and Bind on the engine thread. Post may be called from any thread (the
// window's); Stop from any thread and from a signal handler. Run and Finish make the calling
// thread the role state's holder while they loop (core/thread_owner.h; checked in the
// sanitizer builds), and let it go when they end.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/datagram_queue.h"
#include "app/form.h"
#include "app/opening_ahead.h"
#include "app/own_traffic.h"
#include "app/send_schedule.h"
#include "platform/udp_socket.h"

namespace ostrel {

class Engine {
 public:
  using Command = std::function<void(TForm1&)>;

  // Own: the sender the form sends through, when it notes the messages of this process's
  // roles to each other; the end-of-purchase clearing then waits for them. Schedule: the
  // form's sender when its sends are queued to their due times; the engine names each
  // handling's strand there and sends what is due (without it every send goes at once).
  explicit Engine(TForm1& form, OwnTraffic* own = nullptr, SendSchedule* schedule = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Binds the three listeners to their ports on the listen address. A port that is taken
  // throws EUdpError naming it; nothing stays bound then.
  void Bind();
  int Port(Role role) const;

  // Runs until Stop; the handling under way when Stop comes is ended first.
  void Run();
  // After Run, while the server stops: takes no new purchase, and goes on handling until no
  // purchase is under way and every credit and reversal is confirmed, for at most Limit or
  // until Stop comes again. AfterStep, when given, runs after each handling, as the loop's hook
  // does. Then the datagrams still queued go out (SendQueued), within what is left of Limit.
  // False when something was still open at the end.
  bool Finish(std::chrono::milliseconds limit, const std::function<void()>& after_step = {});
  // While the server stops: sends the queued datagrams at their due times, handling nothing
  // else, for at most Limit or until Stop comes again. What is left then is dropped, and each
  // role's pane says how many of its datagrams were. Returns how many were dropped.
  std::size_t SendQueued(std::chrono::milliseconds limit);
  // The datagrams queued to go out and not sent yet.
  std::size_t QueuedSends() const { return schedule_ ? schedule_->Queued() : 0; }
  // Handles at most one datagram or command, waiting up to WaitMs for one to come. Returns
  // whether it handled something. (Run's loop handles a few waiting datagrams in a row in
  // each step, then writes their lines and sends their answers.)
  bool Step(int wait_ms);
  // Step, and then up to Batch more of the datagrams already waiting, before the step's lines
  // are written and its answers sent: one write and one look at the sockets for them all (the
  // loops of Run, Finish and the server use kStepBatch).
  bool Step(int wait_ms, int batch);
  static constexpr int kStepBatch = 16;
  void Stop();
  bool Stopping() const { return stop_.load(); }

  // Queues a command for the engine thread; it runs in order of arrival with the datagrams.
  void Post(Command command);

  // Runs on the engine thread once a handling has ended, before the sends it queued go out,
  // again at the end of each Step, and before the loop waits in poll: where what a step has
  // collected (its pane lines, app/audit_log.h) is written, so that nothing collected waits
  // with the loop and a line is out before the answer it tells of. Set before the loop runs.
  void SetStepEnd(std::function<void()> hook) { step_end_ = std::move(hook); }

  // The threads that open datagrams ahead of their turn (0: none, each is opened in its
  // handling).
  unsigned AheadThreads() const { return ahead_.Threads(); }

  // How many datagrams and commands have been handled so far.
  std::uint64_t Handled() const { return handled_; }
  // The datagrams waiting for their turn now, and the most that ever waited at once.
  std::size_t Waiting() const { return pending_.Size(); }
  std::size_t MostWaiting() const { return most_waiting_; }
  // How many datagrams the kernel has dropped at the role sockets since they were bound.
  std::uint64_t KernelDrops();

 private:
  using Pending = DatagramQueue::Pending;
  struct Queued {
    std::chrono::system_clock::time_point at;
    Command command;
  };
  bool StepOnce(int wait_ms);
  bool RunTimer();
  void SendDue();
  std::size_t SendQueuedUntil(std::chrono::steady_clock::time_point until);
  int WaitBound(int wait_ms) const;
  void Drain();
  void Wait(int wait_ms, bool sockets = true);
  // Whether the send schedule takes another handling's sends: it holds fewer than the
  // datagram queue's limit.
  bool RoomToSend() const;
  void Handle(Pending& p);
  // Begins opening D (taken at Role's socket) ahead of its turn, when the pool is on.
  std::shared_ptr<DatagramAhead> BeginAhead(Role role, const ReceivedDatagram& d);
  void Report(Role role, const std::string& message);
  void NoteDrops();
  void ReportDrops();

  void MaybeClear();
  void EndStep() {
    if (step_end_) step_end_();
  }

  TForm1& form_;
  OwnTraffic* own_;
  SendSchedule* schedule_;
  std::size_t send_limit_;
  UdpSocket sockets_[3];
  int ports_[3] = {0, 0, 0};  // the bound ports of sockets_
  DatagramQueue pending_;
  std::vector<std::pair<Role, ReceivedDatagram>> taken_;  // Drain's, before they are queued
  OpeningAhead ahead_;
  std::size_t most_waiting_ = 0, most_since_report_ = 0;
  // Per socket: the kernel's drop count last seen, the drops seen so far and those reported.
  // And the datagrams dropped unhandled because their strand had too many answers queued,
  // with the last sender.
  struct Drops {
    std::uint32_t last_count = 0;
    std::uint64_t seen = 0, reported = 0;
    std::uint64_t backlog = 0, backlog_reported = 0;
    std::string backlog_from;
  };
  Drops drops_[3];
  std::chrono::steady_clock::time_point last_drop_report_{};
  std::mutex queue_mutex_;
  std::deque<Queued> queue_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::uint64_t handled_ = 0;
  std::function<void()> step_end_;
};

}  // namespace ostrel
