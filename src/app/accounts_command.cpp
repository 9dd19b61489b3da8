// ostrel customer|merchant|payment <verb>: setting up accounts without the window. Adding or
// changing a record goes through the same editor rules as "OK" in the window, so the HASH code
// printed is the one the client programs compute.
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/audit_log.h"
#include "app/commands.h"
#include "app/settings.h"
#include "core/errors.h"
#include "crypto/wipe.h"
#include "platform/cp1250.h"
#include "platform/data_dir.h"
#include "platform/db_error.h"
#include "records/accounts.h"
#include "records/gateway_store.h"
#include "roles/purchase.h"
#include "records/hash_code.h"
#include "records/record_editor.h"

namespace ostrel {
namespace {

// Exit statuses. kRefused covers input the user has to correct: a bad command line, a value that
// does not convert, a duplicate that breaks a unique constraint. Other standard exceptions caught
// in Run end in kFailed.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;

// A refused command line or input: exit status 2, nothing written.
class ERefused : public Exception {
 public:
  using Exception::Exception;
};

// Command-line options and the table fields they set.
struct FieldOption {
  // Written without the leading dashes, as ParseOptions stores the names.
  const char* option;
  const char* field;
};

// Add and Set apply the given fields in this order. The password and the HASH code are left out on
// purpose: the first is no table field, the second is computed.
constexpr FieldOption kCustomerFields[] = {
    {"jmeno", "Jmeno"}, {"prijmeni", "Prijmeni"}, {"rc", "RC"},       {"ulice", "Ulice"},     {"obec", "Obec"},
    {"psc", "PSC"},     {"telefon", "Telefon"},   {"c-konta", "C_Konta"}, {"konto", "Konto"},
};
constexpr FieldOption kMerchantFields[] = {
    {"nazev", "Nazev"}, {"ico", "ICO"},     {"dic", "DIC"},         {"ulice", "Ulice"}, {"obec", "Obec"},
    {"psc", "PSC"},     {"telefon", "Telefon"}, {"c-konta", "C_Konta"}, {"konto", "Konto"}, {"fax", "Fax"},
};

// The usage texts are separate from the option tables above, so a new option has to be entered in
// both.
const char kCustomerUsage[] =
    "Usage: ostrel customer add --jmeno X --prijmeni Y --rc Z --c-konta N --konto B [--heslo P|-]\n"
    "                           [--ulice S] [--obec S] [--psc S] [--telefon S] [--json]\n"
    "       ostrel customer set --c-konta N [--new-c-konta M] [--jmeno X] [--prijmeni Y] [--rc Z]\n"
    "                           [--heslo P|-] [--konto B] [--ulice S] [--obec S] [--psc S] [--telefon S]\n"
    "       ostrel customer list [--json]\n"
    "       ostrel customer remove --c-konta N\n"
    "Every command takes --data-dir DIR (default: $OSTREL_DATA, else the program's folder).\n"
    "\n"
    "add and set print the customer's HASH code. The password enters the HASH code and is never\n"
    "stored; '--heslo -' reads it from standard input, and without --heslo it is asked for on the\n"
    "terminal. Prefer either: a password given as '--heslo VALUE' is visible to every user of the\n"
    "machine (ps) while the command runs. set needs the password again when it changes the name,\n"
    "surname or birth number.\n";

const char kMerchantUsage[] =
    "Usage: ostrel merchant add --nazev X --ico Y --dic Z --c-konta N --konto B\n"
    "                           [--ulice S] [--obec S] [--psc S] [--telefon S] [--fax S] [--json]\n"
    "       ostrel merchant set --c-konta N [--new-c-konta M] [--nazev X] [--ico Y] [--dic Z] [--konto B]\n"
    "                           [--ulice S] [--obec S] [--psc S] [--telefon S] [--fax S]\n"
    "       ostrel merchant list [--json]\n"
    "       ostrel merchant remove --c-konta N\n"
    "Every command takes --data-dir DIR (default: $OSTREL_DATA, else the program's folder).\n"
    "\n"
    "add and set print the merchant's HASH code (from the name, IČO and DIČ).\n";

const char kPurchaseUsage[] =
    "Usage: ostrel purchase list [--open] [--json] [--data-dir DIR]\n"
    "\n"
    "Lists the Payment gateway's purchase journal, oldest first: each purchase's number, amount,\n"
    "stage, when it was opened, when its debit went and when it last changed, and its outcome.\n"
    "--open lists only those whose credit or reversal is not settled yet. Keys are never shown.\n"
    "\n"
    "Stages: opened, issuer keyed, debit sent (the customer's bank was asked to debit),\n"
    "completed (the merchant's credit went, its confirmation awaited), reversing (the debit is\n"
    "being undone), ended (no money moved), settled (credit or reversal confirmed).\n";

const char kPaymentUsage[] =
    "Usage: ostrel payment list [--hash H] [--json] [--data-dir DIR]\n"
    "\n"
    "Lists the payment records in table order, only those of the HASH code H when given.\n";

// Parsed options, keyed by name without dashes. Options with a value and bare flags are kept
// apart, so Has and Get do not see "json" or "open".
struct Options {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  bool Has(const std::string& name) const { return values.contains(name); }
  // An option given as empty text differs from one left out: "--fax=" yields an empty string, with
  // which Set blanks the field, while a missing --fax yields nullopt and leaves it alone.
  std::optional<std::string> Get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
};

// --name value pairs; Flags take no value. Anything not in Known or Flags is refused.
Options ParseOptions(const Args& args, std::size_t from, const std::set<std::string>& known,
                     const std::set<std::string>& flags) {
  Options o;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // At least one character must follow the dashes, so a lone "--" is refused like any positional
    // argument.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) throw ERefused("unexpected argument '" + arg + "'");
    std::string name = arg.substr(2), value;
    bool inline_value = false;
    // Splits at the first '=' so the value may contain more of them: "--ulice=a=b" gives the name
    // "ulice" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    // A flag written with a value, such as "--json=1", does not match here and falls through to
    // the Known test, which refuses it.
    if (flags.contains(name) && !inline_value) {
      o.flags.insert(name);
      continue;
    }
    if (!known.contains(name)) throw ERefused("unknown option --" + name);
    if (!inline_value) {
      if (i + 1 >= args.size()) throw ERefused("--" + name + " needs a value");
      // The next argument is taken as it stands, even with leading dashes. That lets "--konto -5"
      // work, but "--jmeno --json" makes "--json" the name.
      value = args[++i];
    }
    // A repeated value is refused instead of letting the last one win; a repeated flag does no
    // harm in the set.
    if (o.values.contains(name)) throw ERefused("--" + name + " is given twice");
    o.values[name] = value;
  }
  return o;
}

// Accepts an optional sign and decimal digits within the 32-bit signed range, with no blanks or
// other characters around them.
void CheckWholeNumber(const std::string& option, const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  bool digits = i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
  long long value = 0;
  // The limit of ten digits keeps stoll from overflowing. 2147483648 has ten digits, is converted
  // and then fails the range test; 00000000001 has eleven and is refused for its length, although
  // its value is 1.
  if (digits && text.size() - i <= 10) value = std::stoll(text);
  if (!digits || text.size() - i > 10 || value < INT32_MIN || value > INT32_MAX) {
    throw ERefused("--" + option + " must be a whole number from -2147483648 to 2147483647, not '" + text + "'");
  }
}

// Refuses text that does not fit code page 1250 while nothing has been opened yet, and names the
// option at fault.
void CheckText(const std::string& option, const std::string& text) {
  std::string cp;
  bool fits = TryUtf8ToCp1250(text, cp);
  WipeBytes(cp.data(), cp.size());  // it may be the password
  if (fits) return;
  // The first attempt gave just a yes or no. This conversion is run for its exception, whose
  // message goes into the refusal.
  try {
    Utf8ToCp1250(text);
  } catch (const Exception& e) {
    throw ERefused("--" + option + ": " + e.Message() +
                   " (the tables hold Central European text, code page 1250)");
  }
  throw ERefused("--" + option + " holds a character code page 1250 cannot hold");
}

// Reads a line from standard input; on a terminal it asks for it and does not echo it.
std::string ReadPassword() {
  struct termios saved {};
  // Both tests must hold before the terminal is touched; with a pipe or a file the line is read
  // without a prompt or mode change.
  bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    // Echo off before the prompt, so nothing typed after the prompt is shown.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt do
    // not end up in the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // The prompt goes to stderr because stdout carries the HASH code or JSON that a caller may
    // capture.
    std::fputs("Heslo: ", stderr);
    std::fflush(stderr);
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    // Echo is restored before the check below can throw, or the user's shell would be left without
    // it.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line break is written here.
    std::fputs("\n", stderr);
  }
  // Only an end of input before any character is refused. A last line without a line feed is
  // accepted, and a bare Enter gives an empty password.
  if (!got && line.empty()) throw ERefused("no password on standard input");
  // Input with CR LF line ends leaves the CR in the line, where it would enter the HASH code.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The password from --heslo, from standard input ("-"), or asked for on a terminal; none when
// it is left out and not Required.
std::optional<std::string> Password(const Options& o, bool required, const char* why) {
  // An explicit --heslo is honoured even when the password is not required; this is how Set
  // changes the password alone.
  if (auto given = o.Get("heslo")) {
    if (*given == "-") return ReadPassword();
    std::fputs("ostrel: warning: a password on the command line is visible to other users (ps); "
               "prefer '--heslo -' or the prompt\n", stderr);
    return *given;
  }
  if (!required) return std::nullopt;
  // Prompting needs a terminal. A script that left out a required password gets a refusal with the
  // reason in why, and does not wait on its input.
  if (isatty(STDIN_FILENO)) return ReadPassword();
  throw ERefused(std::string(why) + " ('--heslo -' reads it from standard input)");
}

// Overwrites the password in the referenced optional when the scope ends, also when an exception
// ends it. It holds a reference, so it must be declared after the optional: locals are destroyed
// in reverse order, and the string then still exists when it is wiped.
class Wiped {
 public:
  explicit Wiped(std::optional<std::string>& s) : s_(s) {}
  ~Wiped() {
    if (s_) WipeBytes(s_->data(), s_->size());
  }

 private:
  std::optional<std::string>& s_;
};

// --- output ---------------------------------------------------------------------------------

std::size_t Width(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Two passes: the first finds the widest cell of each column, header included, the second prints.
// Each row must fit within the header's number of cells, as widths has just that many entries.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const std::set<std::size_t>& rightAligned) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = Width(header[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      std::string pad(widths[c] - Width(cells[c]), ' ');
      if (c) out += "  ";
      // Numbers get their padding in front. A left-aligned last cell gets none, which avoids
      // trailing blanks: in a column five wide, 100 is printed as two blanks and the digits.
      out += rightAligned.contains(c) ? pad + cells[c] : (c + 1 == cells.size() ? cells[c] : cells[c] + pad);
    }
    std::cout << out << "\n";
  };
  line(header);
  for (const auto& row : rows) line(row);
}

// Quotes a text for JSON. Quotes, backslashes and control characters are escaped, while UTF-8
// bytes from 0x80 up pass unchanged; that depends on c being unsigned.
std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A record as (field, value) pairs; numbers unquoted in JSON.
struct Row {
  // The order here is both the column order of the table and the key order in JSON.
  std::vector<std::pair<std::string, std::string>> texts;
  // Holds field names, not positions; a value marked here must already be a valid JSON number,
  // since it is written as it stands.
  std::set<std::string> numbers;
};

std::string JsonObject(const Row& row) {
  std::string out = "{";
  for (std::size_t i = 0; i < row.texts.size(); ++i) {
    const auto& [field, value] = row.texts[i];
    if (i) out += ", ";
    out += JsonString(field) + ": " + (row.numbers.contains(field) ? value : JsonString(value));
  }
  return out + "}";
}

// All rows must come from the same builder as the header. JSON needs no header, and an empty list
// prints as "[]".
void PrintRows(const std::vector<Row>& rows, const std::vector<std::string>& header, bool json) {
  if (json) {
    std::cout << "[";
    for (std::size_t i = 0; i < rows.size(); ++i) std::cout << (i ? ",\n " : "") << JsonObject(rows[i]);
    std::cout << "]\n";
    return;
  }
  std::vector<std::vector<std::string>> cells;
  std::set<std::size_t> right;
  for (const Row& row : rows) {
    std::vector<std::string> line;
    for (const auto& [field, value] : row.texts) line.push_back(value);
    cells.push_back(std::move(line));
  }
  // Alignment is read from the first row and applied to the whole column. Without rows no column
  // is marked and just the header line is printed.
  if (!rows.empty()) {
    for (std::size_t c = 0; c < rows[0].texts.size(); ++c) {
      if (rows[0].numbers.contains(rows[0].texts[c].first)) right.insert(c);
    }
  }
  PrintTable(header, cells, right);
}

// Record texts are held in code page 1250 and output is UTF-8, so the account texts pass through
// here on their way to a Row.
std::string U(const std::string& cp1250) { return Cp1250ToUtf8(cp1250); }

Row CustomerRow(const TCustomer& c) {
  return {{{"Jmeno", U(c.Jmeno)},
           {"Prijmeni", U(c.Prijmeni)},
           {"RC", U(c.RC)},
           {"C_Konta", U(c.C_Konta)},
           {"Konto", std::to_string(c.Konto)},
           {"Ulice", U(c.Ulice)},
           {"Obec", U(c.Obec)},
           {"PSC", U(c.PSC)},
           {"Telefon", U(c.Telefon)},
           {"HASH", U(c.HASH)}},
          {"Konto"}};
}

Row MerchantRow(const TMerchant& m) {
  return {{{"Nazev", U(m.Nazev)},
           {"ICO", U(m.ICO)},
           {"DIC", U(m.DIC)},
           {"C_Konta", U(m.C_Konta)},
           {"Konto", std::to_string(m.Konto)},
           {"Ulice", U(m.Ulice)},
           {"Obec", U(m.Obec)},
           {"PSC", U(m.PSC)},
           {"Telefon", U(m.Telefon)},
           {"Fax", U(m.Fax)},
           {"HASH", U(m.HASH)}},
          {"Konto"}};
}

Row PaymentRow(const TPayment& p) {
  return {{{"Datum", DateToStr(p.Datum)},
           {"Cas", TimeToStr(p.Cas)},
           {"Suma", std::to_string(p.Suma)},
           {"C_Konta", U(p.C_Konta)},
           {"HASH", U(p.HASH)}},
          {"Suma"}};
}

// Formats milliseconds since the Unix epoch in local time, with the fraction of a second dropped.
// 0 gives an empty cell and not a date in 1970.
std::string UnixTime(std::int64_t ms) {
  if (ms == 0) return "";
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return text;
}

// Picks out just the fields meant for display. Outcome is used without the code page conversion
// that the account texts get.
Row PurchaseRow(const TJournalPurchase& p) {
  return {{{"Cislo", std::to_string(p.Id)},
           {"Suma", std::to_string(p.Amount)},
           {"Stav", PurchaseStageName(static_cast<PurchaseStage>(p.Stage))},
           {"Zahajen", UnixTime(p.OpenedAt)},
           {"Odepsano", UnixTime(p.DebitSentAt)},
           {"Zmenen", UnixTime(p.UpdatedAt)},
           {"Vysledek", p.Outcome}},
          {"Cislo", "Suma"}};
}

// Called with the row of a default record, it yields the column names even when the list is empty.
std::vector<std::string> Header(const Row& sample) {
  std::vector<std::string> h;
  for (const auto& [field, value] : sample.texts) h.push_back(field);
  return h;
}

// --- the commands ---------------------------------------------------------------------------

// The operating system user who runs the command, as the audit log names them.
std::string UserName() {
  const uid_t uid = ::getuid();
  // The number stays as the name when the user database has no entry for this uid.
  std::string name = std::to_string(uid);
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) name = pw->pw_name;
  // sudo puts the invoking user's name in SUDO_USER, so the log can read "root (sudo from
  // operator)" and not just "root".
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) name += " (sudo from " + std::string(sudo) + ")";
  return name;
}

// The folder's audit log with the limits of its ostrel.ini (the defaults when there is none
// or it cannot be read); opened before a change, so that a change is never made unlogged.
AuditLog OpenAudit(const std::string& folder) {
  LimitSettings limits;
  // A settings file that fails to load must not block the change: the exception is dropped and the
  // default limits stay in force.
  try {
    const std::string ini = folder + "/" + kSettingsFileName;
    if (::access(ini.c_str(), R_OK) == 0) limits = ReadSettings(IniFile::Load(ini)).limits;
  } catch (const std::exception&) {
  }
  return AuditLog(folder, AuditLimits{static_cast<std::uint64_t>(limits.log_file_bytes), limits.log_files});
}

// Fields never written to the audit log with their values: the HASH code is what a wallet
// pays with (and the password, never stored, is never in a row).
bool Secret(const std::string& field) { return field == "HASH" || field == "Heslo"; }

// "user root: customer set 900-111/0100: Konto 8000 -> 100, HASH changed": each field whose
// value differs between Before and After (either may be missing: an add, a removal).
std::string ChangeText(const std::string& what, const std::string& account, const Row* before, const Row* after) {
  std::string text = "user " + UserName() + ": " + what + " " + account;
  std::string changes;
  // Field names come from whichever row exists, so at least one of the two pointers must be set.
  const Row& fields = after ? *after : *before;
  for (std::size_t i = 0; i < fields.texts.size(); ++i) {
    const std::string& field = fields.texts[i].first;
    // Values are paired by position, which holds because before and after are built by the same
    // row function.
    const std::string old_value = before ? before->texts[i].second : "";
    const std::string new_value = after ? after->texts[i].second : "";
    // Unchanged fields are left out only when both rows exist; an add or a removal lists each
    // field, even an empty one.
    if (before && after && old_value == new_value) continue;
    if (!changes.empty()) changes += ", ";
    if (Secret(field)) {
      // Secret fields are logged by name alone. An add also reads "HASH changed", since this looks
      // only at whether there is a row after.
      changes += field + (after ? " changed" : " removed");
    } else {
      // A missing side is shown as a bare dash, which sets it apart from an empty value in quotes:
      // an add logs Konto - -> '100', a change Konto '8000' -> '100'.
      changes += field + " " + (before ? "'" + old_value + "'" : "-") + " -> " + (after ? "'" + new_value + "'" : "-");
    }
  }
  return text + ": " + (changes.empty() ? "nothing changed" : changes);
}

void AuditChange(AuditLog& audit, const std::string& what, const std::string& account, const Row* before,
                 const Row* after) {
  std::string line = ChangeText(what, account, before, after), cp;
  // The log line is converted to code page 1250 where it fits; otherwise the UTF-8 text is
  // appended, so that the change is still recorded.
  audit.Append("Accounts", TryUtf8ToCp1250(line, cp) ? cp : line);
}

// Opens the account tables of one folder. The alias has to exist before TAccounts is built on it,
// so accounts is an optional filled in the constructor's body.
struct Tables {
  explicit Tables(const std::string& folder) : session(kSessionName) {
    session.AddStandardAlias(kAliasName, folder, kAliasDriver);
    accounts.emplace(session, kAliasName);
  }
  // Must stay before accounts: members are destroyed in reverse order, and the accounts refer to
  // this session.
  TSession session;
  std::optional<TAccounts> accounts;
};

// Runs one command line for one table name. Run picks the method by verb, and each method parses
// and checks its options before it opens the tables, reporting trouble by exception. Run alone
// turns exceptions into messages and exit statuses.
class AccountsCli {
 public:
  AccountsCli(std::string table, const Args& args) : table_(std::move(table)), args_(args) {}

  int Run() {
    const char* usage = table_ == "customer"   ? kCustomerUsage
                        : table_ == "merchant" ? kMerchantUsage
                        : table_ == "purchase" ? kPurchaseUsage
                                               : kPaymentUsage;
    // Without arguments the usage is an error message: stderr and status 2. Asked for, it is the
    // result: stdout and status 0.
    if (args_.empty() || args_[0] == "--help" || args_[0] == "-h" || args_[0] == "help") {
      std::fputs(usage, args_.empty() ? stderr : stdout);
      return args_.empty() ? kRefused : kDone;
    }
    // --help is looked for in every position before any parsing, so it wins over wrong options and
    // even over its use as an option's value.
    for (const auto& a : args_) {
      if (a == "--help" || a == "-h") {
        std::fputs(usage, stdout);
        return kDone;
      }
    }
    const std::string& verb = args_[0];
    // The specific handlers must precede std::exception, because the first one that matches is
    // taken.
    try {
      if (table_ == "purchase") {
        if (verb != "list") throw ERefused("unknown command 'purchase " + verb + "' (try 'ostrel purchase --help')");
        return PurchaseList();
      }
      if (table_ == "payment") {
        if (verb != "list") throw ERefused("unknown command 'payment " + verb + "' (try 'ostrel payment --help')");
        return PaymentList();
      }
      if (verb == "add") return Add();
      if (verb == "set") return Set();
      if (verb == "list") return List();
      if (verb == "remove") return Remove();
      throw ERefused("unknown command '" + table_ + " " + verb + "' (try 'ostrel " + table_ + " --help')");
    } catch (const ERefused& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      return kRefused;
    } catch (const EConvertError& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      return kRefused;
    } catch (const EDatabaseError& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      // A broken unique constraint means the input collides with an existing record, so it counts
      // as refused; other database errors count as failures.
      return e.ErrorCode() == SQLITE_CONSTRAINT_UNIQUE ? kRefused : kFailed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      return kFailed;
    }
  }

 private:
  // The methods below treat any other name as merchant. That holds because Run sends purchase and
  // payment to their own listings first.
  bool IsCustomer() const { return table_ == "customer"; }

  std::vector<FieldOption> Fields() const {
    if (IsCustomer()) return {std::begin(kCustomerFields), std::end(kCustomerFields)};
    return {std::begin(kMerchantFields), std::end(kMerchantFields)};
  }

  // known is taken by value so that data-dir can be added for every command. Parsing starts at 1
  // to skip the verb.
  Options Parse(std::set<std::string> known, const std::set<std::string>& flags = {"json"}) {
    known.insert("data-dir");
    return ParseOptions(args_, 1, known, flags);
  }

  std::set<std::string> FieldOptionNames() const {
    std::set<std::string> names;
    for (const auto& f : Fields()) names.insert(f.option);
    // The password is an accepted option but no table field, so it is added here and not in
    // kCustomerFields.
    if (IsCustomer()) names.insert("heslo");
    return names;
  }

  // Checks every given field value before anything is opened or written.
  void CheckValues(const Options& o) const {
    for (const auto& [name, value] : o.values) {
      // konto is the one numeric field. The data directory is a path that no table stores, so the
      // code page limit does not apply to it.
      if (name == "konto") {
        CheckWholeNumber(name, value);
      } else if (name != "data-dir") {
        CheckText(name, value);
      }
    }
    // Set and Remove find records by account number, so an empty one is refused both as the key
    // and as its replacement.
    for (const char* account : {"c-konta", "new-c-konta"}) {
      if (auto v = o.Get(account); v && v->empty()) throw ERefused(std::string("--") + account + " must not be empty");
    }
  }

  std::string Folder(const Options& o) const { return DataDir(o.Get("data-dir").value_or("")); }

  // Checks come first, then the password, then the folder and tables, so a refused command line
  // creates nothing and the user is not asked for a password in vain.
  int Add() {
    Options o = Parse(FieldOptionNames());
    std::vector<std::string> required = IsCustomer() ? std::vector<std::string>{"jmeno", "prijmeni", "rc", "c-konta", "konto"}
                                                     : std::vector<std::string>{"nazev", "ico", "dic", "c-konta", "konto"};
    for (const auto& r : required) {
      if (!o.Has(r)) throw ERefused("--" + r + " is required");
    }
    CheckValues(o);
    std::optional<std::string> password = IsCustomer() ? Password(o, true, "--heslo is required") : std::nullopt;
    Wiped wipe(password);
    // A password typed at the prompt or piped in was not among the options CheckValues saw, so it
    // is checked here.
    if (password) CheckText("heslo", *password);

    std::string folder = Folder(o);
    std::error_code ec;
    // Only Add creates the folder; the error_code overload reports trouble through ec and an
    // existing folder is no error.
    std::filesystem::create_directories(folder, ec);
    AuditLog audit = OpenAudit(folder);
    Tables t(folder);
    std::unique_ptr<TRecordEditor> editor = Editor(*t.accounts);
    editor->New();
    for (const auto& f : Fields()) {
      if (auto v = o.Get(f.option)) editor->SetField(f.field, *v);
    }
    std::string hash;
    try {
      hash = editor->Ok(password.value_or(""));
    } catch (...) {
      // Drops the half-entered record before the exception goes on to Run.
      editor->Cancel();
      throw;
    }
    // The record is read back from the table, so the log shows what was stored and not what was
    // typed.
    const Row added = RowOf(*t.accounts, *o.Get("c-konta"));
    AuditChange(audit, table_ + " add", *o.Get("c-konta"), nullptr, &added);
    return Report(*t.accounts, *o.Get("c-konta"), hash, o.flags.contains("json"));
  }

  int Set() {
    std::set<std::string> known = FieldOptionNames();
    known.insert("new-c-konta");
    Options o = Parse(known);
    if (!o.Has("c-konta")) throw ERefused("--c-konta is required: it names the record to change");
    CheckValues(o);
    // These three enter the HASH code together with the password. As the password is not stored,
    // the code cannot be recomputed without asking for it again.
    bool keyChanged = o.Has("jmeno") || o.Has("prijmeni") || o.Has("rc");
    std::optional<std::string> password = IsCustomer() ? Password(o, keyChanged, "changing --jmeno, --prijmeni or --rc needs the password again (--heslo) for the new HASH code") : std::nullopt;
    Wiped wipe(password);
    if (password) CheckText("heslo", *password);
    // --c-konta names the record and --data-dir the folder, so neither counts as a change: with
    // both given, two values still mean nothing to do. --json is a flag and is not counted.
    if (o.values.size() == (o.Has("data-dir") ? 2u : 1u) && !password) throw ERefused("nothing to change");

    AuditLog audit = OpenAudit(Folder(o));
    Tables t(Folder(o));
    std::string account = Utf8ToCp1250(*o.Get("c-konta"));
    std::int64_t id = IsCustomer() ? IdOf(t.accounts->FindCustomerByAccount(account))
                                   : IdOf(t.accounts->FindMerchantByAccount(account));
    // Taken before any edit, as the old side of the log entry. The empty Row for a missing record
    // is not used, because the next check throws.
    const Row before = id ? RowOf(*t.accounts, *o.Get("c-konta")) : Row{};
    std::unique_ptr<TRecordEditor> editor = Editor(*t.accounts);
    // Another program may have removed it meanwhile; never change some other record instead.
    if (!id || !editor->Select(id)) throw ERefused("no " + table_ + " has the account number " + *o.Get("c-konta"));
    for (const auto& f : Fields()) {
      // Here --c-konta is the search key; a new account number arrives through --new-c-konta
      // below.
      if (f.option == std::string("c-konta")) continue;
      if (auto v = o.Get(f.option)) editor->SetField(f.field, *v);
    }
    if (auto v = o.Get("new-c-konta")) editor->SetField("C_Konta", *v);
    if (password) {
      // The password given again: the HASH code is recomputed, even for an empty password.
      std::string heslo = Utf8ToCp1250(*password);
      // Reads the fields back from the editor, so new values combine with those left unchanged. It
      // therefore has to follow the SetField calls above.
      std::string code = CustomerHashCode(Utf8ToCp1250(editor->Field("Jmeno")), Utf8ToCp1250(editor->Field("Prijmeni")),
                                          Utf8ToCp1250(editor->Field("RC")), heslo);
      WipeBytes(heslo.data(), heslo.size());
      editor->SetField("HASH", Cp1250ToUtf8(code));
    }
    std::string hash;
    try {
      // The password has already been turned into the HASH field above, so Ok is given an empty
      // one.
      hash = editor->Ok("");
    } catch (...) {
      editor->Table().Cancel();
      throw;
    }
    // After a renumbering the record is found under its new number. The log entry still names the
    // old one and shows C_Konta among the changes.
    const Row after = RowOf(*t.accounts, o.Get("new-c-konta").value_or(*o.Get("c-konta")));
    AuditChange(audit, table_ + " set", *o.Get("c-konta"), &before, &after);
    return Report(*t.accounts, o.Get("new-c-konta").value_or(*o.Get("c-konta")), hash, o.flags.contains("json"));
  }

  int List() {
    Options o = Parse({});
    Tables t(Folder(o));
    std::vector<Row> rows;
    if (IsCustomer()) {
      for (const auto& c : t.accounts->AllCustomers()) rows.push_back(CustomerRow(c));
    } else {
      for (const auto& m : t.accounts->AllMerchants()) rows.push_back(MerchantRow(m));
    }
    PrintRows(rows, Header(IsCustomer() ? CustomerRow({}) : MerchantRow({})), o.flags.contains("json"));
    return kDone;
  }

  int Remove() {
    // No flags are passed, so --json is refused here as an unknown option.
    Options o = Parse({"c-konta"}, {});
    if (!o.Has("c-konta")) throw ERefused("--c-konta is required: it names the record to remove");
    CheckValues(o);
    AuditLog audit = OpenAudit(Folder(o));
    Tables t(Folder(o));
    std::string account = Utf8ToCp1250(*o.Get("c-konta"));
    TTable& table = IsCustomer() ? t.accounts->Customers() : t.accounts->Merchants();
    std::int64_t id = IsCustomer() ? IdOf(t.accounts->FindCustomerByAccount(account))
                                   : IdOf(t.accounts->FindMerchantByAccount(account));
    // GotoRecord makes the found record the current one, which Delete below acts on; without that
    // step another record could go.
    if (!id || !table.GotoRecord(id)) throw ERefused("no " + table_ + " has the account number " + *o.Get("c-konta"));
    // Copied before the deletion, since afterwards there is nothing left to look up for the log.
    const Row removed = RowOf(*t.accounts, *o.Get("c-konta"));
    table.Delete();
    AuditChange(audit, table_ + " remove", *o.Get("c-konta"), &removed, nullptr);
    std::printf("Removed the %s with the account number %s.\n", table_.c_str(), o.Get("c-konta")->c_str());
    return kDone;
  }

  int PaymentList() {
    Options o = Parse({"hash"});
    if (auto h = o.Get("hash")) CheckText("hash", *h);
    Tables t(Folder(o));
    // Without --hash all payments are listed. The given code is converted first because the tables
    // hold code page 1250.
    std::vector<TPayment> payments =
        o.Has("hash") ? t.accounts->PaymentsByHash(Utf8ToCp1250(*o.Get("hash"))) : t.accounts->AllPayments();
    std::vector<Row> rows;
    for (const auto& p : payments) rows.push_back(PaymentRow(p));
    PrintRows(rows, Header(PaymentRow({})), o.flags.contains("json"));
    return kDone;
  }

  int PurchaseList() {
    Options o = Parse({}, {"json", "open"});
    const std::string folder = Folder(o);
    std::vector<Row> rows;
    // A folder where no gateway has run has no journal: nothing is made here to list.
    if (::access((folder + "/" + kGatewayFile).c_str(), F_OK) == 0) {
      TSession session(kSessionName);
      session.AddStandardAlias(kAliasName, folder, kAliasDriver);
      TGatewayStore store(session, kAliasName);
      // Taken by reference so that Wipe clears the stored records and not copies. The row is built
      // first, as it needs the values.
      for (TJournalPurchase& p : store.Purchases(o.flags.contains("open"))) {
        rows.push_back(PurchaseRow(p));
        p.Wipe();
      }
    }
    PrintRows(rows, Header(PurchaseRow({})), o.flags.contains("json"));
    return kDone;
  }

  std::unique_ptr<TRecordEditor> Editor(TAccounts& accounts) const {
    if (IsCustomer()) return std::make_unique<TCustomerEditor>(accounts.Customers());
    return std::make_unique<TMerchantEditor>(accounts.Merchants());
  }

  template <class Record>
  static std::int64_t IdOf(const std::optional<Record>& r) {
    // 0 stands for no record, which callers test with !id.
    return r ? r->Id : 0;
  }

  // The record with the account number Account (UTF-8) as its listing shows it.
  Row RowOf(TAccounts& accounts, const std::string& account) const {
    std::string cp = Utf8ToCp1250(account);
    // value() throws when the record is not there, for example if another program removed it
    // meanwhile; Run then reports a failure.
    if (IsCustomer()) return CustomerRow(accounts.FindCustomerByAccount(cp).value());
    return MerchantRow(accounts.FindMerchantByAccount(cp).value());
  }

  // After add or set: the HASH code alone, or the whole record as JSON.
  int Report(TAccounts& accounts, const std::string& account, const std::string& hashUtf8, bool json) {
    // The bare HASH code on a line of its own is easy for a script to capture.
    if (!json) {
      std::printf("%s\n", hashUtf8.c_str());
      return kDone;
    }
    std::string cp = Utf8ToCp1250(account);
    if (IsCustomer()) {
      std::cout << JsonObject(CustomerRow(accounts.FindCustomerByAccount(cp).value())) << "\n";
    } else {
      std::cout << JsonObject(MerchantRow(accounts.FindMerchantByAccount(cp).value())) << "\n";
    }
    return kDone;
  }

  std::string table_;
  // A reference, not a copy: the arguments must outlive this object, as they do in
  // AccountsCommand.
  const Args& args_;
};

}  // namespace

int AccountsCommand(const std::string& table, const Args& args) { return AccountsCli(table, args).Run(); }

}  // namespace ostrel
