// ostrel [--headless] [--demo] [--data-dir DIR]: the server without a window. Every pane line
// goes to standard output as "[Issuer] line", "[Acquirer] line" or "[Gateway] line" in UTF-8,
// flushed per line; notes of the program itself go to standard error as "ostrel: ...".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/commands.h"
#include "app/console_line.h"
#include "app/demo.h"
#include "app/engine.h"
#include "app/form.h"
#include "app/own_traffic.h"
#include "app/role_keys.h"
#include "app/secrets_at_rest.h"
#include "app/server_guards.h"
#include "app/settings.h"
#include "crypto/sample.h"
#include "crypto/toolkit.h"
#include "platform/cp1250.h"
#include "platform/data_dir.h"
#include "platform/db_error.h"
#include "transport/datagram_sender.h"

namespace ostrel {
namespace {

const char kServerUsage[] =
    "Usage: ostrel [--headless] [--demo] [--data-dir DIR]\n"
    "  --headless      run without a window; pane lines go to standard output\n"
    "  --demo          run headless in a demo data folder of its own, with fresh keys, the\n"
    "                  role addresses 127.0.0.1 and two demo accounts\n"
    "  --data-dir DIR  the folder of the tables and ostrel.ini (default: $OSTREL_DATA, else\n"
    "                  the program's own folder)\n"
    "  --create-missing  begin a table that is missing or empty beside the others empty\n";

std::atomic<Engine*> g_engine{nullptr};

void OnSignal(int) {
  if (Engine* engine = g_engine.load()) engine->Stop();
}

void Note(const std::string& text) {
  std::fprintf(stderr, "ostrel: %s\n", text.c_str());
  std::fflush(stderr);
}

int Fail(const std::string& text) {
  Note(text);
  return 2;
}

void WatchPane(LogPane& pane, Role role) {
  std::string prefix = std::string("[") + RoleName(role) + "]";
  pane.AddLineWatcher([prefix](const std::string& line) {
    std::string out = ConsoleLine(prefix, line) + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  });
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads ostrel.ini, or makes it with fresh keys on the first run.
bool LoadOrCreateSettings(const std::string& data_dir, Settings& settings) {
  std::string path = data_dir + "/" + kSettingsFileName;
  if (::access(path.c_str(), F_OK) != 0) {
    IniFile ini = NewSettingsFile(FreshRoleKeys());
    ini.Save(path);
    Note("created " + path + " with fresh keys for the three roles");
    settings = ReadSettings(ini);
    return true;
  }
  settings = ReadSettings(IniFile::Load(path));
  return true;
}

}  // namespace

int ServerCommand(const Args& args) {
  bool demo = false, create_missing = false;
  std::string data_dir_option;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") continue;
    if (a == "--demo") {
      demo = true;
    } else if (a == "--create-missing") {
      create_missing = true;
    } else if (a == "--data-dir" && i + 1 < args.size()) {
      data_dir_option = args[++i];
    } else if (a.rfind("--data-dir=", 0) == 0) {
      data_dir_option = a.substr(11);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kServerUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "ostrel: unknown option '%s'\n%s", a.c_str(), kServerUsage);
      return 2;
    }
  }
  StartCryptoToolkit();

  std::string data_dir;
  Settings settings;
  DataFolderLock folder_lock;
  try {
    if (demo) {
      if (!data_dir_option.empty()) return Fail("--demo makes its own data folder; drop --data-dir");
      data_dir = MakeDemoFolder();
      Note("demo data folder " + data_dir);
    } else {
      data_dir = DataDir(data_dir_option);
    }
    if (!IsFolder(data_dir)) return Fail("cannot open the data folder " + data_dir + ": no such folder");
    if (::access(data_dir.c_str(), R_OK | W_OK | X_OK) != 0) {
      return Fail("cannot open the data folder " + data_dir + ": " + std::strerror(errno));
    }
    folder_lock = GuardDataFolder(data_dir, create_missing);
    LoadOrCreateSettings(data_dir, settings);
  } catch (const std::exception& e) {
    return Fail(Cp1250ToUtf8(e.what()));
  }
  for (const std::string& problem : CheckRoleKeys(settings.keys)) Note(problem);

  UdpSenderOptions send_options;
  send_options.pause_ms = settings.before_send_ms;
  send_options.local_port = settings.ports.send;
  send_options.local_address = settings.listen_address;
  UdpDatagramSender udp(send_options);
  OwnTraffic sender(udp);
  TForm1 form(settings, data_dir, sender);
  settings.keys.Wipe();  // the form has its own copy until it installs them
  WatchPane(form.Memo1, Role::kIssuer);
  WatchPane(form.Memo2, Role::kAcquirer);
  WatchPane(form.Memo3, Role::kGateway);
  std::shared_ptr<AuditLog> audit;
  try {
    audit = AttachAuditLog(form);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  Engine engine(form, &sender);
  g_engine.store(&engine);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  IgnoreClosedConsole();
  try {
    engine.Bind();
  } catch (const std::exception& e) {
    g_engine.store(nullptr);
    return Fail(Cp1250ToUtf8(e.what()));
  }
  try {
    form.FormCreate();
    if (demo) PrintDemoGuide(AddDemoAccounts(form.Accounts()), settings);
  } catch (const EDatabaseError& e) {
    g_engine.store(nullptr);
    return Fail("cannot open the tables in " + data_dir + ": " + Cp1250ToUtf8(e.what()));
  } catch (const std::exception& e) {
    g_engine.store(nullptr);
    return Fail(Cp1250ToUtf8(e.what()));
  }
  for (const std::string& warning : ReadableByOthers(data_dir)) Note(warning);
  std::string where = settings.listen_address.empty() ? "all interfaces" : settings.listen_address;
  Note("listening on " + where + ": Issuer " + std::to_string(engine.Port(Role::kIssuer)) +
       ", Acquirer " + std::to_string(engine.Port(Role::kAcquirer)) + ", Gateway " +
       std::to_string(engine.Port(Role::kGateway)) + "; data folder " + data_dir);

  engine.Run();
  if (form.PurchasesOpen()) {
    Note("stopping: no new purchase is taken; waiting up to " +
         std::to_string(settings.debit_timeout_ms / 1000) +
         " s for the purchase under way to settle (Ctrl+C again to stop at once)");
    if (!engine.Finish(std::chrono::milliseconds(settings.debit_timeout_ms))) {
      Note("a purchase is left open in the journal; it is settled at the next start");
    }
  }
  form.FormDestroy();
  RemoveSampleAlgorithms();  // the toolkit's shutdown: the sample classes leave the registries
  g_engine.store(nullptr);
  Note("stopped");
  return 0;
}

}  // namespace ostrel
