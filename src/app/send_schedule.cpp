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

SendSchedule::Clock::time_point& SendSchedule::Cursor(Clock::time_point now) {
  auto [it, made] = cursors_.try_emplace(strand_, now);
  if (it->second < now) it->second = now;  // an idle strand counts from now
  return it->second;
}

void SendSchedule::Send(const std::string& host, int port, const std::string& packet) {
  std::string target = ResolveIPv4(host);
  const bool own = own_ && own_(target, port);
  Clock::time_point& cursor = Cursor(Now());
  cursor += pause_;
  queue_.emplace(cursor, Entry{std::move(target), port, packet, strand_, owner_, own});
  if (own) ++queued_own_;
}

void SendSchedule::Pause(int ms) {
  if (ms <= 0) return;
  Cursor(Now()) += std::chrono::milliseconds(ms);
}

SendSchedule::Clock::time_point SendSchedule::StrandNow() const {
  const Clock::time_point now = Now();
  auto it = cursors_.find(strand_);
  return it != cursors_.end() && it->second > now ? it->second : now;
}

std::optional<SendSchedule::Clock::time_point> SendSchedule::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first;
}

std::size_t SendSchedule::SendDue(const std::function<void(int, const std::string&)>& failed) {
  const Clock::time_point now = Now();
  std::size_t sent = 0;
  while (!queue_.empty() && queue_.begin()->first <= now) {
    auto node = queue_.extract(queue_.begin());
    Entry& e = node.mapped();
    if (e.own) --queued_own_;
    ++sent;
    try {
      inner_.SetStrand(e.strand);
      inner_.Send(e.host, e.port, e.packet);
    } catch (const std::exception& error) {
      if (failed) failed(e.owner, error.what());
    } catch (...) {
      if (failed) failed(e.owner, "unknown error");
    }
  }
  std::erase_if(cursors_, [&](const auto& c) { return c.second <= now; });
  return sent;
}

std::map<int, std::size_t> SendSchedule::DropAll() {
  std::map<int, std::size_t> dropped;
  for (const auto& [due, e] : queue_) ++dropped[e.owner];
  queue_.clear();
  queued_own_ = 0;
  cursors_.clear();
  return dropped;
}

}  // namespace ostrel
