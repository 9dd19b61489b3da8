#include "e2e/bank_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <algorithm>
#include <random>

#include "platform/cp1250.h"
#include "platform/pg_session.h"
#include "records/column_seal.h"
#include "records/pg_accounts.h"

namespace ostrel::testing {
// The test program's PostgreSQL server (tests/pg_server.cpp), in the programs that have it; the
// others (the load benchmark) run on SQLite only.
[[gnu::weak]] std::string NewDatabaseOrWhy(std::string& why);
}  // namespace ostrel::testing

namespace ostrel::e2e {

bool OnPostgresql() {
  static const bool on = [] {
    const char* store = std::getenv("OSTREL_TEST_STORE");
    const std::string s = store != nullptr ? store : "";
    if (s.empty() || s == "sqlite") return false;
    if (s == "postgresql") return true;
    throw std::runtime_error("OSTREL_TEST_STORE is sqlite or postgresql, not " + s);
  }();
  return on;
}

std::string NewTestDatabase() {
  std::string why;
  if (&testing::NewDatabaseOrWhy == nullptr) throw std::runtime_error("this program has no PostgreSQL server");
  std::string database = testing::NewDatabaseOrWhy(why);
  if (database.empty()) throw std::runtime_error(why);
  return database;
}

namespace {

std::string MakeDataDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The key announcement of the last role, which comes after the listeners are bound.
const char kReadyLine[] = "[Gateway]    Hotovo , doba generování: ";

const char* OnOff(bool on) { return on ? "on" : "off"; }

long long BalanceOf(const std::vector<JsonValue>& records, const std::string& c_konta, const char* what) {
  const JsonValue* record = FindByAccount(records, c_konta);
  if (!record) throw std::runtime_error(std::string("no ") + what + " with account " + c_konta);
  return (*record)["Konto"].Integer();
}

}  // namespace

// Whether Port can be bound on Address now (held in Fd until closed).
bool TryBind(const std::string& address, int port, int& fd) {
  fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  ::close(fd);
  fd = -1;
  return false;
}

// Claims Port for this test program until it ends: a lock on a file of the port's, which the
// kernel lets go when the program exits however it ends. Tests that run beside each other
// (each a program of its own under CTest) never pick the same port, nor do the suites of
// other build trees given the same claim folder (OSTREL_TEST_CLAIMS). By default the files
// live in the build tree, so the suite leaves nothing in the temporary folder.
// Claims Port for this program: the claim file's descriptor, held (so the claim) until the
// program ends or it is closed; kNoClaims when no claim can be made here (the bind check
// alone then), kClaimed when another program holds it.
constexpr int kNoClaims = -1, kClaimed = -2;
int ClaimPort(int port) {
  const std::string path = ClaimFolder() + "/" + std::to_string(port);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return kNoClaims;
  ::fchmod(fd, 0666);  // the umask aside: a shared folder's files are every tree's
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kClaimed;
  }
  return fd;
}

// The kernel's range for ephemeral ports, where every socket bound to port 0 lands.
PortRange EphemeralPorts() {
  PortRange range{32768, 60999};
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (in >> low >> high && low > 0 && low <= high) range = {low, high};
  return range;
}

RolePorts FreePorts(const std::string& address) {
  // From OSTREL_TEST_PORTS, in random order, those outside the kernel's ephemeral range first:
  // every socket bound to port 0 (the tests' own parties, the peer) lands in that range, so a
  // port picked there may be taken by one of them between the pick and the server's bind. A
  // range within it still works: the bind check below passes over a port such a socket holds
  // now, and the claim files hold whatever numbers they are given.
  // Free on every address the tests run servers on (test addresses 1 to 3), not only on
  // Address: tests that run beside each other bind the same port numbers on all three.
  static std::mt19937 random(std::random_device{}());
  const PortRange range = TestPorts();
  const PortRange ephemeral = EphemeralPorts();
  std::vector<int> candidates;
  for (int port = range.low; port <= range.high; ++port) candidates.push_back(port);
  std::shuffle(candidates.begin(), candidates.end(), random);
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](int port) { return port < ephemeral.low || port > ephemeral.high; });
  // A server on all addresses (Address empty) needs the port free on each: the wildcard bind
  // alone tells, and the others would stand in its way.
  std::vector<std::string> others = {TestAddress(1), TestAddress(2), TestAddress(3)};
  if (address.empty()) {
    others = {address};
  } else if (std::find(others.begin(), others.end(), address) == others.end()) {
    others.push_back(address);
  }
  // The claim comes first: a port another program has claimed is never bound here, not even
  // for the check, since that program may be binding it at this very moment.
  std::vector<int> held;
  std::vector<int> ports;
  for (int port : candidates) {
    if (ports.size() == 6) break;
    const int claim = ClaimPort(port);
    if (claim == kClaimed) continue;
    bool free_everywhere = true;
    for (const std::string& other : others) {
      int fd = -1;
      if (!TryBind(other, port, fd)) {
        free_everywhere = false;
        break;
      }
      held.push_back(fd);
    }
    if (free_everywhere) {
      ports.push_back(port);  // the claim stays held until the program ends
    } else if (claim >= 0) {
      ::close(claim);  // let go: in use by something that claims nothing
    }
  }
  for (int fd : held) ::close(fd);
  if (ports.size() < 6) {
    throw std::runtime_error("fewer than six ports of OSTREL_TEST_PORTS " + std::to_string(range.low) + "-" +
                             std::to_string(range.high) + " are free and unclaimed (claims in " + ClaimFolder() +
                             ")");
  }
  return {ports[0], ports[1], ports[2], ports[3], ports[4], ports[5]};
}

ServerSetup OneRoleOfThree(Role role, const RolePorts& ports, ServerSetup base) {
  base.issuer_address = TestAddress(1);
  base.acquirer_address = TestAddress(2);
  base.gateway_address = TestAddress(3);
  base.listen_address = role == Role::kIssuer     ? base.issuer_address
                        : role == Role::kAcquirer ? base.acquirer_address
                                                  : base.gateway_address;
  base.issuer_on = role == Role::kIssuer;
  base.acquirer_on = role == Role::kAcquirer;
  base.gateway_on = role == Role::kGateway;
  base.ports = ports;
  return base;
}

const char* RolePrefix(Role role) {
  switch (role) {
    case Role::kIssuer: return "[Issuer]";
    case Role::kAcquirer: return "[Acquirer]";
    case Role::kGateway: return "[Gateway]";
  }
  return "";
}

const JsonValue* FindByAccount(const std::vector<JsonValue>& records, const std::string& c_konta) {
  for (const auto& record : records) {
    if (record["C_Konta"].Text() == c_konta) return &record;
  }
  return nullptr;
}

BankServer::BankServer(ServerSetup setup) : setup_(std::move(setup)), dir_(MakeDataDir()) {
  if (setup_.ports.issuer == 0) setup_.ports = FreePorts(setup_.listen_address);
  std::string store;
  if (OnPostgresql()) {
    if (setup_.same_store != nullptr) {
      // Every server on one database seals with the same key.
      const std::string& other = setup_.same_store->DataDir();
      TColumnSeal::OfFolder(other);
      std::filesystem::copy_file(other + "/" + kSealKeyFile, dir_ + "/" + kSealKeyFile);
      std::filesystem::permissions(dir_ + "/" + kSealKeyFile,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      database_ = setup_.same_store->Database();
    } else {
      database_ = NewTestDatabase();
    }
    store = "[Store]\nEngine=postgresql\nConnection=" + database_ + "\n" +
            (setup_.instance.empty() ? "" : "Instance=" + setup_.instance + "\n");
  }
  const auto& p = setup_.ports;
  const auto& issuer = TestKeyPair(0);
  const auto& acquirer = TestKeyPair(1);
  const auto& gateway = TestKeyPair(2);
  std::ofstream ini(dir_ + "/ostrel.ini");
  ini << "[Keys]\n"
      << "IssuerPublicKey=" << issuer.public_key << "\n"
      << "IssuerPrivateKey=" << issuer.private_key << "\n"
      << "AcquirerPublicKey=" << acquirer.public_key << "\n"
      << "AcquirerPrivateKey=" << acquirer.private_key << "\n"
      << "GatewayPublicKey=" << gateway.public_key << "\n"
      << "GatewayPrivateKey=" << gateway.private_key << "\n"
      << "[Ports]\n"
      << "Send=" << p.send << "\nWallet=" << p.wallet << "\nIssuer=" << p.issuer << "\nAcquirer=" << p.acquirer
      << "\nGateway=" << p.gateway << "\nShop=" << p.shop << "\n"
      << "[Pauses]\nBeforeSendMs=" << setup_.before_send_ms << "\nAfterSessionKeyMs=" << setup_.after_session_key_ms << "\n"
      << (setup_.debit_timeout_ms > 0 ? "DebitTimeoutMs=" + std::to_string(setup_.debit_timeout_ms) + "\n" : "")
      << "[Network]\nListenAddress=" << setup_.listen_address << "\n"
      << "[Addresses]\nGateway=" << setup_.gateway_address << "\nIssuer=" << setup_.issuer_address
      << "\nAcquirer=" << setup_.acquirer_address << "\n"
      << "[Roles]\nIssuer=" << OnOff(setup_.issuer_on) << "\nAcquirer=" << OnOff(setup_.acquirer_on)
      << "\nGateway=" << OnOff(setup_.gateway_on) << "\n"
      // The tests read the pane lines from the server's standard output, a pipe.
      << "[Log]\nPaneLinesToStdout=yes\n"
      << store << setup_.extra_settings;
  ini.close();
  std::filesystem::permissions(dir_ + "/ostrel.ini", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
  if (setup_.keep_line) {
    process_.SetKeep([keep = setup_.keep_line](const std::string& line) {
      return line.rfind(kReadyLine, 0) == 0 || keep(line);
    });
  }
}

BankServer::~BankServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void BankServer::Start(const std::vector<std::string>& extra) {
  const std::size_t from = process_.LineCount();
  std::vector<std::string> argv = setup_.launcher;
  argv.insert(argv.end(), {BuiltProgram("ostrel"), "--headless", "--data-dir", dir_});
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_.Start(argv);
  // The key announcement of the last role comes after the listeners are bound.
  const int ready = process_.WaitForLine(
      [](const std::string& line) { return line.rfind(kReadyLine, 0) == 0; }, kWait,
      from);
  if (ready < 0) {
    std::string output;
    for (const auto& line : process_.Lines()) output += line + "\n";
    throw std::runtime_error("the server did not come up; its output:\n" + output + process_.Err());
  }
}

int BankServer::Stop() { return process_.Stop(); }

CommandResult BankServer::Ostrel(std::vector<std::string> args) const {
  args.insert(args.begin(), BuiltProgram("ostrel"));
  args.push_back("--data-dir");
  args.push_back(dir_);
  return RunCommand(args, kWait);
}

TPgConnection& BankServer::Db() const {
  if (database_.empty()) throw std::runtime_error("the server keeps its tables in SQLite files");
  if (!db_) {
    TPgAccounts tables(database_, dir_);  // the tables made, when the server has not made them yet
    db_ = std::make_unique<TPgConnection>(database_);
  }
  // A connection that a restart of the database server ended is made again here, so that no
  // test's own read fails for it.
  try {
    db_->Exec("SELECT 1");
  } catch (const EDatabaseError&) {
    db_ = std::make_unique<TPgConnection>(database_);
  }
  return *db_;
}

// On PostgreSQL the records are added in the database itself: the account commands change no
// record there yet (the listings read either engine).
void BankServer::Add(const Customer& c) const {
  if (OnPostgresql()) {
    Db().Exec("INSERT INTO zakaznik (\"Jmeno\", \"Prijmeni\", \"RC\", \"C_Konta\", \"Konto\", \"HASH\") "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {TPgValue::Bytes(Utf8ToCp1250(c.jmeno)), TPgValue::Bytes(Utf8ToCp1250(c.prijmeni)),
               TPgValue::Bytes(Utf8ToCp1250(c.rc)), TPgValue::Bytes(Utf8ToCp1250(c.c_konta)),
               static_cast<std::int64_t>(c.konto), TPgValue::Bytes(c.Hash())});
    return;
  }
  const auto result = Ostrel({"customer", "add", "--jmeno", c.jmeno, "--prijmeni", c.prijmeni, "--rc", c.rc,
                              "--heslo", c.heslo, "--c-konta", c.c_konta, "--konto", std::to_string(c.konto)});
  if (result.status != 0) throw std::runtime_error("customer add failed: " + result.out + result.err);
}

void BankServer::Add(const Merchant& m) const {
  if (OnPostgresql()) {
    Db().Exec("INSERT INTO obchod (\"Nazev\", \"ICO\", \"DIC\", \"C_Konta\", \"Konto\", \"HASH\") "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {TPgValue::Bytes(Utf8ToCp1250(m.nazev)), TPgValue::Bytes(Utf8ToCp1250(m.ico)),
               TPgValue::Bytes(Utf8ToCp1250(m.dic)), TPgValue::Bytes(Utf8ToCp1250(m.c_konta)),
               static_cast<std::int64_t>(m.konto), TPgValue::Bytes(m.Hash())});
    return;
  }
  const auto result = Ostrel({"merchant", "add", "--nazev", m.nazev, "--ico", m.ico, "--dic", m.dic, "--c-konta",
                              m.c_konta, "--konto", std::to_string(m.konto)});
  if (result.status != 0) throw std::runtime_error("merchant add failed: " + result.out + result.err);
}

std::vector<JsonValue> BankServer::Journal(bool open_only) const {
  std::vector<std::string> args = {"purchase", "list", "--json"};
  if (open_only) args.push_back("--open");
  const auto result = Ostrel(args);
  if (result.status != 0) throw std::runtime_error("purchase list failed: " + result.out + result.err);
  return ParseJson(result.out).items;
}

std::vector<JsonValue> BankServer::List(const std::string& table) const {
  const auto result = Ostrel({table, "list", "--json"});
  if (result.status != 0) throw std::runtime_error(table + " list failed: " + result.out + result.err);
  JsonValue value = ParseJson(result.out);
  if (value.kind != JsonValue::Kind::kArray) throw std::runtime_error(table + " list --json is no array");
  return value.items;
}

long long BankServer::CustomerBalance(const std::string& c_konta) const {
  return BalanceOf(List("customer"), c_konta, "customer");
}

long long BankServer::MerchantBalance(const std::string& c_konta) const {
  return BalanceOf(List("merchant"), c_konta, "merchant");
}

std::vector<JsonValue> BankServer::Payments() const { return List("payment"); }

CommandResult BankServer::Peer(std::vector<std::string> args, std::chrono::milliseconds timeout) const {
  return RunCommand(PeerArgv(std::move(args), timeout), timeout + std::chrono::seconds(5));
}

CommandResult BankServer::PeerOnTerminal(std::vector<std::string> args, std::chrono::milliseconds timeout,
                                         const TerminalReply& reply) const {
  return RunOnTerminal(PeerArgv(std::move(args), timeout), timeout + std::chrono::seconds(5), reply);
}

std::vector<std::string> BankServer::PeerArgv(std::vector<std::string> args, std::chrono::milliseconds timeout) const {
  const auto& p = setup_.ports;
  const double seconds = static_cast<double>(timeout.count()) / 1000.0;
  std::vector<std::string> argv = {BuiltProgram("ostrel-peer")};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> common = {
      "--issuer", setup_.issuer_address, "--acquirer", setup_.acquirer_address, "--gateway", setup_.gateway_address,
      "--issuer-port", std::to_string(p.issuer), "--acquirer-port", std::to_string(p.acquirer),
      "--gateway-port", std::to_string(p.gateway), "--wallet-port", std::to_string(p.wallet),
      "--shop-port", std::to_string(p.shop), "--timeout", std::to_string(seconds)};
  argv.insert(argv.end(), common.begin(), common.end());
  // The wallet and the shop listen on the first test address unless the test says where.
  for (const char* option : {"--wallet-address", "--shop-address"}) {
    if (std::find(args.begin(), args.end(), option) == args.end()) {
      argv.insert(argv.end(), {option, TestAddress(1)});
    }
  }
  return argv;
}

std::vector<std::string> BankServer::PeerArgs(const Customer& c) {
  return {"--jmeno", c.jmeno, "--prijmeni", c.prijmeni, "--rc", c.rc, "--heslo", c.heslo};
}

std::vector<std::string> BankServer::PeerArgs(const Merchant& m) {
  return {"--nazev", m.nazev, "--ico", m.ico, "--dic", m.dic};
}

std::vector<std::string> BankServer::Pane(Role role, std::size_t from) const {
  const std::string prefix = RolePrefix(role);
  std::vector<std::string> pane;
  const auto lines = process_.Lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == prefix) {
      pane.emplace_back();
    } else if (line.rfind(prefix + " ", 0) == 0) {
      pane.push_back(line.substr(prefix.size() + 1));
    }
  }
  return pane;
}

int BankServer::WaitPane(Role role, const std::string& text, std::size_t from, bool prefix,
                         std::chrono::milliseconds timeout) {
  const std::string want = std::string(RolePrefix(role)) + " " + text;
  return process_.WaitForLine(
      [&](const std::string& line) { return prefix ? line.rfind(want, 0) == 0 : line == want; }, timeout, from);
}

int BankServer::WaitPaneSequence(Role role, const std::vector<std::string>& lines, std::size_t from,
                                 std::string* missing, std::chrono::milliseconds timeout) {
  int at = static_cast<int>(from) - 1;
  for (const auto& line : lines) {
    at = WaitPane(role, line, static_cast<std::size_t>(at + 1), false, timeout);
    if (at < 0) {
      if (missing) *missing = line;
      return -1;
    }
  }
  return at;
}

}  // namespace ostrel::e2e
