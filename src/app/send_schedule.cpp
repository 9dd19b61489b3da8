/*
 * Keeps outgoing datagrams in a queue ordered by due time and hands them to the inner sender once
 * that time has come. Send moves the current strand's cursor on and queues at it; SendDue empties
 * the due part and forgets strands that have nothing left to order. Strand and owner are copied
 * into each entry, so a later handling does not change what is already queued.
 */
#include "app/send_schedule.h"

#include <algorithm>
#include <exception>

#include "platform/udp_socket.h"

namespace ostrel {

SendSchedule::SendSchedule(DatagramSender& inner, int pause_ms,
                           std::function<Clock::time_point()> clock)
    : inner_(inner),
      pause_(std::chrono::milliseconds(std::max(0, pause_ms))),
      clock_(std::move(clock)) {}

void SendSchedule::BeginHandling(const std::string& strand, int owner) {
  strand_ = strand;
  owner_ = owner;
}

SendSchedule::StrandState& SendSchedule::Current(Clock::time_point now) {
  StrandState& strand = strands_.try_emplace(strand_, StrandState{now}).first->second;
  if (strand.cursor < now) strand.cursor = now;  // an idle strand counts from now
  return strand;
}

std::size_t SendSchedule::QueuedOn(const std::string& strand) const {
  auto it = strands_.find(strand);
  return it == strands_.end() ? 0 : it->second.queued;
}

void SendSchedule::Send(const std::string& host, int port, const std::string& packet) {
  std::string target = ResolveIPv4(host);
  const bool own = own_ && own_(target, port);
  StrandState& strand = Current(Now());
  // With a pause of 100 ms, two sends at time 0 are due at 100 and 200; with Pause(500) between
  // them, at 100 and 700.
  strand.cursor += pause_;
  ++strand.queued;
  queue_.emplace(strand.cursor, Entry{std::move(target), port, packet, strand_, owner_, own});
  if (own) ++queued_own_;
}

void SendSchedule::Pause(int ms) {
  if (ms <= 0) return;
  Current(Now()).cursor += std::chrono::milliseconds(ms);
}

SendSchedule::Clock::time_point SendSchedule::StrandNow() const {
  const Clock::time_point now = Now();
  auto it = strands_.find(strand_);
  return it != strands_.end() && it->second.cursor > now ? it->second.cursor : now;
}

std::optional<SendSchedule::Clock::time_point> SendSchedule::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first;
}

std::size_t SendSchedule::SendDue(const std::function<void(int, const std::string&)>& failed) {
  // One reading of the clock serves the whole pass, so what falls due during it waits for the next
  // call.
  const Clock::time_point now = Now();
  std::size_t sent = 0;
  std::size_t due = 0;
  for (auto it = queue_.begin(); it != queue_.end() && it->first <= now && due < 2; ++it) ++due;
  if (due > 0) inner_.WillSend(due);  // one or more than one: all the sender needs to know
  while (!queue_.empty() && queue_.begin()->first <= now) {
    // Taken out of the queue before the send, so a send that throws leaves nothing behind to be
    // tried again.
    auto node = queue_.extract(queue_.begin());
    Entry& e = node.mapped();
    if (e.own) --queued_own_;
    if (auto s = strands_.find(e.strand); s != strands_.end()) {
      if (s->second.queued > 0) --s->second.queued;
      // A cursor still ahead keeps the strand: erasing it would lose a pause made after the last
      // send.
      if (s->second.queued == 0 && s->second.cursor <= now) strands_.erase(s);
    }
    ++sent;
    try {
      inner_.SetStrand(e.strand);
      inner_.SetOwner(e.owner);
      inner_.Send(e.host, e.port, e.packet);
    } catch (const std::exception& error) {
      if (failed) failed(e.owner, error.what());
    } catch (...) {
      if (failed) failed(e.owner, "unknown error");
    }
  }
  // A strand whose handling ended in a pause is left with nothing queued: swept now and then.
  if (strands_.size() > 2 * queue_.size() + 64) {
    // With 10 datagrams queued, the sweep starts at 85 strands.
    std::erase_if(strands_, [&](const auto& s) {
      return s.second.queued == 0 && s.second.cursor <= now;
    });
  }
  return sent;
}

std::map<int, std::size_t> SendSchedule::DropAll() {
  std::map<int, std::size_t> dropped;
  for (const auto& [due, e] : queue_) ++dropped[e.owner];
  queue_.clear();
  queued_own_ = 0;
  strands_.clear();
  return dropped;
}

}  // namespace ostrel
