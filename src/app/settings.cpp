/*
 * Turns an ini file into a Settings value, and a set of keys back into an ini file. ReadSettings
 * starts from the defaults in the structs; numbers and switches keep theirs when the entry is
 * missing or empty and throw ESettings when it is malformed, while texts are taken as they stand.
 * The key handling walks kKeyNames and reaches the fields through member pointers, so a key added
 * to that table is read, wiped and written with no change here.
 */
#include "app/settings.h"

#include <charconv>

namespace ostrel {
namespace {

int ReadInt(const IniFile& ini, const char* section, const char* name, int fallback, int min,
            int max) {
  auto value = ini.Get(section, name);
  if (!value || value->empty()) return fallback;
  int n = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  auto [p, ec] = std::from_chars(begin, end, n);
  // The whole text must be the number: "2001x" stops at the x, so p is not end, and a leading
  // space or plus sign is refused. Digits too large for an int set ec, and 70000 for a port fails
  // the test against max.
  if (ec != std::errc() || p != end || n < min || n > max) {
    throw ESettings(std::string("[") + section + "] " + name + " = " + *value +
                    ": not a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max));
  }
  return n;
}

bool ReadSwitch(const IniFile& ini, const char* name) {
  auto value = ini.Get("Roles", name);
  if (!value || value->empty()) return true;
  std::string v;
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be. "ON" and "Yes" both count as on.
  for (char c : *value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "on" || v == "1" || v == "yes" || v == "true") return true;
  if (v == "off" || v == "0" || v == "no" || v == "false") return false;
  throw ESettings(std::string("[Roles] ") + name + " = " + *value + ": expected on or off");
}

// Missing and empty look the same to the caller. A missing key is therefore no error here;
// CheckRoleKeys reports it.
std::string ReadText(const IniFile& ini, const char* section, const char* name) {
  return ini.Get(section, name).value_or("");
}

}  // namespace

Settings ReadSettings(const IniFile& ini) {
  Settings s;
  for (const KeyName& key : kKeyNames) s.keys.*key.field = ReadText(ini, "Keys", key.name);
  PortSettings& p = s.ports;
  // Send alone may be 0; the other ports start at 1.
  p.send = ReadInt(ini, "Ports", "Send", p.send, 0, 65535);
  p.wallet = ReadInt(ini, "Ports", "Wallet", p.wallet, 1, 65535);
  p.issuer = ReadInt(ini, "Ports", "Issuer", p.issuer, 1, 65535);
  p.acquirer = ReadInt(ini, "Ports", "Acquirer", p.acquirer, 1, 65535);
  p.gateway = ReadInt(ini, "Ports", "Gateway", p.gateway, 1, 65535);
  p.shop = ReadInt(ini, "Ports", "Shop", p.shop, 1, 65535);
  // A day in milliseconds, 86400000, which fits a 32-bit int.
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
  LimitSettings& l = s.limits;
  l.queue_datagrams = ReadInt(ini, "Limits", "QueueDatagrams", l.queue_datagrams, 1, 10000000);
  l.pane_lines = ReadInt(ini, "Limits", "PaneLines", l.pane_lines, 1, 10000000);
  l.log_file_bytes = ReadInt(ini, "Limits", "LogFileBytes", l.log_file_bytes, 4096, 1 << 30);
  l.log_files = ReadInt(ini, "Limits", "LogFiles", l.log_files, 1, 100);
  // Only the three roles' ports are compared, even for a role that is off. Send and Wallet are
  // left out, as both are 2000 by default.
  if (p.issuer == p.acquirer || p.issuer == p.gateway || p.acquirer == p.gateway) {
    throw ESettings("[Ports] Issuer, Acquirer and Gateway must be three different ports");
  }
  return s;
}

void KeySettings::Wipe() {
  for (const KeyName& key : kKeyNames) {
    std::string& text = this->*key.field;
    // Writing through volatile keeps the compiler from dropping stores to a text that is about to
    // be emptied. The clear comes last, because it sets the size to 0 and the loop would then
    // overwrite nothing.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
  }
}

bool HasAnyKey(const KeySettings& keys) {
  for (const KeyName& key : kKeyNames) {
    // The parentheses are needed, since a plain dot binds tighter than the member pointer
    // operator.
    if (!(keys.*key.field).empty()) return true;
  }
  return false;
}

void WriteKeys(IniFile& ini, const KeySettings& keys) {
  for (const KeyName& key : kKeyNames) ini.Set("Keys", key.name, keys.*key.field);
}

// The defaults stand here a second time. One changed in settings.h must be changed here too, or
// each new file would go on setting the old value.
IniFile NewSettingsFile(const KeySettings& keys) {
  std::string text =
      "; ostrel settings. This file holds the roles' private keys: keep it private (mode 0600).\n"
      "[Keys]\n";
  for (const KeyName& key : kKeyNames) text += std::string(key.name) + " = " + keys.*key.field + "\n";
  text +=
      "\n[Ports]\n"
      "Send = 2000\nWallet = 2000\nIssuer = 2001\nAcquirer = 2002\nGateway = 2003\nShop = 2004\n"
      "\n[Pauses]\n"
      "BeforeSendMs = 1000\nAfterSessionKeyMs = 2000\nDebitTimeoutMs = 60000\n"
      "\n[Network]\n"
      "; ListenAddress = 127.0.0.1   (default: all interfaces)\n"
      "\n[Addresses]\n"
      "; Gateway = 127.0.0.1   (default: this host's own address)\n"
      "; Issuer = 127.0.0.1\n"
      "; Acquirer = 127.0.0.1\n"
      "\n[Roles]\n"
      "Issuer = on\nAcquirer = on\nGateway = on\n"
      "\n[Banks]\n"
      "MemoryDays = 7\n"
      "\n[Limits]\n"
      "; QueueDatagrams = 10000   (datagrams waiting for their turn; the kernel drops more)\n"
      "; PaneLines = 10000        (lines each pane keeps, in the window too)\n"
      "; LogFileBytes = 10485760  (ostrel.log is rotated at this size)\n"
      "; LogFiles = 5             (rotated logs kept)\n";
  return IniFile::Parse(text);
}

}  // namespace ostrel
