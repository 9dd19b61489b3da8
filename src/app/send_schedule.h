#pragma once
// The engine's outgoing datagrams: every pause is a due time, never a sleep, so a
// conversation's pauses hold up no other conversation.
//
// A strand is one conversation's ordered queue of sends. Each send is due at
//   max(the strand's cursor, now) + the pause before every send,
// and the cursor moves to that time; Pause(ms) moves the cursor on by ms (from now, when the
// cursor has passed). So one conversation alone sees what a sleeping sender gave it: each
// answer after its pause, in the order of the sends. A strand's datagrams go out in the order
// they were queued, at their due times; strands do not wait for one another. The datagram's
// bytes are composed (sealed) when it is queued, in the handling.
//
// The engine names each handling's default strand (BeginHandling; a datagram's is its
// receiving role and sender's address, a message of our own roles the strand it was sent
// from), a role may name another for the rest of the handling (SetStrand), and the engine
// sends what is due (SendDue) and sleeps until NextDue at most.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/datagram_sender.h"

namespace ostrel {

class SendSchedule : public DatagramSender {
 public:
  using Clock = std::chrono::steady_clock;

  // Inner sends each datagram, at once, when it is due; PauseMs comes before every send.
  // Clock is the time of the schedule (steady_clock's now when unset; tests set their own).
  SendSchedule(DatagramSender& inner, int pause_ms, std::function<Clock::time_point()> clock = {});

  // The default strand of the handling that begins now, and Owner, a number the engine gives
  // back with a send that fails and with what a stop drops (the role whose pane says so).
  void BeginHandling(const std::string& strand, int owner);

  // Queues Packet for Host:Port on the current strand. Host is resolved now, so a host that
  // does not resolve fails in the handling, as a sleeping sender failed, and queues nothing.
  void Send(const std::string& host, int port, const std::string& packet) override;
  void SetStrand(const std::string& key) override { strand_ = key; }
  void Pause(int ms) override;
  Clock::time_point StrandNow() const override;
  const std::string& Strand() const { return strand_; }

  // When the earliest queued datagram is due; none when nothing waits.
  std::optional<Clock::time_point> NextDue() const;
  // Sends every datagram due by now, earliest first (a strand's in the order queued), and
  // returns how many went. Inner is told each one's strand first (SetStrand), so a message to
  // our own role can be handled on the strand it was sent from. One whose send fails is
  // handed to Failed with its owner and the error's text, and is not tried again (a sleeping
  // sender's error ended the same way).
  std::size_t SendDue(const std::function<void(int owner, const std::string& error)>& failed = {});

  std::size_t Queued() const { return queue_.size(); }
  // The datagrams queued on Strand.
  std::size_t QueuedOn(const std::string& strand) const;
  // Of the queued datagrams, those addressed to one of this process's own listeners, by the
  // check set here (none without it).
  std::size_t QueuedOwn() const { return queued_own_; }
  void SetOwnCheck(std::function<bool(const std::string& host, int port)> own) {
    own_ = std::move(own);
  }
  // Forgets every queued datagram, unsent: how many each owner lost.
  std::map<int, std::size_t> DropAll();

 private:
  struct Entry {
    std::string host;
    int port;
    std::string packet;
    std::string strand;
    int owner;
    bool own;
  };
  Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }
  struct StrandState {
    Clock::time_point cursor;
    std::size_t queued = 0;
  };
  StrandState& Current(Clock::time_point now);

  DatagramSender& inner_;
  Clock::duration pause_;
  std::function<Clock::time_point()> clock_;
  std::function<bool(const std::string&, int)> own_;
  std::string strand_;
  int owner_ = 0;
  // By due time; equal times keep the order queued, so a strand's order holds (its due times
  // never go back).
  std::multimap<Clock::time_point, Entry> queue_;
  // Each strand's cursor and queued datagrams, while it has any or the cursor lies ahead.
  std::map<std::string, StrandState> strands_;
  std::size_t queued_own_ = 0;
};

}  // namespace ostrel
