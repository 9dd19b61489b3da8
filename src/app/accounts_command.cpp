// ostrel customer|merchant|payment <verb>: setting up accounts without the window. Adding or
// changing a record goes through the same editor rules as "OK" in the window, so the HASH code
// printed is the one the client programs compute.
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

#include "app/account_audit.h"
#include "app/account_listing.h"
#include "app/account_rows.h"
#include "app/audit_trail.h"
#include "app/commands.h"
#include "app/data_folder.h"
#include "app/settings.h"
#include "app/store_engine.h"
#include "core/errors.h"
#include "core/secret.h"
#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "records/account_edits.h"
#include "records/accounts.h"
#include "records/gateway_store.h"
#include "records/records_error.h"
#include "roles/purchase.h"

namespace ostrel {
namespace {

constexpr int kDone = kExitDone;
constexpr int kFailed = kExitFailed;

// A request the tables refuse (no such account): exit status 1, nothing written.
class ERefused : public Exception {
 public:
  using Exception::Exception;
};

// Command-line options and the table fields they set.
struct FieldOption {
  const char* option;
  const char* field;
  const char* meaning;
  bool required = false;  // by add
};

constexpr FieldOption kCustomerFields[] = {
    {"jmeno", "Jmeno", "first name", true},
    {"prijmeni", "Prijmeni", "surname", true},
    {"rc", "RC", "birth number (rodné číslo)", true},
};
constexpr FieldOption kMerchantFields[] = {
    {"nazev", "Nazev", "the merchant's name", true},
    {"ico", "ICO", "company number (IČO)", true},
    {"dic", "DIC", "tax number (DIČ)", true},
    {"fax", "Fax", "fax number"},
};
// The fields both tables have.
constexpr FieldOption kAccountFields[] = {
    {"ulice", "Ulice", "street and house number"},
    {"obec", "Obec", "town"},
    {"psc", "PSC", "postcode"},
    {"telefon", "Telefon", "telephone number"},
    {"c-konta", "C_Konta", "account number", true},
    {"konto", "Konto", "balance in whole crowns", true},
};

std::vector<FieldOption> TableFields(const std::string& table) {
  std::vector<FieldOption> fields;
  if (table == "customer") fields.assign(std::begin(kCustomerFields), std::end(kCustomerFields));
  if (table == "merchant") fields.assign(std::begin(kMerchantFields), std::end(kMerchantFields));
  if (!fields.empty()) fields.insert(fields.end(), std::begin(kAccountFields), std::end(kAccountFields));
  return fields;
}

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

void CheckText(const std::string& option, std::string_view text) {
  std::string cp;
  bool fits = TryUtf8ToCp1250(text, cp);
  Scrub(cp);  // it may be the password
  if (fits) return;
  try {
    Utf8ToCp1250(text);
  } catch (const Exception& e) {
    throw EUsage("option '--" + option + "': " + e.Message() +
                 " (the tables hold Central European text, code page 1250)");
  }
  throw EUsage("option '--" + option + "' holds a character code page 1250 cannot hold");
}

// Reads a line from standard input; on a terminal it asks for it and does not echo it.
Secret ReadPassword() {
  struct termios saved {};
  bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    // Echo off before the prompt, so nothing typed after the prompt is shown.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Heslo: ", stderr);
    std::fflush(stderr);
  }
  std::string line;
  line.reserve(256);  // a password as long as that leaves no copy behind in a growth
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!got && line.empty()) throw ERefused("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Secret(std::move(line));
}

// The password from --heslo, from standard input ("-"), or asked for on a terminal; none when
// it is left out and not Required.
std::optional<Secret> Password(const Options& o, bool required, const char* why) {
  if (auto given = o.Get("heslo")) {
    if (*given == "-") return ReadPassword();
    std::fputs("ostrel: warning: a password on the command line is visible to other users (ps); "
               "prefer '--heslo -' or the prompt\n", stderr);
    return Secret(*given);
  }
  if (!required) return std::nullopt;
  if (isatty(STDIN_FILENO)) return ReadPassword();
  throw EUsage(std::string(why) + " ('--heslo -' reads it from standard input)");
}

// An edit of a customer's or merchant's record (add, set, remove) in a data folder whose [Store]
// keeps the accounts on PostgreSQL: refused for now, nothing opened or written. The record
// editing of records/record_editor.h works on the SQLite tables only.
int EditOnPostgresql(const std::string& table, const std::string& verb, const StoreSettings& store) {
  std::fprintf(stderr,
               "ostrel %s %s: the accounts of this data folder are kept in PostgreSQL database %s ([Store] Engine = "
               "postgresql), where this command does not change records yet; nothing was changed\n",
               table.c_str(), verb.c_str(), DatabaseNameOf(store.connection).c_str());
  return kExitFailed;
}

// --- the commands ---------------------------------------------------------------------------

class AccountsCli {
 public:
  AccountsCli(std::string table, std::string verb, const CLI::App& app)
      : table_(std::move(table)), verb_(std::move(verb)), app_(app), o_(GivenOptions(app)) {}

  int Run() {
    try {
      if (table_ == "purchase") return PurchaseList();
      if (table_ == "payment") return PaymentList();
      if (verb_ == "add") return Add();
      if (verb_ == "set") return Set();
      if (verb_ == "list") return List();
      return Remove();
    } catch (const EUsage& e) {
      return UsageFailure(app_, e.what());
    } catch (const EConvertError& e) {
      return UsageFailure(app_, e.what());
    } catch (const EAccountTaken& e) {
      std::fprintf(stderr, "ostrel %s: another %s already has the account number \"%s\"; the record was not saved.\n",
                   table_.c_str(), e.IsCustomer() ? "customer" : "merchant", e.Account().c_str());
      return kFailed;
    } catch (const EAuditTrail& e) {
      // The change is rolled back with its line: nothing was changed.
      std::fprintf(stderr, "ostrel %s: %s; nothing was changed\n", table_.c_str(), e.what());
      return kFailed;
    } catch (const ERecordsError& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      return kFailed;  // a refusal (an account number taken) or a table that cannot be used
    } catch (const EDatabaseError& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      return kFailed;  // the session this command opens, or a record it deletes itself
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ostrel %s: %s\n", table_.c_str(), e.what());
      return kFailed;
    }
  }

 private:
  // The options given, by name without the dashes; flags apart.
  static Options GivenOptions(const CLI::App& app) {
    Options o;
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() == 0 || option->get_name() == "--help") continue;
      const std::string name = option->get_name().substr(2);
      if (option->get_expected_min() == 0) {
        o.flags.insert(name);
      } else {
        o.values[name] = option->results().front();
      }
    }
    return o;
  }

  bool IsCustomer() const { return table_ == "customer"; }
  AccountTable Kind() const {
    return IsCustomer() ? AccountTable::kCustomers : AccountTable::kMerchants;
  }

  std::vector<FieldOption> Fields() const { return TableFields(table_); }

  Options Parse(const std::vector<std::string>& required = {}) const {
    RequireOptions(app_, required);
    return o_;
  }

  // Checks every given text before anything is opened or written (the numbers and empty
  // account numbers are checked by the parser).
  void CheckValues(const Options& o) const {
    for (const auto& [name, value] : o.values) {
      if (name != "konto" && name != "data-dir") CheckText(name, value);
    }
  }

  // An edit of a folder whose accounts are on PostgreSQL: its exit status, nothing changed.
  std::optional<int> RefusedOnPostgresql(const Options& o) const {
    const StoreSettings store = FolderStoreSettings(Folder(o));
    if (!OnPostgresql(store)) return std::nullopt;
    return EditOnPostgresql(table_, verb_, store);
  }

  std::string Folder(const Options& o) const { return AppDataFolder(o.Get("data-dir").value_or("")).path; }

  // A folder for the commands that change an existing record or only read: its tables must be
  // there, so that nothing is made by asking.
  std::string ExistingTables(const Options& o) const {
    std::string folder = Folder(o);
    RequireTables(folder);
    return folder;
  }

  int Add() {
    std::vector<std::string> required;
    for (const FieldOption& f : Fields()) {
      if (f.required) required.push_back(std::string("--") + f.option);
    }
    Options o = Parse(required);
    CheckValues(o);
    if (auto refused = RefusedOnPostgresql(o)) return *refused;
    std::optional<Secret> password = IsCustomer() ? Password(o, true, "option '--heslo' is required") : std::nullopt;
    if (password) CheckText("heslo", password->view());

    std::string folder = Folder(o);
    if (const DataFolder found = AppDataFolder(o.Get("data-dir").value_or("")); found.is_default) {
      MakeDataFolder(found);
    } else {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
    }
    AuditTrail audit(folder);  // opened before a change, so that a change is never made unaudited
    Tables t(folder);
    std::unique_ptr<TAccountEdits> edits = MakeAccountEdits(*t.accounts, IsCustomer());
    TRecordEdit edit;
    for (const auto& f : Fields()) {
      if (auto v = o.Get(f.option)) edit.Changed.emplace_back(f.field, *v);
    }
    if (password) edit.Password = Secret(password->view());
    TAuditedEdit change(audit, Kind(), ChangeSource::kCommandLine);
    TAccountRecord saved;
    try {
      saved = edits->Add(edit, THashRule::kOk, change.Witness());
    } catch (const std::exception& e) {
      change.Failed(e);
      throw;
    }
    return Report(*t.accounts, *o.Get("c-konta"), edits->Value(saved, "HASH"), o.flags.contains("json"));
  }

  int Set() {
    Options o = Parse({"--c-konta"});
    CheckValues(o);
    if (auto refused = RefusedOnPostgresql(o)) return *refused;
    bool keyChanged = o.Has("jmeno") || o.Has("prijmeni") || o.Has("rc");
    std::optional<Secret> password = IsCustomer() ? Password(o, keyChanged, "changing --jmeno, --prijmeni or --rc needs the password again (--heslo) for the new HASH code") : std::nullopt;
    if (password) CheckText("heslo", password->view());
    if (o.values.size() == (o.Has("data-dir") ? 2u : 1u) && !password) throw EUsage("nothing to change");

    const std::string folder = ExistingTables(o);  // before the audit trail: nothing made in the wrong folder
    AuditTrail audit(folder);
    Tables t(folder);
    std::unique_ptr<TAccountEdits> edits = MakeAccountEdits(*t.accounts, IsCustomer());
    const std::optional<TAccountRecord> found = edits->FindByAccount(*o.Get("c-konta"));
    if (!found) throw ERefused("no " + table_ + " has the account number " + *o.Get("c-konta"));
    TRecordEdit edit;
    edit.RecordId = found->Id;
    for (const auto& f : Fields()) {
      if (f.option == std::string("c-konta")) continue;
      if (auto v = o.Get(f.option)) edit.Changed.emplace_back(f.field, *v);
    }
    if (auto v = o.Get("new-c-konta")) edit.Changed.emplace_back("C_Konta", *v);
    // The balance as read: a payment between the read and the change refuses the change, so a
    // balance given here never overwrites a debit it did not see.
    edit.ShownKonto = edits->Value(*found, "Konto");
    // The password given again: the HASH code is recomputed, even for an empty password.
    if (password) edit.Password = Secret(password->view());
    TAuditedEdit change(audit, Kind(), ChangeSource::kCommandLine);
    TAccountRecord saved;
    try {
      saved = edits->Change(edit, password ? THashRule::kRecompute : THashRule::kOk, change.Witness());
    } catch (const EEditConflict& c) {
      if (c.Reason() == EEditConflict::kGone)
        throw ERefused("no " + table_ + " has the account number " + *o.Get("c-konta"));
      throw ERefused("the balance of the " + table_ + " changed from " + c.Shown() + " to " + c.Stored() +
                     " while the change was made (a payment); nothing was changed, run the command again");
    } catch (const std::exception& e) {
      change.Failed(e);
      throw;
    }
    return Report(*t.accounts, o.Get("new-c-konta").value_or(*o.Get("c-konta")), edits->Value(saved, "HASH"),
                  o.flags.contains("json"));
  }

  int List() {
    Options o = Parse();
    std::unique_ptr<TAccountListing> listing = OpenAccountListing(Folder(o));
    std::vector<Row> rows;
    if (IsCustomer()) {
      for (const auto& c : listing->Customers()) rows.push_back(CustomerRow(c));
    } else {
      for (const auto& m : listing->Merchants()) rows.push_back(MerchantRow(m));
    }
    PrintRows(rows, Header(IsCustomer() ? CustomerRow({}) : MerchantRow({})), o.flags.contains("json"));
    return kDone;
  }

  int Remove() {
    Options o = Parse({"--c-konta"});
    CheckValues(o);
    if (auto refused = RefusedOnPostgresql(o)) return *refused;
    const std::string folder = ExistingTables(o);  // before the audit trail: nothing made in the wrong folder
    AuditTrail audit(folder);
    Tables t(folder);
    std::unique_ptr<TAccountEdits> edits = MakeAccountEdits(*t.accounts, IsCustomer());
    const std::optional<TAccountRecord> found = edits->FindByAccount(*o.Get("c-konta"));
    TAuditedEdit change(audit, Kind(), ChangeSource::kCommandLine);
    bool removed = false;
    try {
      removed = found && edits->Delete(found->Id, change.Witness());
    } catch (const std::exception& e) {
      change.Failed(e);
      throw;
    }
    if (!removed) throw ERefused("no " + table_ + " has the account number " + *o.Get("c-konta"));
    std::printf("Removed the %s with the account number %s.\n", table_.c_str(), o.Get("c-konta")->c_str());
    return kDone;
  }

  int PaymentList() {
    Options o = Parse();
    if (auto h = o.Get("hash")) CheckText("hash", *h);
    std::unique_ptr<TAccountListing> listing = OpenAccountListing(Folder(o));
    std::optional<std::string> hash;
    if (o.Has("hash")) hash = Utf8ToCp1250(*o.Get("hash"));
    std::vector<TPayment> payments = listing->Payments(hash);
    std::vector<Row> rows;
    for (const auto& p : payments) rows.push_back(PaymentRow(p));
    PrintRows(rows, Header(PaymentRow({})), o.flags.contains("json"));
    return kDone;
  }

  int PurchaseList() {
    Options o = Parse();
    std::vector<Row> rows;
    // A folder where no gateway has run has no journal: none is listed.
    if (auto purchases = OpenAccountListing(Folder(o))->Purchases(o.flags.contains("open"))) {
      for (const TJournalPurchase& p : *purchases) rows.push_back(PurchaseRow(p));
    }
    PrintRows(rows, Header(PurchaseRow({})), o.flags.contains("json"));
    return kDone;
  }

  // After add or set: the HASH code alone, or the whole record as JSON.
  int Report(TAccountStore& accounts, const std::string& account, const std::string& hashUtf8, bool json) {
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
  std::string verb_;
  const CLI::App& app_;
  Options o_;
};

const char kDataDirHelp[] = "the data folder (see 'ostrel --help')";

const char kPasswordHelp[] =
    "the customer's password: it enters the HASH code and is never stored; '-' reads it from "
    "standard input, and without --heslo it is asked for on the terminal. Prefer either: a "
    "password given here is visible to every user of the machine (ps) while the command runs";

const char kPurchaseFooter[] =
    "Stages: opened, issuer keyed, debit sent (the customer's bank was asked to debit),\n"
    "completed (the merchant's credit went, its confirmation awaited), reversing (the debit is\n"
    "being undone), ended (no money moved), settled (credit or reversal confirmed). Keys are\n"
    "never shown.";

// One verb of one table: its options, and what runs it.
void AddVerb(CLI::App& family, std::vector<Subcommand>& out, const std::string& table, const std::string& verb,
             const std::string& description, const std::string& footer = "") {
  CLI::App* app = AddCommand(family, verb, description, footer);
  const bool customer = table == "customer";
  const bool record = customer || table == "merchant";
  auto option = [&](const std::string& name, const std::string& meaning) {
    return app->add_option("--" + name, meaning);
  };
  if (record && (verb == "add" || verb == "set")) {
    for (const FieldOption& f : TableFields(table)) {
      bool needed = verb == "add" ? f.required : std::string(f.option) == "c-konta";
      std::string meaning = f.meaning;
      if (verb == "set" && std::string(f.option) == "c-konta") meaning += " of the record to change";
      CLI::Option* o = option(f.option, meaning + (needed ? " (required)" : ""));
      o->type_name(std::string(f.option) == "konto" ? "CROWNS" : "TEXT");
      if (std::string(f.option) == "konto") o->check(WholeNumber(0, INT32_MAX));  // no debit goes below 0
      if (std::string(f.option) == "c-konta") o->check(NotEmpty());
    }
    if (verb == "set") option("new-c-konta", "a new account number for the record")->type_name("TEXT")->check(NotEmpty());
    if (customer) option("heslo", kPasswordHelp)->type_name("PASSWORD|-");
  }
  if (record && verb == "remove") {
    option("c-konta", "account number of the record to remove (required)")->type_name("TEXT")->check(NotEmpty());
  }
  if (table == "payment") option("hash", "only the payments of this HASH code")->type_name("HASH");
  if (table == "purchase") app->add_flag("--open")->description("only the purchases whose credit or reversal is not settled yet");
  if (verb != "remove") {
    app->add_flag("--json")->description(verb == "list" ? "print the records as a JSON array" : "print the whole record as JSON");
  }
  option("data-dir", kDataDirHelp)->type_name("DIR");
  out.push_back({app, [app, table, verb] { return AccountsCli(table, verb, *app).Run(); }});
}

}  // namespace

void AddAccountsCommands(CLI::App& root, std::vector<Subcommand>& out) {
  for (const char* table : {"customer", "merchant"}) {
    const bool customer = std::string(table) == "customer";
    CLI::App* family = AddCommand(root, table,
                                  customer ? "the customers' accounts at the Issuer (the customer's bank)"
                                           : "the merchants' accounts at the Acquirer (the merchant's bank)");
    family->require_subcommand(1);
    const std::string hash_note =
        customer ? "Prints the customer's HASH code, made from the first name, surname, birth number and\n"
                   "password exactly as the customer's wallet makes it."
                 : "Prints the merchant's HASH code, made from the name, IČO and DIČ exactly as the\n"
                   "merchant's shop makes it.";
    AddVerb(*family, out, table, "add", std::string("add a ") + table + "'s account", hash_note);
    AddVerb(*family, out, table, "set", std::string("change a ") + table + "'s account, named by its account number",
            hash_note + (customer ? "\nChanging the first name, surname or birth number needs the password again." : ""));
    AddVerb(*family, out, table, "list", std::string("list the ") + table + "s' accounts");
    AddVerb(*family, out, table, "remove", std::string("remove a ") + table + "'s account");
  }
  CLI::App* payment = AddCommand(root, "payment", "the payment records of the customers' bank");
  payment->require_subcommand(1);
  AddVerb(*payment, out, "payment", "list", "list the payment records in table order");
  CLI::App* purchase = AddCommand(root, "purchase", "the Payment gateway's purchase journal");
  purchase->require_subcommand(1);
  AddVerb(*purchase, out, "purchase", "list",
          "list the purchases, oldest first: number, amount, stage, when opened, when its debit went, "
          "when it last changed, and its outcome",
          kPurchaseFooter);
}

}  // namespace ostrel
