/*
 * Runs other programs over pipes or a pseudo-terminal and gathers what they print, either to their
 * end within one call or in the background while the caller goes on. For a background child a
 * reader thread cuts standard output into lines under a mutex and signals a condition variable;
 * waiting callers scan those lines by index. Stopping ends and reaps the process first and joins
 * the reader after, because the reader normally runs until both output streams have closed. A
 * child that was started must be stopped before the next start: assigning to a thread that is
 * still joinable ends the program.
 */
#include "e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ostrel::e2e {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

// Close-on-exec keeps these descriptors out of other children started meanwhile; an inherited
// write end would hold a stream open and its reader would not see the end. The copies dup2 makes
// in Spawn lose the flag, so the child keeps its own three streams.
Pipe MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Forks and executes Argv with the three pipe ends as its standard streams. The child dies
// with the test program, so a failed test never leaves a server behind.
pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  // Built before the fork: the reader threads make this program multithreaded, and an allocation
  // in the child could wait for a lock that another thread held at the fork.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The signal covers a parent that dies after this call; the comparison with the pid read
    // before the fork catches one that died earlier. Linux ties the signal to the thread that
    // forked, so that thread has to outlive the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips exit handlers and the buffered output inherited
    // from the test program; the parent reads status 127.
    _exit(127);
  }
  return pid;
}

// Exit code 3 gives 3; a child ended by a signal has no exit code and gives -1.
int DecodeStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Waits for Pid up to Timeout; true when it ended (its status in Status).
bool WaitFor(pid_t pid, std::chrono::milliseconds timeout, int& status) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) {
      status = DecodeStatus(raw);
      return true;
    }
    // An error, such as a child already reaped, counts as ended with no status to give.
    if (got < 0) {
      status = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace

std::string BuiltProgram(const std::string& name) { return std::string(OSTREL_BINARY_DIR) + "/" + name; }

CommandResult RunOnTerminal(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const TerminalReply& reply) {
  CommandResult result;
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return result;
  const auto deadline = Clock::now() + timeout;
  bool replied = false;
  while (Clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    // Slices of 50 ms bring the loop back to the deadline while the program is silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(terminal, buf, sizeof buf);
    if (n <= 0) break;  // the program has ended and the terminal is closed
    result.out.append(buf, static_cast<std::size_t>(n));
    // The search covers all output so far, since a prompt may be split over two reads: "Pass" and
    // then "word:" match "Password:" only together.
    if (!replied && !reply.after.empty() && result.out.find(reply.after) != std::string::npos) {
      [[maybe_unused]] const ssize_t written = ::write(terminal, reply.text.data(), reply.text.size());
      replied = true;
    }
  }
  result.timed_out = Clock::now() >= deadline;
  if (result.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  result.status = WIFEXITED(status) && !result.timed_out ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& input) {
  CommandResult result;
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  const pid_t pid = Spawn(argv, in.read, out.write, err.write);
  // While a write end stayed open here, reading the other end would never report the end of the
  // stream.
  CloseFd(in.read);
  CloseFd(out.write);
  CloseFd(err.write);
  if (!input.empty()) {
    // Small inputs only (a password): they fit the pipe's buffer.
    [[maybe_unused]] const ssize_t written = ::write(in.write, input.data(), input.size());
  }
  // Gives the child the end of its input, at once when Input is empty; a program that reads to the
  // end would otherwise wait on.
  CloseFd(in.write);

  const auto deadline = Clock::now() + timeout;
  // Both streams are drained together: read in turn, a child blocked on a full error pipe would
  // never finish its standard output.
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (auto& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
      if (got > 0) {
        (fd.fd == out.read ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        // poll skips negative descriptors, so -1 retires the stream while out.read and err.read
        // keep their numbers for closing.
        fd.fd = -1;
        --open_streams;
      }
    }
  }
  if (result.timed_out) kill(pid, SIGKILL);
  int status = -1;
  // Closed streams do not prove that the process has ended, so it is still waited for; after a
  // kill only the reaping is left.
  if (!WaitFor(pid, result.timed_out ? 5s : timeout, status)) {
    kill(pid, SIGKILL);
    WaitFor(pid, 5s, status);
    result.timed_out = true;
  }
  result.status = result.timed_out ? -1 : status;
  CloseFd(out.read);
  CloseFd(err.read);
  return result;
}

ChildProcess::~ChildProcess() { Stop(2s); }

void ChildProcess::Start(const std::vector<std::string>& argv) {
  {
    // A restart goes on after the lines of the run before.
    std::lock_guard lock(mutex_);
    // Left set from the run before, this would make WaitForLine give up before the new run prints
    // anything.
    ended_ = false;
  }
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  pid_ = Spawn(argv, in.read, out.write, err.write);
  CloseFd(in.read);
  CloseFd(in.write);
  CloseFd(out.write);
  CloseFd(err.write);
  reader_ = std::thread([this, out_fd = out.read, err_fd = err.read] { ReadOutput(out_fd, err_fd); });
}

void ChildProcess::ReadOutput(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    // Without a timeout: the end of the streams is what ends this loop.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[8192];
      const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        fd.fd = -1;
        --open_streams;
        continue;
      }
      if (fd.fd == err_fd) {
        err_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // A read may stop within a line: "ab\ncd" yields the line "ab" and keeps "cd", which a later
      // "e\n" completes to "cde". keep_ runs with the mutex held, so it must not call Lines or
      // LineCount of this object.
      partial_.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = partial_.substr(start, end - start);
        if (!keep_ || keep_(line)) lines_.push_back(std::move(line));
      }
      partial_.erase(0, start);
    }
    changed_.notify_all();
  }
  ::close(out_fd);
  ::close(err_fd);
  std::lock_guard lock(mutex_);
  if (!partial_.empty()) lines_.push_back(partial_);
  partial_.clear();
  // Set under the same lock as the last unfinished line, so a waiter sees that line before it
  // gives up.
  ended_ = true;
  changed_.notify_all();
}

int ChildProcess::Stop(std::chrono::milliseconds grace, int signal) {
  int status = -1;
  if (pid_ > 0) {
    kill(pid_, signal);
    if (!WaitFor(pid_, grace, status)) {
      kill(pid_, SIGKILL);
      WaitFor(pid_, 5s, status);
      // Marks a forced end, whatever status the kill left.
      status = -1;
    }
    pid_ = -1;
  }
  // After the join all output of the run is in lines_ and err_.
  if (reader_.joinable()) reader_.join();
  return status;
}

void ChildProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    WaitFor(pid_, 5s, status);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

int ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                              std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + timeout;
  std::size_t next = from;
  for (;;) {
    // next survives the waits, so a line is tested once. Match runs under the mutex and must not
    // call back into this object.
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) return static_cast<int>(next);
    }
    // Tested after the scan, so a line that came just before the end still counts.
    if (ended_) return -1;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Lines may have arrived as the wait ran out, so they get a last look.
      for (; next < lines_.size(); ++next) {
        if (match(lines_[next])) return static_cast<int>(next);
      }
      return -1;
    }
  }
}

int ChildProcess::WaitForLine(const std::string& text, std::chrono::milliseconds timeout, std::size_t from) {
  return WaitForLine([&text](const std::string& line) { return line == text; }, timeout, from);
}

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t ChildProcess::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::string ChildProcess::Err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

}  // namespace ostrel::e2e
