#pragma once
// The server, built in one place for both of its faces: the headless console and the window.
// It finds the data folder, reads its settings and builds, in this order, the datagram sender,
// the record of this process's own traffic, the form and the engine; Start brings the
// listeners and the form up; Run is the engine loop; Shutdown takes it down in the reverse
// order. No toolkit, socket or table header reaches a user of this file.
//
// Threads: construction, Start, Settle, SettleInThread and Shutdown on the thread that owns the
// server, before the engine loop runs or after it has ended (Settle and SettleInThread end it). Run
// (or the thread of RunInThread) is the engine thread; Form and the hooks are for that thread only
// (or for the owner while no loop runs). Post, Stop and Stopping from any thread; Stop also from a
// signal handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"

namespace ostrel {

class AuditTrail;
class LineBatch;
class TForm1;
class Engine;
struct Settings;

// The server's own options: [--headless] [--demo] [--data-dir DIR] [--create-missing]
// [--take-over INSTANCE]... (app/command_line.cpp).
struct ServerArgs {
  bool headless = false;
  bool demo = false;
  bool create_missing = false;  // a table missing or empty beside the others begun empty
  std::string data_dir;  // empty: the default folder
  // Gateway instances of a shared journal whose open purchases this server settles as its own.
  std::vector<std::string> take_over;
};

// A start-up step that failed: which one and its message (UTF-8).
struct StartFailure {
  enum Step {
    kListeners,  // a port taken
    kTables,     // FormCreate's first step: the tables did not open
    kFormCreate  // a later step of FormCreate (a key pair that does not load or match)
  } step;
  std::string message;
};

class Server {
 public:
  using Note = std::function<void(const std::string& utf8_line)>;

  // Fills the crypto toolkit's registries (once a process), finds and checks the data folder
  // (a fresh demo folder for Demo), takes its lock and checks its table files (one server a
  // folder, no table begun afresh unasked), reads its ostrel.ini or writes one with fresh
  // keys, and builds the parts, the traffic log and the audit trail among them (the start
  // written to both). Notes for the operator (a folder or file made, a key that will not
  // load) go to Note. Throws Exception with a one-line reason (UTF-8) when there is no usable
  // folder, lock, table set, settings file, traffic log or audit trail.
  Server(const ServerArgs& args, Note note);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // SIGINT and SIGTERM stop the engine loop (one server a process has them).
  void InstallSignals();

  // The listeners are bound, then FormCreate runs (and, for the demo, its accounts are
  // added). The first step that fails ends the start-up there and is returned; the steps
  // before it stay done.
  std::optional<StartFailure> Start();

  // The engine loop on the calling thread until Stop. After each handling the hook set by
  // SetAfterStep runs there. While it runs (and while Settle handles), the traffic log and the
  // outputs of AddStepOutput take the lines of each step in one write at its end (before the
  // step's answers go out); when it ends, what they hold is written.
  void Run();
  // The engine loop on a thread of its own; StopAndJoin ends it.
  void RunInThread();
  void StopAndJoin();
  void Stop();
  bool Stopping() const;

  // The stop's first half: the engine loop ends (Stop, and its thread joined), no new purchase
  // is taken and the handling goes on, on the calling thread, until the purchase under way has
  // settled (for at most the debit wait, or until Stop comes again). Runs once: a later call
  // returns at once, or waits for the settling that SettleInThread began.
  void Settle();
  // The same on a thread of its own, so that the window's thread stays free to show it;
  // Settled runs on that thread once the purchase under way has settled. The loop's work
  // (posted commands, the hook of SetAfterStep) goes on there meanwhile.
  void SettleInThread(std::function<void()> settled);
  // Settle, if it has not run, then the stop written to the audit trail, the tables'
  // shutdown step (FormDestroy) and the toolkit's.
  void Shutdown();

  // Queues work for the engine thread, run in order with the datagrams.
  void Post(std::function<void(TForm1&)> command);
  void SetAfterStep(std::function<void()> hook);
  // Output (standard output's pane lines) held and flushed with the traffic log's lines, step
  // by step. Before the loop runs; Output outlives the server's loops and its Settle.
  void AddStepOutput(LineBatch& output);

  TForm1& Form();
  // The folder's audit trail; for the engine thread (or the owner while no loop runs).
  AuditTrail& Audit();
  const Settings& Config() const;
  const std::string& DataDir() const;
  bool Demo() const;
  // "listening on ...: Issuer N, Acquirer N, Gateway N; data folder D".
  std::string ListeningNote() const;

 private:
  struct Parts;
  void SettleHere();
  // Writes what the step outputs hold.
  void FlushStep();
  // The stop's line in the audit trail, How after the process number; once.
  void WriteStop(const std::string& how);

  std::unique_ptr<Parts> parts_;
  std::thread thread_;  // the engine loop (RunInThread)
  std::thread settle_;  // the settling (SettleInThread)
  bool settle_begun_ = false;
  bool stop_written_ = false;
  Note note_;
};

}  // namespace ostrel
