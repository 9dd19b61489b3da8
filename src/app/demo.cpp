/*
 * Sets up a throwaway bank on the loopback address and tells the user how to pay in it.
 * MakeDemoFolder writes the folder and its settings, AddDemoAccounts fills tables the caller has
 * already opened, and PrintDemoGuide turns the accounts it returns into commands to type. One
 * constant feeds both the records and the printed arguments, so the two agree. The folder's path
 * is not remembered here: the caller keeps it and hands it to RemoveDemoFolder.
 */
#include "app/demo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/role_keys.h"
#include "platform/cp1250.h"
#include "platform/data_dir.h"
#include "records/hash_code.h"

namespace ostrel {
namespace {

// Filled by position, so the order must follow the fields of DemoAccounts. The customer's 5000
// covers the guide's purchase of 250 twenty times over.
const DemoAccounts kDemo = {"Jan",      "Novák",      "7001011234", "demo",
                            "Knihkupectví U Lípy", "12345678", "CZ12345678",
                            5000,       0};

// Quotes for a POSIX shell, and only when needed: Jan stays bare, while O'Neil becomes
// 'O'\''Neil', since a single quote cannot stand inside single quotes and has to close them, be
// escaped and reopen them.
std::string Quote(const std::string& text) {
  if (text.find_first_of(" '\"$\\") == std::string::npos) return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One new record: its text fields in the order given, then its balance.
void AddRecord(TTable& table,
               std::initializer_list<std::pair<const char*, std::string>> fields, int konto) {
  table.Insert();
  for (const auto& [name, value] : fields) table.SetFieldAsString(name, value);
  table.SetFieldAsInteger("Konto", konto);
  table.Post();
}

}  // namespace

std::string MakeDemoFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-demo-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp overwrites the X's in place, hence the writable, null-terminated copy, and makes the
  // folder with mode 0700, which keeps the private keys to this user. Pattern itself stays
  // unchanged for the error message.
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw Exception("cannot make a demo data folder from " + pattern + ": " +
                    std::strerror(errno));
  }
  std::string folder(buffer.data());
  IniFile ini = NewSettingsFile(FreshRoleKeys());
  ini.Set("Network", "ListenAddress", "127.0.0.1");
  ini.Set("Addresses", "Gateway", "127.0.0.1");
  ini.Set("Addresses", "Issuer", "127.0.0.1");
  ini.Set("Addresses", "Acquirer", "127.0.0.1");
  ini.Save(folder + "/" + kSettingsFileName);
  return folder;
}

void RemoveDemoFolder(const std::string& folder, const std::function<void(const std::string&)>& note) {
  std::error_code error;
  // The error_code form reports a failure instead of throwing, so it reaches the note; a folder
  // already gone counts as removed.
  std::filesystem::remove_all(folder, error);
  if (!error) {
    note("removed the demo data folder " + folder);
    return;
  }
  note("cannot remove the demo data folder " + folder + " (" + error.message() +
       "): it holds fresh private keys; remove it yourself");
}

DemoAccounts AddDemoAccounts(TAccounts& accounts) {
  const DemoAccounts& d = kDemo;
  // The fields are given in UTF-8 but the HASH is computed over code page 1250 bytes: the "á" of
  // Novák is C3 A1 in one and E1 in the other. Heslo is stored empty; the password enters only the
  // HASH.
  AddRecord(accounts.Customers(),
            {{"Jmeno", d.jmeno},
             {"Prijmeni", d.prijmeni},
             {"RC", d.rc},
             {"Obec", "Praha"},
             {"C_Konta", "1234567890/0100"},
             {"Heslo", ""},
             {"HASH", CustomerHashCode(Utf8ToCp1250(d.jmeno), Utf8ToCp1250(d.prijmeni),
                                       Utf8ToCp1250(d.rc), Utf8ToCp1250(d.heslo))}},
            d.customer_balance);
  AddRecord(accounts.Merchants(),
            {{"Nazev", d.nazev},
             {"ICO", d.ico},
             {"DIC", d.dic},
             {"Obec", "Brno"},
             {"C_Konta", "9876543210/0300"},
             {"HASH", MerchantHashCode(Utf8ToCp1250(d.nazev), Utf8ToCp1250(d.ico),
                                       Utf8ToCp1250(d.dic))}},
            d.merchant_balance);
  return d;
}

void PrintDemoGuide(const DemoAccounts& d, const Settings& settings) {
  std::string peer = ProgramFolder() + "/ostrel-peer";
  // Shorter when the user stands above the build folder, as after scripts/run.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    // The closing slash makes only whole folder names match: from /src, /src/build/ostrel-peer
    // shortens to build/ostrel-peer, but /src2/build/ostrel-peer stays whole.
    std::string here = std::string(cwd) + "/";
    std::free(cwd);
    if (peer.rfind(here, 0) == 0) peer = peer.substr(here.size());
  }
  std::string customer = " --jmeno " + Quote(d.jmeno) + " --prijmeni " + Quote(d.prijmeni) +
                         " --rc " + Quote(d.rc) + " --heslo " + Quote(d.heslo);
  std::string merchant = " --nazev " + Quote(d.nazev) + " --ico " + Quote(d.ico) + " --dic " +
                         Quote(d.dic);
  // The seconds are cut to whole ones and one is added: pauses of 450 and 300 ms give 9000 + 600 =
  // 9600 ms, shown as 10.
  std::string text =
      "ostrel: demo accounts: customer " + d.jmeno + " " + d.prijmeni + " (balance " +
      std::to_string(d.customer_balance) + " Kč), merchant " + d.nazev + " (balance " +
      std::to_string(d.merchant_balance) + " Kč)\n"
      "ostrel: in a second terminal, type:\n"
      "  " + peer + " purchase --amount 250" + customer + merchant + "\n"
      "  " + peer + " balance" + customer + "\n"
      "  " + peer + " payments" + customer + "\n"
      "ostrel: a purchase takes about " +
      std::to_string((20 * settings.before_send_ms + 2 * settings.after_session_key_ms) / 1000 + 1) +
      " seconds with the protocol's pauses; Ctrl+C ends the server\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace ostrel
