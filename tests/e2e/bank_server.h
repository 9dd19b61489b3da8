#pragma once
// The real server for the end-to-end tests: `ostrel --headless` in a data folder of its own
// under /tmp, with an ostrel.ini of free loopback ports and no pauses, accounts set up with the
// accounts command line, and its pane lines read from its standard output. The peer
// (`ostrel-peer`) is run against it with matching ports.
//
// OSTREL_TEST_STORE=postgresql runs the servers on PostgreSQL instead of their SQLite files:
// each server's ostrel.ini gets a [Store] with a fresh database of the test program's own
// PostgreSQL server (tests/pg_server.h, one per program), or the database of another server
// (ServerSetup::same_store: several instances of one bank). CTest runs the suite both ways, the
// second with the label pg.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/json_reader.h"
#include "e2e/test_network.h"

namespace ostrel {
class TPgConnection;
}

namespace ostrel::e2e {

// Whether OSTREL_TEST_STORE asks for PostgreSQL ("postgresql"; "sqlite" or nothing: the files).
bool OnPostgresql();
// A fresh database of the program's PostgreSQL server: its connection string. Throws when the
// program has none (PostgreSQL not installed: the pg run is skipped before any test).
std::string NewTestDatabase();

// A test about the SQLite files themselves (or about a tool that reads only them) is skipped in
// the PostgreSQL run, saying why.
#define OSTREL_E2E_SQLITE_ONLY(why) \
  if (::ostrel::e2e::OnPostgresql()) GTEST_SKIP() << "on SQLite only: " << why

class BankServer;

struct KeyPairText {
  std::string public_key, private_key;
};

// Fresh 512-bit pairs, made once per test program: 0 Issuer, 1 Acquirer, 2 Payment gateway,
// 3 and up for the tests' own wallets and shops.
const KeyPairText& TestKeyPair(int index);

struct RolePorts {
  int send = 0, wallet = 0, issuer = 0, acquirer = 0, gateway = 0, shop = 0;
};

// Six UDP ports of OSTREL_TEST_PORTS that were free on Address (by default test address 1;
// empty: every address, for a server listening on all) and test addresses 1 to 3 a moment
// ago, claimed for this program until it ends.
RolePorts FreePorts(const std::string& address = TestAddress(1));

struct Customer {
  std::string jmeno, prijmeni, rc, heslo, c_konta;
  long long konto = 0;
  std::string Hash() const;  // as the bank computes it
};

struct Merchant {
  std::string nazev, ico, dic, c_konta;
  long long konto = 0;
  std::string Hash() const;
};

// A HASH code as the server's standard output and audit log show it: its first 8 digits and
// "…". Only the window shows it whole.
inline std::string ShownHash(const std::string& hash) { return hash.substr(0, 8) + "…"; }

enum class Role { kIssuer, kAcquirer, kGateway };
const char* RolePrefix(Role role);  // "[Issuer]", "[Acquirer]", "[Gateway]"

struct ServerSetup {
  std::string listen_address = TestAddress(1);
  // The role addresses ([Addresses]); where the peer finds each role.
  std::string issuer_address = TestAddress(1);
  std::string acquirer_address = TestAddress(1);
  std::string gateway_address = TestAddress(1);
  bool issuer_on = true, acquirer_on = true, gateway_on = true;
  RolePorts ports;             // zero: free ones are picked
  int before_send_ms = 0;      // the pause before every send
  int after_session_key_ms = 0;  // the gateway's pause after each session key it sends
  int debit_timeout_ms = 0;    // the gateway's wait for the debit's outcome; 0: the default
  std::string extra_settings;  // further ini text, appended as it is
  // The server is run through this program and its arguments when set (a sandbox).
  std::vector<std::string> launcher;
  // Which output lines to keep (all when empty); the start-up line is always kept.
  std::function<bool(const std::string&)> keep_line;
  // On PostgreSQL: the server whose database (and seal key) this one shares, as another
  // instance of the same bank; none: a database of its own. Instance: [Store] Instance (empty:
  // the host's name).
  const BankServer* same_store = nullptr;
  std::string instance;
};

// Generous: a passing test never waits this long, and a machine under load may be slow.
// The setup of one of three servers on test addresses 1 (Issuer), 2 (Acquirer) and 3
// (Payment gateway), each with its one role switched on and the others found through
// [Addresses]; Base gives the rest (pauses, waits), Ports the ports all three share.
ServerSetup OneRoleOfThree(Role role, const RolePorts& ports, ServerSetup base = {});

inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);

class BankServer {
 public:
  explicit BankServer(ServerSetup setup = {});
  ~BankServer();
  BankServer(const BankServer&) = delete;
  BankServer& operator=(const BankServer&) = delete;

  // Starts the server (with Extra after its own arguments) and waits until every role has
  // announced its keys.
  void Start(const std::vector<std::string>& extra = {});
  int Stop();

  const ServerSetup& Setup() const { return setup_; }
  const RolePorts& Ports() const { return setup_.ports; }
  const std::string& DataDir() const { return dir_; }
  // On PostgreSQL, the connection string of the server's database; else empty.
  const std::string& Database() const { return database_; }
  // A connection to it, for what a test reads or writes there itself.
  TPgConnection& Db() const;

  // `ostrel ARGS --data-dir DIR`.
  CommandResult Ostrel(std::vector<std::string> args) const;
  void Add(const Customer& customer) const;
  void Add(const Merchant& merchant) const;
  // The balance of the record with account number CKonta, read with `... list --json`.
  long long CustomerBalance(const std::string& c_konta) const;
  long long MerchantBalance(const std::string& c_konta) const;
  // `ostrel payment list --json`, as an array of records.
  std::vector<JsonValue> Payments() const;
  // `ostrel purchase list [--open] --json`: the gateway's journal (on PostgreSQL, every
  // instance's in the database), as an array of records.
  std::vector<JsonValue> Journal(bool open_only = false) const;

  // `ostrel-peer ARGS` with the ports and addresses of this server and a bounded timeout.
  CommandResult Peer(std::vector<std::string> args, std::chrono::milliseconds timeout = kWait) const;
  // The same on a terminal of its own: Out is what the terminal showed (both streams).
  CommandResult PeerOnTerminal(std::vector<std::string> args, std::chrono::milliseconds timeout = kWait,
                               const TerminalReply& reply = {}) const;
  // The whole command line of Peer, for a peer the test runs as a ChildProcess.
  std::vector<std::string> PeerArgv(std::vector<std::string> args, std::chrono::milliseconds timeout) const;
  static std::vector<std::string> PeerArgs(const Customer& customer);
  static std::vector<std::string> PeerArgs(const Merchant& merchant);

  // Pane lines (UTF-8, without the role's prefix) of one role, from output line From on.
  std::vector<std::string> Pane(Role role, std::size_t from = 0) const;
  // The number of output lines so far: a mark to read panes from.
  std::size_t Mark() const { return process_.LineCount(); }
  // Waits for a pane line of Role equal to Text (or starting with it, when Prefix) from line
  // From on; returns its output line index, -1 after Timeout.
  int WaitPane(Role role, const std::string& text, std::size_t from = 0, bool prefix = false,
               std::chrono::milliseconds timeout = kWait);
  // Waits for the lines of Role in this order (others may stand between them); the output
  // index of the last, or -1 with the first missing line in Missing.
  int WaitPaneSequence(Role role, const std::vector<std::string>& lines, std::size_t from = 0,
                       std::string* missing = nullptr, std::chrono::milliseconds timeout = kWait);
  ChildProcess& Process() { return process_; }

 private:
  std::vector<JsonValue> List(const std::string& table) const;

  ServerSetup setup_;
  std::string dir_;
  std::string database_;
  mutable std::unique_ptr<TPgConnection> db_;
  ChildProcess process_;
};

// The balance records are looked up by account number in a `list --json` array.
const JsonValue* FindByAccount(const std::vector<JsonValue>& records, const std::string& c_konta);

}  // namespace ostrel::e2e
