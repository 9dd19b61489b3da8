#pragma once
// Child processes for the end-to-end tests: a command run to its end with its output, and a
// long-running server whose standard output is read line by line while the test goes on.
// Every wait is bounded; a child still running at the end is killed, never left behind.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::e2e {

using namespace std::chrono_literals;

// The path of a program built beside the tests (ostrel, ostrel-peer).
std::string BuiltProgram(const std::string& name);

struct CommandResult {
  int status = -1;         // exit status; -1 when it was killed or did not start
  bool timed_out = false;  // killed because it ran past its time
  std::string out;
  std::string err;
};

// Runs Argv (Argv[0] a path) with Input on its standard input and waits at most Timeout.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& input = "");

// What to type on the terminal once it shows After (a prompt); typed once.
struct TerminalReply {
  std::string after;
  std::string text;
};

// Runs Argv with its standard input, output and error on a terminal of its own (a
// pseudo-terminal); Out is everything the terminal showed, Err stays empty. Waits at most
// Timeout.
CommandResult RunOnTerminal(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const TerminalReply& reply = {});

// A program that keeps running (the server): its standard output is collected line by line
// by a reader thread; standard error is collected whole.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  void Start(const std::vector<std::string>& argv);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Each output line is shown to Keep, and kept only when it says so: a flood's millions of
  // lines are counted, not held. Set before Start; by default every line is kept.
  void SetKeep(std::function<bool(const std::string&)> keep) { keep_ = std::move(keep); }

  // Sends Signal (SIGTERM unless told) and waits up to Grace for the exit; then SIGKILL.
  // Returns the exit status (-1 when it had to be killed or was not running).
  int Stop(std::chrono::milliseconds grace = 5s, int signal = SIGTERM);
  // SIGKILL at once, as a crash or a power cut would end it; waits for the end.
  void Kill();

  // Waits until a line for which Match is true has been read, at or after line number From.
  // Returns its index, or -1 when Timeout passed or the output ended first.
  int WaitForLine(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
                  std::size_t from = 0);
  int WaitForLine(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0);

  std::vector<std::string> Lines() const;
  std::size_t LineCount() const;
  std::string Err() const;

 private:
  void ReadOutput(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string err_;
  bool ended_ = false;
  std::function<bool(const std::string&)> keep_;
};

}  // namespace ostrel::e2e
