#include "app/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/thread_owner.h"
#include "platform/cp1250.h"
#include "transport/packet.h"

namespace ostrel {
namespace {

constexpr Role kRoles[3] = {Role::kIssuer, Role::kAcquirer, Role::kGateway};

// The value indexes sockets_, ports_ and drops_, so Role's numbering must match the order in Bind:
// issuer 0, acquirer 1, gateway 2.
int RoleIndex(Role role) { return static_cast<int>(role); }

// The default strand of a datagram's handling: the conversation of the sender's address with
// the receiving role. Operator commands and the gateway's timer have a strand each.
std::string DatagramStrand(Role role, const std::string& from_address) {
  static const char* const kNames[3] = {"issuer ", "acquirer ", "gateway "};
  return kNames[RoleIndex(role)] + from_address;
}
constexpr char kCommandStrand[] = "operator";
constexpr char kTimerStrand[] = "timer";
// The most datagrams one strand may have queued before its sender's next datagram is dropped
// unhandled: a peer that waits for its answers has a few at most; one that floods would
// otherwise queue answers hours ahead.
constexpr std::size_t kStrandBacklog = 100;

}  // namespace

Engine::Engine(TForm1& form, OwnTraffic* own, SendSchedule* schedule)
    : form_(form),
      own_(own),
      schedule_(schedule),
      send_limit_(static_cast<std::size_t>(std::max(1, form.Config().limits.queue_datagrams))),
      pending_(static_cast<std::size_t>(std::max(1, form.Config().limits.queue_datagrams))),
      ahead_(form.Config().engine.threads) {
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw Exception(std::string("cannot make the engine's wake-up pipe: ") + std::strerror(errno));
  }
}

Engine::~Engine() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void Engine::Bind() {
  const Settings& s = form_.Config();
  const std::string& address = s.listen_address;
  UdpSocket bound[3];
  const int ports[3] = {s.ports.issuer, s.ports.acquirer, s.ports.gateway};
  for (int i = 0; i < 3; ++i) bound[i] = UdpSocket::Bind(address, ports[i]);
  for (int i = 0; i < 3; ++i) {
    sockets_[i] = std::move(bound[i]);
    ports_[i] = sockets_[i].LocalPort();  // asked once, not for every datagram
    drops_[i] = {};
  }
  if (own_) {
    own_->SetListeners(address, {sockets_[0].LocalPort(), sockets_[1].LocalPort(),
                                 sockets_[2].LocalPort()});
    form_.SetOwnDatagramCheck([this](Role at, const std::string& packet) {
      return own_->Awaiting(Port(at), packet);
    });
    if (schedule_) {
      schedule_->SetOwnCheck(
          [this](const std::string& host, int port) { return own_->IsOwn(host, port); });
    }
  }
}

void Engine::MaybeClear() {
  if (!form_.ClearingPending()) return;
  // A message to one of our roles that waits for its due time is on its way too.
  if (schedule_ && schedule_->QueuedOwn() > 0) return;
  if (own_) {
    // A datagram that has not come within this time after its send was lost on the way.
    // (One waiting in the queue has been marked as arrived; one left in a full socket's
    // buffer may yet be dropped there, and counts as lost.)
    own_->Expire(std::chrono::steady_clock::now(), std::chrono::seconds(2));
    if (!own_->Empty()) return;
  }
  try {
    form_.CarryOutClearing();
  } catch (...) {
    // Clearing only empties items of the role state: one it could not empty is written anew
    // by the next conversation that needs it.
  }
}

int Engine::Port(Role role) const { return ports_[RoleIndex(role)]; }

void Engine::Stop() {
  // The flag is set before the write, so the loop finds it set when the pipe wakes it.
  stop_.store(true);
  if (wake_[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(wake_[1], &b, 1);  // async-signal-safe
    (void)ignored;
  }
}

void Engine::Post(Command command) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Stamped with the system clock, which the receive times use too, so StepOnce can order
    // commands against datagrams.
    queue_.push_back({std::chrono::system_clock::now(), std::move(command)});
  }
  char b = 0;
  ssize_t ignored = ::write(wake_[1], &b, 1);
  (void)ignored;
}

void Engine::Drain() {
  // One look at all three sockets, so that the ones with nothing waiting cost no receive each.
  pollfd fds[3];
  Role roles[3];
  nfds_t n = 0;
  for (Role role : kRoles) {
    const UdpSocket& socket = sockets_[RoleIndex(role)];
    if (!socket.IsOpen()) continue;
    roles[n] = role;
    fds[n++] = {socket.Fd(), POLLIN, 0};
  }
  if (pending_.Full() || n == 0 || ::poll(fds, n, 0) <= 0) return;
  // One datagram of each ready socket in turn, so a flood at one port does not keep the others'
  // datagrams out of a queue that is nearly full.
  bool ready[3];
  bool any = false;
  for (nfds_t i = 0; i < n; ++i) any |= ready[i] = fds[i].revents != 0;
  // Taken first, then queued: a datagram that comes alone to an empty queue is opened by its
  // handling, at once, rather than handed to another thread and waited for.
  taken_.clear();
  const std::size_t room = pending_.Limit() - pending_.Size();
  while (any && taken_.size() < room) {
    any = false;
    for (nfds_t i = 0; i < n && taken_.size() < room; ++i) {
      if (!ready[i]) continue;
      const int index = RoleIndex(roles[i]);
      auto d = sockets_[index].Receive();
      if (!d) {
        ready[i] = false;
        continue;
      }
      any = true;
      if (own_) own_->Arrived(ports_[index], d->data);
      taken_.emplace_back(roles[i], std::move(*d));
    }
  }
  const bool alone = taken_.size() == 1 && pending_.Empty();
  for (auto& [role, d] : taken_) {
    std::shared_ptr<DatagramAhead> ahead = alone ? nullptr : BeginAhead(role, d);
    pending_.Push(role, std::move(d), std::move(ahead));
  }
  taken_.clear();
  most_waiting_ = std::max(most_waiting_, pending_.Size());
  most_since_report_ = std::max(most_since_report_, pending_.Size());
}

void Engine::NoteDrops() {
  for (int i = 0; i < 3; ++i) {
    if (!sockets_[i].IsOpen()) continue;
    Drops& d = drops_[i];
    const std::uint32_t count = sockets_[i].KernelDrops();
    // The unsigned difference survives a wrap of the kernel's counter: from 4294967290 to 4 adds
    // 10.
    d.seen += static_cast<std::uint32_t>(count - d.last_count);  // modulo 2^32
    d.last_count = count;
  }
}

std::uint64_t Engine::KernelDrops() {
  NoteDrops();
  std::uint64_t total = 0;
  for (const Drops& d : drops_) total += d.seen;
  return total;
}

void Engine::ReportDrops() {
  // Asked at most once a second, so a flood costs no extra call per datagram.
  auto now = std::chrono::steady_clock::now();
  if (now - last_drop_report_ < std::chrono::seconds(1)) return;
  last_drop_report_ = now;
  NoteDrops();
  for (Role role : kRoles) {
    Drops& d = drops_[RoleIndex(role)];
    if (d.backlog != d.backlog_reported) {
      Report(role, "*** Přetížení: "_cp + d.backlog_from +
                       " posílá rychleji, než mu role odpovídá; zahozeno datagramů: "_cp +
                       std::to_string(d.backlog - d.backlog_reported));
      d.backlog_reported = d.backlog;
    }
    if (d.seen == d.reported) continue;
    Report(role, "*** Přetížení: fronta je plná, jádro zahodilo datagramů: "_cp +
                     std::to_string(d.seen - d.reported) + ", ve frontě nejvýše: "_cp +
                     std::to_string(most_since_report_));
    d.reported = d.seen;
  }
  most_since_report_ = pending_.Size();
}

void Engine::Wait(int wait_ms, bool sockets) {
  pollfd fds[4];
  int n = 0;
  for (const UdpSocket& socket : sockets_) {
    if (sockets && socket.IsOpen()) fds[n++] = {socket.Fd(), POLLIN, 0};
  }
  fds[n++] = {wake_[0], POLLIN, 0};
  EndStep();
  int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
  if (r > 0 && (fds[n - 1].revents & POLLIN)) {
    char buffer[64];
    while (::read(wake_[0], buffer, sizeof buffer) > 0) {
    }
  }
}

bool Engine::RunTimer() {
  auto deadline = form_.NextDeadline();
  if (!deadline || std::chrono::steady_clock::now() < *deadline) return false;
  ++handled_;
  if (schedule_) schedule_->BeginHandling(kTimerStrand, RoleIndex(Role::kGateway));
  try {
    form_.OnTimer();
  } catch (const std::exception& e) {
    Report(Role::kGateway, e.what());
  } catch (...) {
    Report(Role::kGateway, "unknown error");
  }
  return true;
}

bool Engine::RoomToSend() const {
  return !schedule_ || schedule_->Queued() < send_limit_;
}

void Engine::SendDue() {
  if (!schedule_ || !schedule_->NextDue()) return;
  schedule_->SendDue([this](int owner, const std::string& error) {
    Report(kRoles[std::clamp(owner, 0, 2)], error);
  });
}

int Engine::WaitBound(int wait_ms) const {
  auto deadline = form_.NextDeadline();
  if (schedule_) {
    const auto due = schedule_->NextDue();
    if (due && (!deadline || *due < *deadline)) deadline = due;
  }
  if (!deadline) return wait_ms;
  // Rounded up, so the wait never ends just before the time and spins.
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                  *deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>((left + 999) / 1000, 0, wait_ms));
}

bool Engine::Step(int wait_ms) { return Step(wait_ms, 0); }

bool Engine::Step(int wait_ms, int batch) {
  bool handled = StepOnce(wait_ms);
  // The datagrams already waiting are handled on, a few in a row, before the lines are
  // written and the answers sent: one write and one look at the sockets for them all.
  for (int more = 0; handled && more < batch && !pending_.Empty() && RoomToSend() && !stop_.load();
       ++more) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (!queue_.empty()) break;  // a command goes by its time, in the next step
    }
    if (const auto deadline = form_.NextDeadline(); deadline && std::chrono::steady_clock::now() >= *deadline) break;
    std::optional<Pending> p = pending_.Pop();
    if (!p) break;
    ++handled_;
    Handle(*p);
  }
  EndStep();  // the handling's lines before its answers
  SendDue();  // an answer without a pause goes before anything else is looked at
  Drain();
  ReportDrops();
  MaybeClear();
  EndStep();
  return handled;
}

bool Engine::StepOnce(int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Sends that come due while nothing else comes go out on the way; the wait goes on.
  for (bool waited = false;;) {
    SendDue();
    if (RunTimer()) return true;
    Drain();
    bool have_command;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      have_command = !queue_.empty();
    }
    if ((RoomToSend() && !pending_.Empty()) || have_command || stop_.load()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now()).count();
    if (waited && left <= 0) break;
    // With the send queue full the datagrams wait in the sockets, whose buffers drop the
    // excess, until sends go: the wait is for those and for commands only.
    Wait(WaitBound(static_cast<int>(std::max<long long>(left, 0))), RoomToSend());
    waited = true;
  }
  const bool room = RoomToSend();
  // The earliest of the waiting datagrams, by the time the kernel took each in.
  const auto first = pending_.FrontTime();
  std::optional<Queued> command;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!queue_.empty() && (!first || !room || queue_.front().at <= *first)) {
      command = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  if (command) {
    ++handled_;
    if (schedule_) schedule_->BeginHandling(kCommandStrand, RoleIndex(Role::kGateway));
    try {
      command->command(form_);
    } catch (const std::exception& e) {
      Report(Role::kGateway, e.what());
    } catch (...) {
      Report(Role::kGateway, "unknown error");
    }
    return true;
  }
  if (!room) return false;
  std::optional<Pending> p = pending_.Pop();
  if (!p) return false;
  ++handled_;
  Handle(*p);
  return true;
}

std::shared_ptr<DatagramAhead> Engine::BeginAhead(Role role, const ReceivedDatagram& d) {
  if (!ahead_.On() || d.oversized) return nullptr;
  try {
    std::optional<OpenAheadRequest> request = form_.OpenAheadOf(role, d.data, d.from_address);
    if (!request) return nullptr;
    return ahead_.Begin(DatagramStrand(role, d.from_address), std::move(*request));
  } catch (...) {
    return nullptr;  // opened in its handling, as without the pool
  }
}

void Engine::Handle(Pending& p) {
  // Its opening ahead has mostly ended by its turn; what it worked out, the handling takes.
  std::optional<UseOpeningsAhead> use_ahead;
  if (p.ahead) {
    p.ahead->Wait();
    ahead_.Handled(*p.ahead);
    use_ahead.emplace(&p.ahead->openings);
  }
  if (schedule_) {
    // A message of our own roles goes on in the strand it was sent from.
    const int port = Port(p.role);
    const bool own = own_ && own_->Awaiting(port, p.datagram.data);
    std::optional<std::string> sent_from;
    if (own) sent_from = own_->StrandOf(port, p.datagram.data);
    std::string strand =
        sent_from ? std::move(*sent_from) : DatagramStrand(p.role, p.datagram.from_address);
    if (!own && schedule_->QueuedOn(strand) >= kStrandBacklog) {
      Drops& d = drops_[RoleIndex(p.role)];
      ++d.backlog;
      d.backlog_from = p.datagram.from_address;
      return;
    }
    schedule_->BeginHandling(strand, RoleIndex(p.role));
  }
  try {
    const ReceivedDatagram& d = p.datagram;
    if (d.oversized) {
      form_.OversizedReceived(p.role, d.length, d.from_address);
    } else {
      form_.DataReceived(p.role, d.data, static_cast<int>(d.length), d.from_address);
    }
  } catch (const std::exception& e) {
    Report(p.role, e.what());
  } catch (...) {
    Report(p.role, "unknown error");
  }
  if (own_) own_->Handled(Port(p.role), p.datagram.data);
}

void Engine::Report(Role role, const std::string& message) {
  try {
    form_.Pane(role).Add(message);
  } catch (...) {
    // Nothing may stop the loop; the line is lost, the next datagram is handled.
  }
}

void Engine::Run() {
  // The calling thread is the engine thread while the loop runs: it holds the role state.
  ThreadOwnerScope engine_thread(form_.State().Owner());
  while (!stop_.load()) Step(1000, kStepBatch);
}

bool Engine::Finish(std::chrono::milliseconds limit, const std::function<void()>& after_step) {
  ThreadOwnerScope engine_thread(form_.State().Owner());
  form_.StopTakingPurchases();
  stop_.store(false);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (form_.PurchasesOpen() && !stop_.load() && std::chrono::steady_clock::now() < until) {
    Step(100, kStepBatch);
    if (after_step) after_step();
  }
  const bool settled = !form_.PurchasesOpen();
  SendQueuedUntil(until);  // a stop that ended the wait above drops them at once
  return settled;
}

std::size_t Engine::SendQueued(std::chrono::milliseconds limit) {
  stop_.store(false);  // the stop that ended Run; another one cuts this short
  return SendQueuedUntil(std::chrono::steady_clock::now() + limit);
}

std::size_t Engine::SendQueuedUntil(std::chrono::steady_clock::time_point until) {
  if (!schedule_) return 0;
  for (;;) {
    SendDue();
    const auto due = schedule_->NextDue();
    if (!due || stop_.load() || std::chrono::steady_clock::now() >= until) break;
    // Until the next is due, or the limit, or a stop on the wake-up pipe.
    const auto wait_until = std::min(*due, until);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          wait_until - std::chrono::steady_clock::now()).count();
    pollfd fd{wake_[0], POLLIN, 0};
    EndStep();
    if (::poll(&fd, 1, static_cast<int>(std::max<long long>((left + 999) / 1000, 0))) > 0) {
      char buffer[64];
      while (::read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    }
  }
  std::size_t total = 0;
  for (auto [owner, count] : schedule_->DropAll()) {
    total += count;
    Report(kRoles[std::clamp(owner, 0, 2)],
           "*** Zastavení: neodeslané datagramy zahozeny: "_cp + std::to_string(count));
  }
  return total;
}

}  // namespace ostrel
