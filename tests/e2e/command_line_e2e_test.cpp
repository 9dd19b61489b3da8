// The ostrel program's command line as an administrator meets it: every subcommand's bad
// usage in one table, and the backup and status of a data folder while its server runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/bank_server.h"

namespace ostrel::e2e {
namespace {

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Unlike BankServer::Ostrel this adds no --data-dir, which leaves the folder and the order of the
// options to the test. Input reaches the program's standard input, for a password given as "-".
CommandResult Ostrel(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), BuiltProgram("ostrel"));
  return RunCommand(args, kWait, input);
}

// One run of the program and the whole error text it must print, put together from message and
// command.
struct BadUsage {
  std::vector<std::string> args;  // "DIR" stands for an empty data folder
  const char* message;            // the line after "ostrel: "
  const char* command;            // the command of "Try 'ostrel ... --help'."
};

// Missing values, unknown options, a value taken from the next option, bad numbers: each is
// one GNU-style line and a hint, exit status 2, and nothing in the data folder.
TEST(CommandLine, EveryCommandsBadUsageIsOneLineAndStatus2AndWritesNothing) {
  // A missing value is tested both at the end of the line and before another option: in "--jmeno
  // --prijmeni Ne" the name must not become "--prijmeni". The numbers "5 000", "0x10" and "1e3"
  // each begin with a digit, so a parser that stopped at the first odd character would let them
  // through as 5, 0 and 1. The hint names the deepest command that was recognized: "customer open"
  // points to "ostrel customer", while "customer remove" without its account points to "ostrel
  // customer remove".
  const BadUsage cases[] = {
      {{"--data-dir"}, "option '--data-dir' needs a value", "ostrel"},
      {{"--headless", "--colour"}, "unrecognized option '--colour'", "ostrel"},
      {{"--demo", "--data-dir", "DIR"}, "option '--demo' and option '--data-dir' cannot be given together", "ostrel"},
      {{"bank"},
       "unknown command 'bank' (commands: keygen, customer, merchant, payment, purchase, backup, restore, status, store)",
       "ostrel"},
      {{"--headless", "status"},
       "option '--headless' belongs to the server; give a command's own options after its name", "ostrel status"},
      {{"--data-dir", "DIR", "status", "--data-dir", "DIR"},
       "option '--data-dir' belongs to the server; give a command's own options after its name", "ostrel status"},
      {{"keygen", "--data-dir"}, "option '--data-dir' needs a value", "ostrel keygen"},
      {{"keygen", "--data-dir", "DIR", "--forse"}, "unrecognized option '--forse'", "ostrel keygen"},
      {{"customer"}, "a command is needed: add, set, list, remove", "ostrel customer"},
      {{"customer", "open"}, "unknown command 'open' (commands: add, set, list, remove)", "ostrel customer"},
      {{"customer", "add", "--data-dir", "DIR", "--jmeno", "--prijmeni", "Ne", "--rc", "1", "--c-konta", "1", "--konto",
        "5", "--heslo", "x"},
       "option '--jmeno' needs a value", "ostrel customer add"},
      {{"customer", "add", "--data-dir", "DIR", "--jmeno", "J", "--prijmeni", "P", "--rc", "1", "--c-konta", "1",
        "--konto", "5 000", "--heslo", "x"},
       "option '--konto' wants a whole number from 0 to 2147483647, not '5 000'", "ostrel customer add"},
      {{"customer", "set", "--data-dir", "DIR", "--c-konta"}, "option '--c-konta' needs a value", "ostrel customer set"},
      {{"customer", "set", "--data-dir", "DIR", "--c-konta", "1", "--konto", "0x10"},
       "option '--konto' wants a whole number from 0 to 2147483647, not '0x10'", "ostrel customer set"},
      {{"customer", "add", "--data-dir", "DIR", "--jmeno", "J", "--prijmeni", "P", "--rc", "1", "--c-konta", "1",
        "--konto", "-5", "--heslo", "x"},
       "option '--konto' wants a whole number from 0 to 2147483647, not '-5'", "ostrel customer add"},
      {{"merchant", "set", "--data-dir", "DIR", "--c-konta", "M", "--konto", "-1"},
       "option '--konto' wants a whole number from 0 to 2147483647, not '-1'", "ostrel merchant set"},
      {{"customer", "set", "--data-dir", "DIR", "--c-konta", ""}, "option '--c-konta' must not be empty",
       "ostrel customer set"},
      {{"customer", "list", "--data-dir", "DIR", "--jsn"}, "unrecognized option '--jsn'", "ostrel customer list"},
      {{"customer", "remove", "--data-dir", "DIR"}, "option '--c-konta' is required", "ostrel customer remove"},
      {{"merchant", "add", "--data-dir", "DIR", "--nazev", "S", "--ico", "1", "--dic", "2", "--c-konta", "M", "--konto",
        "1e3"},
       "option '--konto' wants a whole number from 0 to 2147483647, not '1e3'", "ostrel merchant add"},
      {{"merchant", "set", "--data-dir", "DIR", "--c-konta", "M", "--heslo", "x"}, "unrecognized option '--heslo'",
       "ostrel merchant set"},
      {{"merchant", "remove", "--c-konta", "--data-dir", "DIR"}, "option '--c-konta' needs a value",
       "ostrel merchant remove"},
      {{"payment", "list", "--data-dir", "DIR", "--hash"}, "option '--hash' needs a value", "ostrel payment list"},
      {{"payment", "add"}, "unknown command 'add' (commands: list)", "ostrel payment"},
      {{"purchase", "list", "--data-dir", "DIR", "--opn"}, "unrecognized option '--opn'", "ostrel purchase list"},
      {{"backup", "--data-dir", "DIR"}, "option '--to' is required", "ostrel backup"},
      {{"backup", "--to", "--data-dir", "DIR"}, "option '--to' needs a value", "ostrel backup"},
      {{"restore", "--data-dir", "DIR"}, "option '--from' is required", "ostrel restore"},
      {{"status", "--data-dir", "DIR", "--payments", "all"},
       "option '--payments' wants a whole number from 0 to 1000000, not 'all'", "ostrel status"},
      {{"status", "--data-dir", "DIR", "now"}, "unexpected argument 'now'", "ostrel status"},
      {{"store"}, "a command is needed: init, upgrade, import", "ostrel store"},
      {{"store", "import", "--data-dir", "DIR"}, "option '--from-sqlite' is required", "ostrel store import"},
      {{"store", "import", "--data-dir", "DIR", "--from-sqlite", "DIR", "--replce"}, "unrecognized option '--replce'",
       "ostrel store import"},
      {{"store", "init", "--data-dir", "DIR", "--from-sqlite", "DIR"}, "unrecognized option '--from-sqlite'",
       "ostrel store init"},
  };
  // mkdtemp writes the unique name over the six X in place, so it needs the string's own writable
  // buffer.
  std::string dir = (std::filesystem::temp_directory_path() / "ostrel-usage-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const BadUsage& c : cases) {
    // The table is const and keeps its placeholder; the copy gets the real path. Only an argument
    // that is exactly "DIR" is replaced.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "DIR") arg = dir;
    }
    // The expectations below let the loop go on, so the trace is what tells which command line a
    // failure belongs to.
    SCOPED_TRACE(::testing::PrintToString(args));
    const CommandResult r = Ostrel(args);
    EXPECT_EQ(r.status, 2);
    // Compared whole, so an additional line fails too. For "customer" alone the text is "ostrel: a
    // command is needed: add, set, list, remove", then "Try 'ostrel customer --help'.", each with
    // its newline.
    EXPECT_EQ(r.err, std::string("ostrel: ") + c.message + "\nTry '" + c.command + " --help'.\n");
    EXPECT_EQ(r.out, "");
    // The rows share one folder, so a file left by one row fails the later rows as well: the first
    // failure is the one to look at.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  std::filesystem::remove_all(dir);
}

TEST(CommandLine, EachCommandsHelpListsItsOwnOptionsWithTheirMeaning) {
  // says holds fragments that must occur somewhere in the help, in no fixed order, so the layout
  // and the wording around them may change without touching this table.
  struct Help {
    std::vector<std::string> args;
    std::vector<std::string> says;
  } cases[] = {
      {{"--help"}, {"Usage: ostrel [OPTIONS] [COMMAND]", "--headless", "backup", "status", "Exit status: 0 done"}},
      {{"customer", "add", "--help"},
       {"Usage: ostrel customer add [OPTIONS]", "--c-konta TEXT", "account number", "--konto CROWNS",
        "balance in whole crowns", "--rc TEXT", "birth number", "--heslo PASSWORD|-", "Exit status"}},
      {{"merchant", "set", "--help"}, {"--new-c-konta TEXT", "company number (IČO)", "tax number (DIČ)"}},
      {{"backup", "--help"}, {"--to DIR", "online backup", "To restore"}},
      {{"status", "--help"}, {"--payments N", "ostrel.lock"}},
  };
  for (const Help& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandResult r = Ostrel(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string& text : c.says) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  // A command's help is its own: the merchant's has no password, the customer's no fax.
  EXPECT_EQ(Ostrel({"merchant", "add", "--help"}).out.find("--heslo"), std::string::npos);
  EXPECT_EQ(Ostrel({"customer", "add", "--help"}).out.find("--fax"), std::string::npos);
}

// The data folder before the command, as the completion offers it, is the command's own.
TEST(CommandLine, DataDirBeforeTheCommandIsTheCommandsOwn) {
  std::string dir = (std::filesystem::temp_directory_path() / "ostrel-before-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // The new ostrel.ini shows that keygen worked in the folder named before it and not in a default
  // one.
  const CommandResult keygen = Ostrel({"--data-dir", dir, "keygen"});
  EXPECT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/ostrel.ini"));
  // This call covers the form with "=". The password "-" has the program take it from standard
  // input, here "x".
  const CommandResult add = Ostrel({"--data-dir=" + dir, "customer", "add", "--jmeno", "Jan", "--prijmeni", "Novák",
                                    "--rc", "1", "--c-konta", "1-2/3", "--konto", "5", "--heslo", "-"},
                                   "x\n");
  EXPECT_EQ(add.status, 0) << add.err;
  // Both commands only read, so running each twice leaves the data alone and the two outputs can
  // be compared. The 5 Kč are the --konto 5 of the customer just added.
  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{"status"}, "customers: 1, balances 5 Kč in all"}, {{"customer", "list", "--json"}, "1-2/3"}};
  for (const auto& [command, says] : commands) {
    SCOPED_TRACE(::testing::PrintToString(command));
    const CommandResult before = Ostrel(Concat({"--data-dir", dir}, command));
    const CommandResult after = Ostrel(Concat(command, {"--data-dir", dir}));
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.status, after.status);
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(before.err, after.err);
    // Equality alone would also hold for two empty outputs; this text has to come from the record
    // in the folder.
    EXPECT_NE(before.out.find(says), std::string::npos) << before.out;
  }
  std::filesystem::remove_all(dir);
}

// The values follow the order of the members in Customer, with the password before the account
// number. The tests count on these balances: after a purchase of 700 the customer's 5000 become
// 4300 and the merchant's 8000 become 8700.
const Customer kCustomer{"Jan", "Novák", "8001011234", "tajne", "100-200/0300", 5000};
const Merchant kMerchant{"Obchod U Lípy", "12345678", "CZ12345678", "900-111/0100", 8000};

// The backup of a running server's folder, restored into a new folder, holds the same
// balances; status tells the server, the roles, the accounts and the purchase's payment.
TEST(CommandLine, BackupWhileTheServerRunsRestoresTheSameBalancesAndStatusShowsThePurchase) {
  // GTEST_SKIP returns from the test body, so it stands before the server is built and no
  // PostgreSQL run starts one for nothing.
  OSTREL_E2E_SQLITE_ONLY("backup and restore copy the .db files; a database server has its own");
  BankServer server;
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  // The inner Concat adds the customer's options to the purchase and the outer one the merchant's;
  // Peer supplies the ports and addresses. Start has already waited for the roles' keys, so no
  // pause is needed first.
  const CommandResult purchase = server.Peer(Concat(Concat({"purchase", "--amount", "700"}, BankServer::PeerArgs(kCustomer)),
                                                    BankServer::PeerArgs(kMerchant)));
  // An assertion, not an expectation: the balances and the payment checked below exist only if the
  // purchase went through.
  ASSERT_EQ(purchase.status, 0) << purchase.out << purchase.err;

  // A folder beside the data folder, not inside it; the test removes it itself at the end.
  const std::string copy = server.DataDir() + "-copy";
  const CommandResult backup = server.Ostrel({"backup", "--to", copy});
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_NE(backup.out.find("zakaznik.db, obchod.DB, platbyz.db, brana.db, ostrel.ini"), std::string::npos)
      << backup.out;
  // Status 1 is a command that was understood but failed, unlike the 2 for bad usage. The target
  // is the same folder, now filled by the first backup.
  EXPECT_EQ(server.Ostrel({"backup", "--to", copy}).status, 1) << "never over an older backup";

  // Restore: the copy's files into a new folder, read there without a server.
  const std::string restored = server.DataDir() + "-restored";
  // The files are copied by hand, not with the restore command, which shows that a backup is
  // usable as it lies. copy_file takes regular files only and would throw on a folder inside the
  // copy.
  std::filesystem::create_directory(restored);
  for (const auto& file : std::filesystem::directory_iterator(copy)) {
    std::filesystem::copy_file(file.path(), restored + "/" + file.path().filename().string());
  }
  for (const char* table : {"customer", "merchant"}) {
    // No purchase runs between the backup and this listing, so the live folder and the copy must
    // give the same text, down to the order of the records.
    const CommandResult live = server.Ostrel({table, "list", "--json"});
    const CommandResult back = Ostrel({table, "list", "--json", "--data-dir", restored});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, live.out);
  }
  // Two equal listings could both lack the purchase; 5000 - 700 = 4300 shows that the debit
  // reached the backup.
  EXPECT_NE(Ostrel({"customer", "list", "--data-dir", restored}).out.find("4300"), std::string::npos);

  // The server holds the folder's lock; status names its process.
  const CommandResult status = server.Ostrel({"status"});
  ASSERT_EQ(status.status, 0) << status.err;
  // The expected number is the pid of the child this test started. That is the server itself here,
  // as the setup names no launcher to run it through.
  EXPECT_NE(status.out.find("server: running (process " + std::to_string(server.Process().Pid()) + ")\n"),
            std::string::npos)
      << status.out;
  const auto& p = server.Ports();
  // The elements of a braced list in a range-for must have one type, hence the std::string around
  // plain literals; a bare one would not compile beside the joined strings.
  for (const std::string& line :
       {"data folder: " + server.DataDir(),
        "roles: Issuer port " + std::to_string(p.issuer) + ", Acquirer port " + std::to_string(p.acquirer) +
            ", Gateway port " + std::to_string(p.gateway) + "; listening on " + TestAddress(1),
        std::string("purchases open: 0"), std::string("customers: 1, balances 4300 Kč in all"),
        std::string("merchants: 1, balances 8700 Kč in all"), std::string("payments: 1, the last 1:")}) {
    // The added newline pins the end of the line, so a longer number or further text after the
    // expected words fails.
    EXPECT_NE(status.out.find(line + "\n"), std::string::npos) << line << "\n" << status.out;
  }
  // The payment's own row: the amount, two spaces and the merchant's account, as in "700
  // 900-111/0100".
  EXPECT_NE(status.out.find("700  " + kMerchant.c_konta), std::string::npos) << status.out;

  // The first server is still running at this point, so the answer must depend on the folder asked
  // about and not on whether some server runs on the machine.
  EXPECT_NE(Ostrel({"status", "--data-dir", restored}).out.find("server: not running\n"), std::string::npos);
  std::filesystem::remove_all(copy);
  std::filesystem::remove_all(restored);
}

// At start the server says which folder it uses and names what its settings file holds that
// it does not know (a misspelt section would leave its values at their defaults unsaid).
TEST(CommandLine, TheServerSaysItsFolderAndNamesUnknownSettings) {
  ServerSetup setup;
  // Two kinds of mistake: a section that is unknown as a whole, reported once by its name without
  // the setting inside it, and an unknown setting within a known section, reported with both
  // names. Neither may keep the server from starting, since Start waits until every role has
  // announced its keys.
  setup.extra_settings = "[Pauzes]\nBeforeSendMs = 0\n[Roles]\nBank = off\n";
  BankServer server(setup);
  server.Start();
  // A copy of what the reader thread has collected up to now; the check relies on these messages
  // being written before the roles announce their keys.
  const std::string err = server.Process().Err();
  for (const std::string& line : {"ostrel: data folder " + server.DataDir() + " (--data-dir)",
                                  std::string("ostrel: warning: unknown section [Pauzes] in ostrel.ini (ignored)"),
                                  std::string("ostrel: warning: unknown setting [Roles] Bank in ostrel.ini (ignored)")}) {
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << line << "\n" << err;
  }
}

}  // namespace
}  // namespace ostrel::e2e
