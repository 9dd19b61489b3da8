/*
 * Turns a parsed settings file into a checked Settings value, and builds the text of a new file.
 * ReadSettings refuses repeated names first, then reads each section through small readers that
 * share one rule: an absent or empty value takes its default, and one that does not fit throws
 * ESettings with its section and name. UnknownSettings reports leftovers without throwing, against
 * the same table that gives the duplicate check its section names. The key functions all walk
 * kKeyNames, so reading, wiping, testing and writing cover the same keys.
 */
#include "app/settings.h"

#include <cctype>
#include <charconv>

#include <unistd.h>

#include "platform/pg_session.h"

namespace ostrel {
namespace {

// The fallback is returned as it is, without a check against min and max; ReadSettings passes the
// field's own default, which therefore has to lie in the range by itself.
int ReadInt(const IniFile& ini, const char* section, const char* name, int fallback, int min,
            int max) {
  auto value = ini.Get(section, name);
  if (!value || value->empty()) return fallback;
  int n = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  auto [p, ec] = std::from_chars(begin, end, n);
  // Three ways to fail: ec for text that is no number or does not fit an int, p != end for
  // anything left after the digits ('2000x' stops at the x), and the range. Wallet = 0 parses well
  // but is under its minimum of 1, so it throws too.
  if (ec != std::errc() || p != end || n < min || n > max) {
    throw ESettings(std::string("[") + section + "] " + name + " = " + *value +
                    ": not a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max));
  }
  return n;
}

// A role runs unless it is switched off: absent or empty counts as on. A word outside the two
// lists, such as 'disabled', throws, so that a role meant to be off is not left running by a
// misspelling.
bool ReadSwitch(const IniFile& ini, const char* name) {
  auto value = ini.Get("Roles", name);
  if (!value || value->empty()) return true;
  std::string v;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes from 0x80 up become where char is signed.
  for (char c : *value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "on" || v == "1" || v == "yes" || v == "true") return true;
  if (v == "off" || v == "0" || v == "no" || v == "false") return false;
  throw ESettings(std::string("[Roles] ") + name + " = " + *value + ": expected on or off");
}

// "confirms" (a role of this system) or "document" (one that follows the protocol document).
bool ReadConfirms(const IniFile& ini, const char* name) {
  // Without a value the partner is taken to confirm; the mode that proves less, 'document', has to
  // be written out.
  auto value = ini.Get("Partners", name);
  if (!value || value->empty()) return true;
  std::string v;
  for (char c : *value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "confirms") return true;
  if (v == "document") return false;
  throw ESettings(std::string("[Partners] ") + name + " = " + *value +
                  ": expected confirms or document");
}

// kAuto is passed on undecided: HeadlessCommand looks at what standard output is when it starts
// and chooses then.
PaneLinesToStdout ReadPaneLinesToStdout(const IniFile& ini) {
  auto value = ini.Get("Log", "PaneLinesToStdout");
  if (!value || value->empty()) return PaneLinesToStdout::kAuto;
  std::string v;
  for (char c : *value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "auto") return PaneLinesToStdout::kAuto;
  if (v == "yes") return PaneLinesToStdout::kYes;
  if (v == "no") return PaneLinesToStdout::kNo;
  throw ESettings("[Log] PaneLinesToStdout = " + *value + ": expected auto, yes or no");
}

// Absent and empty both come back as an empty string, so callers cannot tell them apart; what
// empty means is decided where the value is used.
std::string ReadText(const IniFile& ini, const char* section, const char* name) {
  return ini.Get(section, name).value_or("");
}

// The engine is settled first because the connection string is required and checked for PostgreSQL
// alone. With SQLite a Connection left in the file is kept but neither needed nor examined.
StoreSettings ReadStore(const IniFile& ini) {
  StoreSettings store;
  std::string engine;
  for (char c : ReadText(ini, "Store", "Engine")) {
    engine += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (engine.empty() || engine == "sqlite") {
    store.engine = StoreEngine::kSqlite;
  } else if (engine == "postgresql") {
    store.engine = StoreEngine::kPostgresql;
  } else {
    // Read again from the file, so that the message shows the value as the operator wrote it and
    // not the lower-cased copy.
    throw ESettings("[Store] Engine = " + ReadText(ini, "Store", "Engine") +
                    ": expected sqlite or postgresql");
  }
  store.connection = ReadText(ini, "Store", "Connection");
  if (store.engine == StoreEngine::kPostgresql) {
    if (store.connection.empty()) {
      throw ESettings("[Store] Engine = postgresql needs [Store] Connection, a libpq connection string "
                      "such as 'host=/run/postgresql dbname=ostrel'");
    }
    // The database error is turned into an ESettings, so a malformed string is reported like the
    // other bad settings, with its section and name in front.
    try {
      CheckConnectionString(store.connection);
    } catch (const EDatabaseError& e) {
      throw ESettings("[Store] Connection: " + e.Message());
    }
  }
  store.instance = ReadText(ini, "Store", "Instance");
  if (store.instance.empty()) {
    // The buffer is zeroed and gethostname is offered one byte less than it holds, so the name
    // ends in a zero even if it is cut short without one. If the call fails or gives an empty
    // name, the fixed name below stands in, and the instance is never empty.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) store.instance = host;
    if (store.instance.empty()) store.instance = "ostrel";
  }
  // Checked after the fallbacks, so the limit binds a host name as well as a configured one. The
  // length is in bytes: 32 letters of two bytes each in UTF-8 just fit.
  if (store.instance.size() > 64) {
    throw ESettings("[Store] Instance is longer than 64 characters");
  }
  // Going through the bytes as unsigned char lets those from 0x80 up pass, so a UTF-8 name is
  // accepted; as signed values they would be negative and fall under 0x20.
  for (unsigned char c : store.instance) {
    if (c < 0x20 || c == 0x7f) throw ESettings("[Store] Instance may hold no control character");
  }
  return store;
}

// One section with its names, in the spelling the messages use. The pointers are to string
// literals, which live as long as the program, so nothing here owns text.
struct KnownSection {
  const char* section;
  std::vector<const char*> names;
};

// Every section and name ReadSettings reads; keep it beside ReadSettings.
const std::vector<KnownSection>& Known() {
  // Built at the first call and shared from then on. A setting that ReadSettings reads but this
  // table lacks would take effect and still be reported as ignored.
  static const std::vector<KnownSection> known = {
      {"Keys", {"IssuerPublicKey", "IssuerPrivateKey", "AcquirerPublicKey", "AcquirerPrivateKey", "GatewayPublicKey",
                "GatewayPrivateKey"}},
      {"Ports", {"Send", "Wallet", "Issuer", "Acquirer", "Gateway", "Shop"}},
      {"Pauses", {"BeforeSendMs", "AfterSessionKeyMs", "DebitTimeoutMs"}},
      {"Network", {"ListenAddress"}},
      {"Addresses", {"Gateway", "Issuer", "Acquirer"}},
      {"Roles", {"Issuer", "Acquirer", "Gateway"}},
      {"PeerKeys", {"RotateSeconds", "GraceSeconds", "MostDigests"}},
      {"Limits", {"QueueDatagrams", "PaneLines", "LogFileBytes", "LogFiles", "Conversations",
                  "ConversationIdleSeconds", "Purchases"}},
      {"Banks", {"MemoryDays"}},
      {"Partners", {"Issuer", "Acquirer", "Gateway", "ProofSeconds"}},
      {"Engine", {"Threads"}},
      {"Store", {"Engine", "Connection", "Instance"}},
      {"Log", {"PaneLinesToStdout"}},
  };
  return known;
}

// Compares without regard to case, on copies, so neither argument changes: 'ports' matches
// 'Ports'.
bool Same(const std::string& a, const char* b) {
  std::string x = a, y = b;
  for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return x == y;
}

}  // namespace

// Gives one line for each find and leaves the decision to the caller. An unknown section yields a
// single line and its names are skipped: a misspelt [Port] with five values gives one note, while
// 'Walet' under [Ports] gives a note for that name.
std::vector<std::string> UnknownSettings(const IniFile& ini) {
  std::vector<std::string> unknown;
  for (const std::string& section : ini.Sections()) {
    const KnownSection* known = nullptr;
    for (const KnownSection& k : Known()) {
      if (Same(section, k.section)) known = &k;
    }
    if (!known) {
      unknown.push_back("unknown section [" + section + "] in " + kSettingsFileName + " (ignored)");
      continue;
    }
    for (const std::string& name : ini.Names(section)) {
      bool found = false;
      for (const char* k : known->names) found = found || Same(name, k);
      if (!found) {
        unknown.push_back("unknown setting [" + std::string(known->section) + "] " + name + " in " + kSettingsFileName +
                          " (ignored)");
      }
    }
  }
  // The empty section name asks for what stands ahead of the first section header.
  for (const std::string& name : ini.Names("")) {
    unknown.push_back("setting " + name + " in " + kSettingsFileName + " stands before any section (ignored)");
  }
  return unknown;
}

namespace {

// A value given twice: the reader would take the last and keygen replace the first, so which
// one counts is a guess; refused, named by its section (as ReadSettings knows it) and name.
void RefuseValuesGivenTwice(const IniFile& ini) {
  // Sections already gone through, compared without case, so that each is examined once.
  std::vector<std::string> seen_sections;
  for (const std::string& written : ini.Sections()) {
    bool seen = false;
    for (const std::string& s : seen_sections) seen = seen || Same(written, s.c_str());
    if (seen) continue;
    seen_sections.push_back(written);
    // The file's own spelling stays for a section the table does not know. Such a section is still
    // checked, so a repeated name is refused even where its value would be ignored.
    std::string section = written;
    for (const KnownSection& k : Known()) {
      if (Same(written, k.section)) section = k.section;
    }
    std::vector<std::string> names;
    for (const std::string& name : ini.Names(written)) {
      // Each name is compared with those before it, so 'Wallet' followed by 'wallet' throws at the
      // second, which is the spelling shown.
      for (const std::string& before : names) {
        if (Same(name, before.c_str())) {
          throw ESettings("[" + section + "] " + name + " is given twice in " + kSettingsFileName +
                          "; keep one of them");
        }
      }
      names.push_back(name);
    }
  }
}

}  // namespace

// Starts from a default Settings and hands each numeric field its own present value as the
// fallback, so those defaults live in the struct and not here. The first fault throws, and the
// caller gets no half-read settings.
Settings ReadSettings(const IniFile& ini) {
  // Must come before the reads: Get gives back one value for a name, which would hide that there
  // were two.
  RefuseValuesGivenTwice(ini);
  Settings s;
  for (const KeyName& key : kKeyNames) key.Set(s.keys, ReadText(ini, "Keys", key.name));
  PortSettings& p = s.ports;
  // Send alone may be 0, with which a socket leaves the choice of port to the system. The others
  // are ports that somebody has to send to, so they need a fixed number.
  p.send = ReadInt(ini, "Ports", "Send", p.send, 0, 65535);
  p.wallet = ReadInt(ini, "Ports", "Wallet", p.wallet, 1, 65535);
  p.issuer = ReadInt(ini, "Ports", "Issuer", p.issuer, 1, 65535);
  p.acquirer = ReadInt(ini, "Ports", "Acquirer", p.acquirer, 1, 65535);
  p.gateway = ReadInt(ini, "Ports", "Gateway", p.gateway, 1, 65535);
  p.shop = ReadInt(ini, "Ports", "Shop", p.shop, 1, 65535);
  // A day in milliseconds, 86,400,000, which fits an int; it bounds all three pauses.
  const int kDay = 24 * 3600 * 1000;
  s.before_send_ms = ReadInt(ini, "Pauses", "BeforeSendMs", s.before_send_ms, 0, kDay);
  s.after_session_key_ms =
      ReadInt(ini, "Pauses", "AfterSessionKeyMs", s.after_session_key_ms, 0, kDay);
  s.debit_timeout_ms = ReadInt(ini, "Pauses", "DebitTimeoutMs", s.debit_timeout_ms, 0, kDay);
  s.listen_address = ReadText(ini, "Network", "ListenAddress");
  s.gateway_address = ReadText(ini, "Addresses", "Gateway");
  s.issuer_address = ReadText(ini, "Addresses", "Issuer");
  s.acquirer_address = ReadText(ini, "Addresses", "Acquirer");
  s.issuer_on = ReadSwitch(ini, "Issuer");
  s.acquirer_on = ReadSwitch(ini, "Acquirer");
  s.gateway_on = ReadSwitch(ini, "Gateway");
  s.memory_days = ReadInt(ini, "Banks", "MemoryDays", s.memory_days, 1, 3650);
  s.partners.issuer_confirms = ReadConfirms(ini, "Issuer");
  s.partners.acquirer_confirms = ReadConfirms(ini, "Acquirer");
  s.partners.gateway_confirms = ReadConfirms(ini, "Gateway");
  s.partners.proof_seconds =
      ReadInt(ini, "Partners", "ProofSeconds", s.partners.proof_seconds, 10, 86400);
  // The upper bound is 31,622,400 seconds, well within an int. The lower bound is 0 here because
  // that value turns rotation off, while the grace period below starts at 1.
  s.peer_key_rotate_seconds = ReadInt(ini, "PeerKeys", "RotateSeconds", s.peer_key_rotate_seconds, 0, 366 * 24 * 3600);
  s.peer_key_grace_seconds = ReadInt(ini, "PeerKeys", "GraceSeconds", s.peer_key_grace_seconds, 1, 24 * 3600);
  s.peer_key_most_digests = ReadInt(ini, "PeerKeys", "MostDigests", s.peer_key_most_digests, 100, 1000000000);
  LimitSettings& l = s.limits;
  l.queue_datagrams = ReadInt(ini, "Limits", "QueueDatagrams", l.queue_datagrams, 1, 10000000);
  l.pane_lines = ReadInt(ini, "Limits", "PaneLines", l.pane_lines, 1, 10000000);
  // 1 << 30 is 1,073,741,824, the highest power of two a 32-bit int holds, so the bound cannot
  // overflow ReadInt. AttachAuditLog widens the value to 64 bits for the log.
  l.log_file_bytes = ReadInt(ini, "Limits", "LogFileBytes", l.log_file_bytes, 4096, 1 << 30);
  l.log_files = ReadInt(ini, "Limits", "LogFiles", l.log_files, 1, 100);
  l.conversations = ReadInt(ini, "Limits", "Conversations", l.conversations, 1, 10000000);
  l.conversation_idle_seconds =
      ReadInt(ini, "Limits", "ConversationIdleSeconds", l.conversation_idle_seconds, 1, 30 * 24 * 3600);
  l.purchases = ReadInt(ini, "Limits", "Purchases", l.purchases, 1, 100000);
  s.engine.threads = ReadInt(ini, "Engine", "Threads", s.engine.threads, 0, 1024);
  s.pane_lines_to_stdout = ReadPaneLinesToStdout(ini);
  s.store = ReadStore(ini);
  // Compared on the final values, so a port left out takes part with its default, and so does the
  // port of a role switched off. Send, Wallet and Shop are not compared: the file written below
  // gives Send and Wallet the same 2000.
  if (p.issuer == p.acquirer || p.issuer == p.gateway || p.acquirer == p.gateway) {
    throw ESettings("[Ports] Issuer, Acquirer and Gateway must be three different ports");
  }
  return s;
}

// Sets each key to empty, so HasAnyKey answers false for this object afterwards; the other
// settings are not touched.
void KeySettings::Wipe() {
  for (const KeyName& key : kKeyNames) key.Set(*this, std::string());
}

// One key is enough: a file with a single public key gives true, so the caller can tell a file
// without keys from one with an incomplete set.
bool HasAnyKey(const KeySettings& keys) {
  for (const KeyName& key : kKeyNames) {
    if (!key.Text(keys).empty()) return true;
  }
  return false;
}

// Replaces or adds only the names under [Keys]. The caller's file object holds the keys from here
// on, private ones included.
void WriteKeys(IniFile& ini, const KeySettings& keys) {
  for (const KeyName& key : kKeyNames) {
    std::string text(key.Text(keys));
    ini.Set("Keys", key.name, text);
    // Each key passes through a plain local string, overwritten as soon as Set has used it.
    Scrub(text);
  }
}

// Only builds the file in memory; putting it on disk is left to the caller. The text is parsed
// back into an IniFile, so the result comes from the parser and not from a second way of building
// one.
IniFile NewSettingsFile(const KeySettings& keys) {
  Secret text(
      "; ostrel settings. This file holds the roles' private keys: keep it private (mode 0600).\n"
      "; A value left out takes its default; 'ostrel keygen --force' makes new key pairs.\n"
      "[Keys]\n"
      "; Each role's RSA key pair (512 bits), as 'ostrel keygen' writes them.\n");
  text.reserve(8192);  // the whole file: no copy of the keys is left behind by a growth
  // A key that is empty is still written, as a name with nothing after the equals sign; ReadText
  // later treats that like a missing one.
  for (const KeyName& key : kKeyNames) {
    text.append(key.name).append(" = ").append(key.Text(keys)).append("\n");
  }
  // Names without a semicolon are set in the new file, while those behind one only show a default
  // and stay absent, so ReadSettings falls back on the struct for them. A default changed there
  // has to be changed in this text as well, and lines added here use up the room reserved above.
  text +=
      "\n[Ports]\n"
      "; The UDP port every datagram of the server leaves from.\n"
      "Send = 2000\n"
      "; Where the customers' wallets and the merchants' shops listen for the answers.\n"
      "Wallet = 2000\n"
      "Shop = 2004\n"
      "; Where the three roles listen: three different ports.\n"
      "Issuer = 2001\n"
      "Acquirer = 2002\n"
      "Gateway = 2003\n"
      "\n[Pauses]\n"
      "; Milliseconds the server waits before each datagram it sends.\n"
      "BeforeSendMs = 1000\n"
      "; Milliseconds a role waits after taking a session key before it answers.\n"
      "AfterSessionKeyMs = 2000\n"
      "; Milliseconds the gateway waits after a debit for the purchase to complete before it reverses it.\n"
      "DebitTimeoutMs = 60000\n"
      "\n[Network]\n"
      "; The address the listeners bind to (default: all interfaces).\n"
      "; ListenAddress = 127.0.0.1\n"
      "\n[Addresses]\n"
      "; Where each role is reached, told to the peers (default: this host's own address).\n"
      "; Gateway = 127.0.0.1\n"
      "; Issuer = 127.0.0.1\n"
      "; Acquirer = 127.0.0.1\n"
      "\n[Roles]\n"
      "; Which roles this server runs: on or off (the three roles may run on three hosts).\n"
      "Issuer = on\n"
      "Acquirer = on\n"
      "Gateway = on\n"
      "\n[Partners]\n"
      "; How each partner role that runs in another process speaks: 'confirms' for a server of\n"
      "; this program (the gateway signs each session key it gives a bank, the banks confirm every\n"
      "; debit, credit and reversal) or 'document' for a bank or gateway that follows the protocol\n"
      "; document alone, which proves nothing but its address: keep such links on a private network.\n"
      "; Roles of this server always confirm. The partners' public keys are those in [Keys]: on\n"
      "; three hosts, put each partner's public key there (see the administrator's guide).\n"
      "Issuer = confirms\n"
      "Acquirer = confirms\n"
      "Gateway = confirms\n"
      "; Seconds a gateway's signature stays fresh; the hosts' clocks must agree within it.\n"
      "ProofSeconds = 300\n"
      "\n[Banks]\n"
      "; Days the banks remember each debit and transfer they applied, for reversals and repeats.\n"
      "MemoryDays = 7\n"
      "\n[PeerKeys]\n"
      "; The gateway's key pairs for its wallets and shops (its own pair, which the banks know,\n"
      "; never changes): a new one every RotateSeconds (0: the own pair serves them too), the\n"
      "; one it replaced still opening what its peers send for GraceSeconds, and a new one early\n"
      "; once MostDigests packets were kept from being used twice under one. What was sent for\n"
      "; a pair that has gone can never be opened again, so its records of use go with it.\n"
      "; RotateSeconds = 86400\n"
      "; GraceSeconds = 600\n"
      "; MostDigests = 1000000\n"
      "\n[Limits]\n"
      "; Datagrams waiting for their turn; the kernel drops more, and the panes say how many.\n"
      "; QueueDatagrams = 10000\n"
      "; The lines each pane keeps, in the window too.\n"
      "; PaneLines = 10000\n"
      "; The size at which the traffic log ostrel.log (every pane line) is rotated, and how many\n"
      "; rotated logs are kept. The account audit trail audit.log is never rotated.\n"
      "; LogFileBytes = 10485760\n"
      "; LogFiles = 5\n"
      "; The conversations each bank keeps with wallets or shops (one per address; the one heard\n"
      "; from least recently goes first), and the seconds an idle one lives.\n"
      "; Conversations = 100000\n"
      "; ConversationIdleSeconds = 3600\n"
      "; The purchases the gateway runs side by side; a shop's 3 beyond them is refused (25).\n"
      "; Purchases = 64\n"
      "\n[Engine]\n"
      "; The threads that open datagrams (their RSA work) ahead of their turn, beside the one\n"
      "; that handles them in order: 0 one per core, 1 none.\n"
      "; Threads = 0\n"
      "\n[Store]\n"
      "; Where the accounts, the banks' memories and the gateway's journal are kept: sqlite (files\n"
      "; in this folder) or postgresql (a database several servers may share; see the\n"
      "; administrator's guide, and 'ostrel store init' to create its tables).\n"
      "Engine = sqlite\n"
      "; For postgresql, libpq's connection string. Never put a password here: the server finds\n"
      "; it in ~/.pgpass or the file PGPASSFILE names, or logs in over the local socket as its\n"
      "; own user (peer authentication).\n"
      "; Connection = host=/run/postgresql dbname=ostrel\n"
      "; The name this server writes in a shared journal; each instance settles only its own\n"
      "; purchases at start (default: this host's name).\n"
      "; Instance = bank-1\n"
      "\n[Log]\n"
      "; Whether the headless server also prints every pane line on standard output: auto (only\n"
      "; when standard output is a terminal, or the journal under systemd), yes or no. The\n"
      "; traffic log ostrel.log keeps them either way.\n"
      "PaneLinesToStdout = auto\n";
  // Parse gets an ordinary string, which means one more copy of the private keys; it is
  // overwritten before the function returns.
  std::string whole(text.view());
  IniFile file = IniFile::Parse(whole);
  Scrub(whole);
  return file;
}

}  // namespace ostrel
