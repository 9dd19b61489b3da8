#include "pg_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/pg_session.h"

extern char** environ;

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kInitSeconds = 120;  // initdb on a loaded machine
constexpr int kStartSeconds = 90;  // pg_ctl's own wait for the server to take connections, and ours
constexpr const char* kSuperuser = "ostrel";

// The newest installed server's programs: OSTREL_PG_BINDIR, else /usr/lib/postgresql/<n>/bin.
std::string FindBindir() {
  auto usable = [](const fs::path& bin) {
    std::error_code ec;
    return fs::exists(bin / "initdb", ec) && fs::exists(bin / "pg_ctl", ec);
  };
  if (const char* given = getenv("OSTREL_PG_BINDIR"); given != nullptr && *given != '\0') {
    return usable(given) ? given : "";
  }
  std::string best;
  int newest = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int version = std::stoi(name);
    if (version > newest && usable(entry.path() / "bin")) {
      newest = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

std::string Tail(const std::string& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? "" : "\n--- " + file + ":\n" + text;
}

// Waits for Pid at most Seconds; its exit status, or -1 (killed) when it did not end in time.
int WaitBounded(pid_t pid, int seconds) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready == 0) kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs Argv (through setpriv as RunAs when it is not empty) in Dir, its output to Log, and
// waits for it at most Seconds. True when it ended with status 0.
bool Run(std::vector<std::string> argv, const std::string& runAs, const std::string& dir,
         const std::string& log, int seconds) {
  if (!runAs.empty()) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + runAs, "--regid=" + runAs,
                               "--clear-groups", "--"});
  }
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The server started from here keeps none of the test program's descriptors open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  return WaitBounded(pid, seconds) == 0;
}

std::string PgCtl(const std::string& bindir, const std::string& folder, const std::string& action) {
  return bindir + "/pg_ctl -D " + folder + "/data -m " + action + " -w -t 60 stop";
}

std::mutex g_mutex;
PgServer* g_server = nullptr;
bool g_tried = false;
std::string g_why;
bool g_failed = false;
std::unique_ptr<TPgConnection> g_admin;

class PgEnvironment : public ::testing::Environment {
 public:
  // The end-to-end suite's PostgreSQL run (OSTREL_TEST_STORE=postgresql) is skipped whole
  // where PostgreSQL is not installed; the server itself starts with the first test that asks.
  void SetUp() override {
    const char* store = getenv("OSTREL_TEST_STORE");
    if (store == nullptr || std::string(store) != "postgresql" || !FindBindir().empty()) return;
    GTEST_SKIP() << "OSTREL_TEST_STORE=postgresql, but PostgreSQL is not installed (no "
                    "/usr/lib/postgresql/*/bin/initdb, or OSTREL_PG_BINDIR holds none; scripts/deps installs it)";
  }
  void TearDown() override { StopPgServer(); }
};

[[maybe_unused]] const ::testing::Environment* const kPgEnvironment =
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

struct PgServerStarter {
  // Starts the server; none, with Why (and Failed when it is installed), when it cannot.
  static PgServer* Start(std::string& why, bool& failed) {
    std::unique_ptr<PgServer> s(new PgServer);
    s->bindir_ = FindBindir();
    if (s->bindir_.empty()) {
      const char* given = getenv("OSTREL_PG_BINDIR");
      why = given != nullptr && *given != '\0'
                ? "OSTREL_PG_BINDIR (" + std::string(given) +
                      ") holds no initdb and pg_ctl: the PostgreSQL tests are skipped"
                : "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb; scripts/deps "
                  "installs it): "
                  "the PostgreSQL tests are skipped";
      return nullptr;
    }
    failed = true;
    std::string pattern = (fs::temp_directory_path() / "ostrel-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      why = "cannot make a folder for the PostgreSQL server: " + std::string(strerror(errno));
      return nullptr;
    }
    s->folder_ = pattern;
    if (geteuid() == 0) {
      passwd* user = getpwnam("postgres");
      if (user == nullptr) {
        why =
            "running as root, and there is no user postgres to run initdb as (Debian's postgresql "
            "makes it)";
        return nullptr;  // the folder goes with S
      }
      s->run_as_ = "postgres";
      if (chown(s->folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        why = "cannot hand " + s->folder_ + " to postgres: " + strerror(errno);
        return nullptr;
      }
    }
    s->StartWatcher();
    std::string data = s->folder_ + "/data";
    if (!Run({s->bindir_ + "/initdb", "-D", data, "-U", kSuperuser, "-A", "trust", "-E", "UTF8",
              "--locale=C",
              // initdb's own files need no wait for the disk: the server's writes do (fsync on)
              "--no-sync", "--no-instructions"},
             s->run_as_, s->folder_, s->folder_ + "/initdb.log", kInitSeconds)) {
      why = "initdb failed" + Tail(s->folder_ + "/initdb.log");
      return nullptr;
    }
    {
      std::ofstream conf(data + "/postgresql.conf", std::ios::app);
      conf << "\nlisten_addresses = ''\n"
           << "unix_socket_directories = '" << s->folder_ << "'\n"
           << "fsync = on\n"
           << "synchronous_commit = on\n"
           << "shared_buffers = 16MB\n"
           << "max_connections = 40\n";
      if (!conf) {
        why = "cannot write " + data + "/postgresql.conf";
        return nullptr;
      }
    }
    s->running_ = true;  // from here on a failure stops what may have started
    if (!Run({s->bindir_ + "/pg_ctl", "-D", data, "-l", s->folder_ + "/server.log", "-w", "-t",
              std::to_string(kStartSeconds), "start"},
             s->run_as_, s->folder_, s->folder_ + "/pg_ctl.log", kStartSeconds + 30)) {
      why = "pg_ctl start failed" + Tail(s->folder_ + "/pg_ctl.log") +
            Tail(s->folder_ + "/server.log");
      return nullptr;
    }
    try {
      g_admin = std::make_unique<TPgConnection>(s->ConnectionString("postgres"));
    } catch (const std::exception& e) {
      why = std::string("the PostgreSQL server started but takes no connection: ") + e.what() +
            Tail(s->folder_ + "/server.log");
      return nullptr;
    }
    failed = false;
    return s.release();
  }
};

void PgServer::StartWatcher() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Made before the fork: the child may only call what is safe in a copy of a threaded program.
  std::string script = (run_as_.empty() ? ""
                                        : "/usr/bin/setpriv --reuid=" + run_as_ +
                                              " --regid=" + run_as_ + " --clear-groups -- ") +
                       PgCtl(bindir_, folder_, "immediate") + " >/dev/null 2>&1; rm -rf " + folder_;
  pid_t pid = fork();
  if (pid == 0) {
    // The watcher: waits for the program's end (its pipe's other end closes), then stops the
    // server and removes the folder; after a clean stop there is nothing left to do.
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(fds[1]);
    char c;
    ssize_t n;
    do {
      n = read(fds[0], &c, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  watcher_ = fds[1];
}

PgServer* PgServer::Get(std::string& why, bool& failed) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_tried) {
    g_tried = true;
    g_server = PgServerStarter::Start(g_why, g_failed);
  }
  why = g_why;
  failed = g_failed;
  return g_server;
}

std::string PgServer::ConnectionString(const std::string& database) const {
  return "host=" + folder_ + " port=5432 user=" + kSuperuser + " dbname=" + database;
}

std::string PgServer::NewDatabase() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string name = "test_" + std::to_string(++databases_);
  // A name of the program's own: CREATE DATABASE takes no parameter.
  g_admin->Exec("CREATE DATABASE " + name);
  return ConnectionString(name);
}

bool PgServer::Stop(std::string& why) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (this == g_server) g_admin.reset();
  if (!Run({bindir_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"}, run_as_, folder_,
           folder_ + "/pg_ctl.log", 90)) {
    why = "pg_ctl stop failed" + Tail(folder_ + "/pg_ctl.log");
    return false;
  }
  running_ = false;
  return true;
}

bool PgServer::Start(std::string& why) {
  std::lock_guard<std::mutex> lock(g_mutex);
  running_ = true;
  if (!Run({bindir_ + "/pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t",
            std::to_string(kStartSeconds), "start"},
           run_as_, folder_, folder_ + "/pg_ctl.log", kStartSeconds + 30)) {
    why = "pg_ctl start failed" + Tail(folder_ + "/pg_ctl.log") + Tail(folder_ + "/server.log");
    return false;
  }
  if (this == g_server) {
    try {
      g_admin = std::make_unique<TPgConnection>(ConnectionString("postgres"));
    } catch (const std::exception& e) {
      why = std::string("the PostgreSQL server started again but takes no connection: ") + e.what();
      return false;
    }
  }
  return true;
}

PgServer::~PgServer() {
  if (this == g_server) g_admin.reset();
  if (running_) {
    std::vector<std::string> stop = {
        bindir_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"};
    if (!Run(stop, run_as_, folder_, folder_ + "/pg_ctl.log", 90)) {
      Run({bindir_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "-t", "60",
           "stop"},
          run_as_, folder_, folder_ + "/pg_ctl.log", 90);
    }
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  if (watcher_ >= 0) close(watcher_);
}

std::string NewDatabaseOrWhy(std::string& why) {
  bool failed = false;
  PgServer* server = PgServer::Get(why, failed);
  return server != nullptr ? server->NewDatabase() : "";
}

void StopPgServer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_server;
  g_server = nullptr;
  g_tried = false;  // a later test (a repeat) starts another
}

}  // namespace ostrel::testing
