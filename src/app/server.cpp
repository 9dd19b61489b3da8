#include "app/server.h"

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/account_audit.h"
#include "app/audit_log.h"
#include "app/audit_trail.h"
#include "app/demo.h"
#include "app/engine.h"
#include "app/form.h"
#include "app/outbox.h"
#include "app/own_traffic.h"
#include "app/send_schedule.h"
#include "app/role_keys.h"
#include "app/secrets_at_rest.h"
#include "app/server_guards.h"
#include "app/settings.h"
#include "core/thread_owner.h"
#include "crypto/sample.h"
#include "crypto/toolkit.h"
#include "platform/cp1250.h"
#include "app/data_folder.h"
#include "platform/db_error.h"
#include "platform/service_manager.h"
#include "records/records_error.h"
#include "transport/datagram_sender.h"

namespace ostrel {

namespace {

// A signal handler is given no context, so it finds the engine here. Null, before InstallSignals
// and after the destructor, makes a signal do nothing.
std::atomic<Engine*> g_engine{nullptr};

void OnSignal(int) {
  // Loaded once, so the test and the call use the same pointer.
  if (Engine* engine = g_engine.load()) engine->Stop();
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The data folder, checked; a fresh one for the demo.
std::string FindDataDir(const ServerArgs& args, const Server::Note& note) {
  std::string dir;
  if (args.demo) {
    dir = MakeDemoFolder();
    note("demo data folder " + dir + " (fresh private keys; removed when the demo ends)");
  } else {
    const DataFolder found = AppDataFolder(args.data_dir);
    dir = MakeDataFolder(found);
    note("data folder " + dir + " (" + found.source + ")");
  }
  if (!IsFolder(dir)) throw Exception("cannot open the data folder " + dir + ": no such folder");
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
    throw Exception("cannot open the data folder " + dir + ": " + std::strerror(errno));
  }
  return dir;
}

// Reads ostrel.ini, or makes it with fresh keys on the first run (Made is then set).
Settings LoadOrCreateSettings(const std::string& data_dir, const Server::Note& note, bool& made) {
  std::string path = data_dir + "/" + kSettingsFileName;
  if (::access(path.c_str(), F_OK) != 0) {
    IniFile ini = NewSettingsFile(FreshRoleKeys());
    ini.Save(path);
    made = true;
    note("created " + path + " with fresh keys for the three roles");
    return ReadSettings(ini);
  }
  IniFile ini = IniFile::Load(path);
  for (const std::string& unknown : UnknownSettings(ini)) note("warning: " + unknown);
  return ReadSettings(ini);
}

// The pause before every send is the schedule's (a due time); the UDP sender sends at once.
UdpSenderOptions SendOptions(const Settings& s) {
  UdpSenderOptions o;
  o.pause_ms = 0;
  o.local_port = s.ports.send;
  o.local_address = s.listen_address;
  o.keep_socket = KeepsSocketFor(s.ports.send, s.ports.wallet, s.ports.shop);
  return o;
}

}  // namespace

struct Server::Parts {
  Parts(DataFolderLock folder_lock, std::string dir, Settings s, bool is_demo)
      : lock(std::move(folder_lock)),
        data_dir(std::move(dir)),
        settings(std::move(s)),
        demo(is_demo),
        udp(SendOptions(settings)),
        outbox(udp),
        sender(outbox),
        schedule(sender, settings.before_send_ms),
        form(settings, data_dir, schedule),
        trail(data_dir),
        audit(AttachAuditLog(form)),
        engine(form, &sender, &schedule) {
    settings.keys.Wipe();  // the form has its own copy until it installs them
    outbox.HoldUntilDurable(&commits);
  }
  DataFolderLock lock;  // first made, last let go
  std::string data_dir;
  Settings settings;
  bool demo;
  ~Parts() { outbox.SetFailed(nullptr); }  // it tells the engine, which goes first
  UdpDatagramSender udp;
  // The table files' commits, made lasting on a thread of their own before what depends on
  // them is sent; it outlives the outbox and the form's files.
  TDurableCommits commits;
  Outbox outbox;  // the sends, on a thread of their own
  OwnTraffic sender;
  SendSchedule schedule;
  TForm1 form;
  AuditTrail trail;  // the account audit trail: starts, stops, settlements, account changes
  std::shared_ptr<AuditLog> audit;  // the traffic log
  Engine engine;
  std::function<void()> after_step;
  // Where pane lines go in batches while the loop runs: the traffic log's and AddStepOutput's.
  std::vector<LineBatch*> step_outputs;
};

namespace {

// The lines of each engine step go out together while the loop runs (Engine::SetStepEnd
// writes them); when it ends, by a stop or by an error, what is held is written and every
// line is written at once again.
class HeldLines {
 public:
  explicit HeldLines(const std::vector<LineBatch*>& outputs) : outputs_(outputs) {
    for (LineBatch* out : outputs_) out->Hold();
  }
  ~HeldLines() {
    for (LineBatch* out : outputs_) out->Release();
  }
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

 private:
  const std::vector<LineBatch*>& outputs_;
};

}  // namespace

Server::Server(const ServerArgs& args, Note note) : note_(std::move(note)) {
  if (!note_) note_ = [](const std::string&) {};
  StartCryptoToolkit();  // the registries first, before anything uses them
  std::string dir;
  Settings settings;
  DataFolderLock lock;
  try {
    dir = FindDataDir(args, note_);
    lock = GuardDataFolder(dir, args.create_missing);  // before anything opens a table
    bool made_keys = false;
    settings = LoadOrCreateSettings(dir, note_, made_keys);
    CheckRoleAddresses(settings);
    for (const std::string& problem : CheckRoleKeys(settings.keys)) note_(problem);
    parts_ = std::make_unique<Parts>(std::move(lock), dir, std::move(settings), args.demo);
    parts_->form.SetTakeOver(args.take_over);
    parts_->step_outputs.push_back(&parts_->audit->Lines());
    parts_->engine.SetStepEnd([this] { FlushStep(); });
    // A send that failed on the outbox's thread is said in its role's pane, on the engine's.
    parts_->outbox.SetFailed([engine = &parts_->engine](int owner, const std::string& error) {
      engine->Post([owner, error](TForm1& form) {
        form.Pane(static_cast<Role>(std::clamp(owner, 0, 2))).Add(error);
      });
    });
    // The trail's first line is the proof that it takes lines: a server never runs unaudited.
    parts_->trail.WriteUtf8("Server", "start, process " + std::to_string(::getpid()) + ", user " +
                                          AuditUserName() + ", data folder " + dir);
    if (made_keys) {
      parts_->trail.WriteUtf8("Keys", "user " + AuditUserName() + ": fresh key pairs for the three roles in " + dir +
                                          "/" + kSettingsFileName + " (first start)");
    }
    parts_->form.SetKeyNote([this](const std::string& line) {
      try {
        parts_->trail.WriteUtf8("Keys", line);
      } catch (const EAuditTrail& e) {
        note_("warning: " + Cp1250ToUtf8(e.what()));
      }
    });
    parts_->form.SetSettlementWatch([this](const std::string& line) {
      if (line.empty()) return;
      try {
        parts_->trail.Write("Gateway", line);
      } catch (const EAuditTrail& e) {
        note_("warning: " + Cp1250ToUtf8(e.what()));
      }
    });
  } catch (const std::exception& e) {
    // The demo's keys were made for this run alone.
    if (args.demo && !dir.empty()) RemoveDemoFolder(dir, note_);
    throw Exception(Cp1250ToUtf8(e.what()));
  }
}

Server::~Server() {
  StopAndJoin();
  if (settle_.joinable()) {
    Stop();  // at once: the owner goes
    settle_.join();
  }
  if (!stop_written_) WriteStop(", without its shutdown (the start failed or was cut short)");
  Engine* mine = &parts_->engine;
  g_engine.compare_exchange_strong(mine, nullptr);
  if (!parts_->demo) return;
  const std::string dir = parts_->data_dir;
  parts_.reset();  // the tables, the logs and the lock closed first
  RemoveDemoFolder(dir, note_);
}

void Server::InstallSignals() {
  // Stored before the handlers are installed, so the first signal already finds the engine.
  g_engine.store(&parts_->engine);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

std::optional<StartFailure> Server::Start() {
  try {
    parts_->engine.Bind();
  } catch (const std::exception& e) {
    return StartFailure{StartFailure::kListeners, Cp1250ToUtf8(e.what())};
  }
  try {
    parts_->form.DeferSyncsTo(&parts_->commits);
    parts_->form.FormCreate();
    if (parts_->demo) PrintDemoGuide(AddDemoAccounts(parts_->form.Accounts()), parts_->form.Config());
  } catch (const ERecordsError& e) {
    return StartFailure{StartFailure::kTables, Cp1250ToUtf8(e.what())};
  } catch (const EDatabaseError& e) {
    // What the app does to the tables itself: the alias of their folder, the demo's accounts.
    return StartFailure{StartFailure::kTables, Cp1250ToUtf8(e.what())};
  } catch (const std::exception& e) {
    return StartFailure{StartFailure::kFormCreate, Cp1250ToUtf8(e.what())};
  }
  for (const std::string& warning : ReadableByOthers(parts_->data_dir)) note_(warning);
  // A service is ready once its three listeners are bound and its tables open.
  NotifyReady(ListeningNote());
  return std::nullopt;
}

void Server::Run() {
  Engine& engine = parts_->engine;
  // The calling thread is the engine thread while the loop runs: it takes the role state from
  // the thread that built the server (the window's, or a test's), and lets it go at the end.
  ThreadOwnerScope engine_thread(parts_->form.State().Owner());
  HeldLines held(parts_->step_outputs);
  while (!engine.Stopping()) {
    engine.Step(1000, Engine::kStepBatch);
    if (parts_->after_step) parts_->after_step();
    FlushStep();
  }
}

void Server::FlushStep() {
  for (LineBatch* out : parts_->step_outputs) out->Flush();
}

void Server::AddStepOutput(LineBatch& output) { parts_->step_outputs.push_back(&output); }

void Server::RunInThread() {
  // Assigning to a std::thread that is still joinable ends the process, so a second call does
  // nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void Server::StopAndJoin() {
  if (!thread_.joinable()) return;
  // Must come before join, since Run returns only when the engine is stopping.
  Stop();
  thread_.join();
}

void Server::Stop() { parts_->engine.Stop(); }
bool Server::Stopping() const { return parts_->engine.Stopping(); }

void Server::Settle() {
  if (settle_begun_) {
    if (settle_.joinable()) settle_.join();
    return;
  }
  settle_begun_ = true;
  StopAndJoin();
  SettleHere();
}

void Server::SettleInThread(std::function<void()> settled) {
  if (settle_begun_) return;
  settle_begun_ = true;
  StopAndJoin();
  settle_ = std::thread([this, settled = std::move(settled)] {
    SettleHere();
    if (settled) settled();
  });
}

void Server::SettleHere() {
  NotifyStopping("stopping");
  HeldLines held(parts_->step_outputs);
  TForm1& form = parts_->form;
  const int wait_ms = form.Config().debit_timeout_ms;
  if (!form.PurchasesOpen()) {
    // The answers already composed still go, each at its time.
    if (parts_->engine.QueuedSends() == 0) return;
    const std::size_t dropped = parts_->engine.SendQueued(std::chrono::milliseconds(wait_ms));
    if (dropped > 0) {
      note_("stopping: " + std::to_string(dropped) + " datagrams queued to be sent were dropped");
    }
    return;
  }
  // The service manager waits the debit wait more, whatever its own stop timeout says.
  NotifyStopping("settling the purchase under way", std::chrono::milliseconds(wait_ms + 10000));
  note_("stopping: no new purchase is taken; waiting up to " + std::to_string(wait_ms / 1000) +
        " s for the purchase under way to settle (Ctrl+C again to stop at once)");
  const bool settled = parts_->engine.Finish(std::chrono::milliseconds(wait_ms), [this] {
    if (parts_->after_step) parts_->after_step();
    FlushStep();
  });
  if (!settled) note_("a purchase is left open in the journal; it is settled at the next start");
}

void Server::Shutdown() {
  Settle();
  parts_->outbox.Drain();  // the last answers are on the wire before the stop is told
  WriteStop(parts_->form.PurchasesOpen() ? ", a purchase left open in the journal" : "");
  parts_->form.FormDestroy();
  RemoveSampleAlgorithms();  // the toolkit's shutdown: the sample classes leave the registries
}

void Server::WriteStop(const std::string& how) {
  stop_written_ = true;
  try {
    parts_->trail.WriteUtf8("Server", "stop, process " + std::to_string(::getpid()) + how);
  } catch (const EAuditTrail& e) {
    note_("warning: " + Cp1250ToUtf8(e.what()));
  }
}

void Server::Post(std::function<void(TForm1&)> command) { parts_->engine.Post(std::move(command)); }
void Server::SetAfterStep(std::function<void()> hook) { parts_->after_step = std::move(hook); }

TForm1& Server::Form() { return parts_->form; }
AuditTrail& Server::Audit() { return parts_->trail; }
const Settings& Server::Config() const { return parts_->form.Config(); }
const std::string& Server::DataDir() const { return parts_->data_dir; }
bool Server::Demo() const { return parts_->demo; }

std::string Server::ListeningNote() const {
  const Settings& s = Config();
  const Engine& e = parts_->engine;
  std::string where = s.listen_address.empty() ? "all interfaces" : s.listen_address;
  return "listening on " + where + ": Issuer " + std::to_string(e.Port(Role::kIssuer)) +
         ", Acquirer " + std::to_string(e.Port(Role::kAcquirer)) + ", Gateway " +
         std::to_string(e.Port(Role::kGateway)) + "; data folder " + parts_->data_dir;
}

}  // namespace ostrel
