#pragma once
// The server's settings, read from ostrel.ini in the data folder. Every value has the
// protocol's default, so a file that names only the keys runs the server as the protocol
// has it; tests set other ports and no pauses.
//
//   [Keys]      IssuerPublicKey, IssuerPrivateKey, AcquirerPublicKey, AcquirerPrivateKey,
//               GatewayPublicKey, GatewayPrivateKey
//   [Ports]     Send (2000), Wallet (2000), Issuer (2001), Acquirer (2002), Gateway (2003),
//               Shop (2004)
//   [Pauses]    BeforeSendMs (1000), AfterSessionKeyMs (2000), DebitTimeoutMs (60000)
//   [Network]   ListenAddress (all interfaces)
//   [Addresses] Gateway, Issuer, Acquirer (the host's own address when not set)
//   [Roles]     Issuer, Acquirer, Gateway = on | off (on)
//   [Partners]  Issuer, Acquirer, Gateway = confirms | document (confirms): how each partner
//               role in another process speaks; ProofSeconds (300)
//   [Banks]     MemoryDays (7): how long the banks remember the debits and transfers applied
//   [Limits]    QueueDatagrams (10000), PaneLines (10000), LogFileBytes (10485760),
//               LogFiles (5), Conversations (100000), ConversationIdleSeconds (3600),
//               Purchases (64)
//   [PeerKeys]  RotateSeconds (86400; 0: the gateway's own pair serves wallets and shops
//               too), GraceSeconds (600), MostDigests (1000000): the gateway's rotating key pairs
//               for its wallets and shops
//   [Engine]    Threads (0: one per core): the threads that open datagrams ahead of their
//               turn; 1 opens each in its handling, on the engine thread
//   [Store]     Engine = sqlite | postgresql (sqlite), Connection (a libpq connection string,
//               never with a password), Instance (the host's name): where the tables are kept,
//               and the name this server's gateway writes in a shared journal
//   [Log]       PaneLinesToStdout = auto | yes | no (auto): whether the headless server
//               prints the pane lines on standard output
//
// Threads: plain values; read at start on the main thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ini_file.h"
#include "core/secret.h"

namespace ostrel {

class ESettings : public Exception {
 public:
  using Exception::Exception;
};

inline const char kSettingsFileName[] = "ostrel.ini";

struct KeySettings {
  std::string IssuerPublicKey;
  Secret IssuerPrivateKey;
  std::string AcquirerPublicKey;
  Secret AcquirerPrivateKey;
  std::string GatewayPublicKey;
  Secret GatewayPrivateKey;
  // Empties the six texts, scrubbing the private ones.
  void Wipe();
};

struct PortSettings {
  int send = 2000;  // every datagram leaves from it
  int wallet = 2000;
  int issuer = 2001;
  int acquirer = 2002;
  int gateway = 2003;
  int shop = 2004;
};

// What a flood or a long run may take: the datagrams waiting for the engine, the lines each
// pane keeps, the size at which the traffic log is rotated and how many files it keeps.
struct LimitSettings {
  int queue_datagrams = 10000;
  int pane_lines = 10000;
  int log_file_bytes = 10 * 1024 * 1024;
  int log_files = 5;
  // The conversations each bank keeps with wallets or shops, and how long an idle one lives.
  int conversations = 100000;
  int conversation_idle_seconds = 3600;
  // The purchases the gateway runs side by side; a shop's purchase beyond them is refused.
  int purchases = 64;
};

// The engine's helpers: the threads that open datagrams (their RSA private work) ahead of
// their handling; 0 stands for one per core, 1 for none beside the engine thread.
struct EngineSettings {
  int threads = 0;
};

// Where the accounts, the banks' memories and the gateway's journal are kept: SQLite files in
// the data folder, or a PostgreSQL database that several servers may share. Connection is
// libpq's connection string; a password in it is refused (it belongs in ~/.pgpass, the file
// PGPASSFILE names, or peer authentication over the local socket). Instance names this server
// in a shared journal: each instance settles its own purchases.
enum class StoreEngine { kSqlite, kPostgresql };
struct StoreSettings {
  StoreEngine engine = StoreEngine::kSqlite;
  std::string connection;
  std::string instance;  // never empty once read: the host's name when not set
};

// Whether the headless server prints every pane line on standard output (the traffic log
// ostrel.log has them either way): Auto only when standard output is a terminal or the
// service manager's journal, Yes always, No never.
enum class PaneLinesToStdout { kAuto, kYes, kNo };

// How the partner roles that run in other processes speak. Roles of this system confirm: the
// gateway proves each session key it gives a bank with its signature, and the banks confirm
// every debit, credit and reversal. A partner that follows the protocol document alone does
// neither; it is known by its address only. The partners' public keys are those in [Keys].
struct PartnerSettings {
  bool issuer_confirms = true, acquirer_confirms = true, gateway_confirms = true;
  // How far the time in a gateway's proof may lie from the bank's clock.
  int proof_seconds = 300;
};

struct Settings {
  KeySettings keys;
  PortSettings ports;
  int before_send_ms = 1000;
  int after_session_key_ms = 2000;
  // How long the gateway waits after a debit for the purchase to complete before it reverses it.
  int debit_timeout_ms = 60000;
  std::string listen_address;  // empty: all interfaces
  std::string gateway_address, issuer_address, acquirer_address;  // empty: the host's own
  bool issuer_on = true, acquirer_on = true, gateway_on = true;
  // Days the banks remember each debit and transfer they applied, for reversals and repeats.
  int memory_days = 7;
  PartnerSettings partners;
  LimitSettings limits;
  EngineSettings engine;
  StoreSettings store;
  // The gateway's key pairs for its wallets and shops: replaced every RotateSeconds (0: none,
  // its own pair serves them), the one replaced kept GraceSeconds, and replaced early once
  // MostDigests single-use digests were taken under it.
  int peer_key_rotate_seconds = 24 * 3600;
  int peer_key_grace_seconds = 600;
  int peer_key_most_digests = 1000000;
  PaneLinesToStdout pane_lines_to_stdout = PaneLinesToStdout::kAuto;
};

// Reads the settings; a value that is present but malformed (a port that is no number from
// 0 to 65535, a pause below 0, a switch other than on/off) throws ESettings naming it.
Settings ReadSettings(const IniFile& ini);

// The [Keys] names, in the file's order, with pointers into a KeySettings: a public key's
// text or a private key's Secret.
struct KeyName {
  const char* name;
  std::string KeySettings::*public_key = nullptr;
  Secret KeySettings::*private_key = nullptr;

  bool IsPrivate() const { return private_key != nullptr; }
  std::string_view Text(const KeySettings& keys) const {
    return IsPrivate() ? (keys.*private_key).view() : std::string_view(keys.*public_key);
  }
  // A private key's text is taken into its Secret and scrubbed where it was.
  void Set(KeySettings& keys, std::string text) const {
    if (IsPrivate()) {
      keys.*private_key = Secret(std::move(text));
    } else {
      keys.*public_key = std::move(text);
    }
  }
};
inline constexpr KeyName kKeyNames[] = {
    {"IssuerPublicKey", &KeySettings::IssuerPublicKey},
    {"IssuerPrivateKey", nullptr, &KeySettings::IssuerPrivateKey},
    {"AcquirerPublicKey", &KeySettings::AcquirerPublicKey},
    {"AcquirerPrivateKey", nullptr, &KeySettings::AcquirerPrivateKey},
    {"GatewayPublicKey", &KeySettings::GatewayPublicKey},
    {"GatewayPrivateKey", nullptr, &KeySettings::GatewayPrivateKey},
};

// The sections and names ReadSettings does not know, each as "unknown section [Pauzes]" or
// "unknown setting [Pauses] BeforeSend", for a warning at start: a misspelt name would
// otherwise leave its value at the default without a word.
std::vector<std::string> UnknownSettings(const IniFile& ini);

bool HasAnyKey(const KeySettings& keys);
void WriteKeys(IniFile& ini, const KeySettings& keys);

// The file a first run writes: the keys given and every other value at its default, with
// the optional sections as comments.
IniFile NewSettingsFile(const KeySettings& keys);

}  // namespace ostrel
