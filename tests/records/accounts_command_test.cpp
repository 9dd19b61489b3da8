// The accounts command line, run as the built program on a temporary data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "records/hash_code.h"
#include "records_fixture.h"
#include "run_ostrel.h"

namespace ostrel {
namespace {

using testing::Ostrel;
using testing::Result;
using testing::Slurp;

// Runs ostrel with Args on a terminal of its own; once it asks for the password (or after 3 s)
// Typed is entered. Returns everything the terminal showed; at most 10 s.
Result OstrelOnTerminal(std::vector<std::string> args, const std::string& typed) {
  // The program's own path goes in front as argv[0], which is why args is taken by value: the
  // caller's list stays as it was.
  const std::string program = std::string(OSTREL_BINARY_DIR) + "/ostrel";
  args.insert(args.begin(), program);
  int master = -1;
  // The child gets a new session with this terminal as its controlling one and as its standard
  // input, output and error. A prompt therefore reaches master whether it is written to a standard
  // stream or to /dev/tty.
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    // execv wants a null-terminated array of mutable pointers. They borrow from args, which lives
    // in the child's copy of memory until execv replaces it.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A folder set in the environment of the test run must not play a part. Only the child's
    // environment changes.
    unsetenv("OSTREL_DATA");
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output copied
    // from the test process, and 127 cannot be taken for the 0, 1 or 2 the tests expect.
    _exit(127);
  }
  Result r;
  if (child < 0) return r;
  auto start = std::chrono::steady_clock::now();
  bool entered = false;
  for (;;) {
    auto waited = std::chrono::steady_clock::now() - start;
    // The search runs over all the output so far, because one read may end in the middle of the
    // prompt. Typing waits for it because text entered while the terminal still echoes would be
    // shown, and the test would blame the program. The 3 s fallback keeps a program that never
    // prompts from stalling the loop.
    if (!entered && (r.out.find("Heslo: ") != std::string::npos || waited > std::chrono::seconds(3))) {
      entered = write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
    if (waited > std::chrono::seconds(10)) break;
    pollfd p{master, POLLIN, 0};
    // The 20 ms limit brings the loop back to the two time checks even when the program is silent.
    // An interrupted poll returns -1 and is simply tried again.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master after the last process has closed the other side fails with
    // EIO, so -1 is the usual end here, not only 0.
    if (n <= 0) break;  // the program has ended and closed the terminal
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  // Ends a program still running after 10 s, so that waitpid cannot block. One that has already
  // exited keeps its process number and exit status until waitpid collects them, so the signal
  // changes nothing for it.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  // A program ended by a signal, including the kill above, gives -1, which no exit code from 0 to
  // 255 can equal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Run drives the program as a separate process, while Customers reads the same folder through the
// records layer, so a test can compare what the command reported with what is stored. Each test
// has a fixture object of its own and so starts with its own folders.
class AccountsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(OSTREL_BINARY_DIR) + "/ostrel")) GTEST_SKIP() << "ostrel is not built";
  }
  Result Run(std::vector<std::string> args, const std::string& input = "", rlim_t file_size_limit = RLIM_INFINITY) {
    // The option goes in after the first two arguments: "customer list --json" becomes "customer
    // list --data-dir <folder> --json". The min keeps the position inside a one-word command such
    // as "status". Adding it at the end would put it right after a trailing "--konto" that is
    // meant to have no value.
    args.insert(args.begin() + std::min<std::size_t>(2, args.size()), {"--data-dir", data.Path()});
    return Ostrel(scratch, std::move(args), input, file_size_limit);
  }
  std::vector<TCustomer> Customers() {
    // The session and tables are opened afresh on each call and closed on return, so the result
    // comes from the files as the last command left them, and nothing stays open during the next
    // Run.
    TSession session(kSessionName);
    session.AddStandardAlias(kAliasName, data.Path(), kAliasDriver);
    TAccounts accounts(session, kAliasName);
    return accounts.AllCustomers();
  }

  testing::TempFolder scratch, data;
};

TEST_F(AccountsCommandTest, AddPrintsTheHashCodeOfTheEditorAndStoresNoPassword) {
  Result r = Run({"customer", "add", "--jmeno", "Jiří", "--prijmeni", "Dvořák", "--rc", "7001011234", "--heslo",
                  "tajne", "--c-konta", "1001", "--konto", "5000", "--obec", "Brno"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The arguments above are UTF-8, while these bytes are the same letters in code page 1250. Equal
  // codes show that the text is converted before it is hashed.
  std::string expected = CustomerHashCode("Ji\xF8\xED", "Dvo\xF8\xE1k", "7001011234", "tajne");
  EXPECT_EQ(r.out, expected + "\n");
  // The password from standard input; a line end is not part of it.
  r = Run({"customer", "add", "--jmeno", "A", "--prijmeni", "B", "--rc", "C", "--heslo", "-", "--c-konta", "1002",
           "--konto", "0"},
          "from stdin\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, CustomerHashCode("A", "B", "C", "from stdin") + "\n");

  auto all = Customers();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Obec, "Brno");
  EXPECT_EQ(all[0].Konto, 5000);
  EXPECT_EQ(all[0].Heslo, "");
  // In WAL mode SQLite writes a commit to the -wal file first and copies it to the main file
  // later, so the password could turn up in either.
  EXPECT_EQ(Slurp(data.File("zakaznik.db")).find("tajne"), std::string::npos);
  EXPECT_EQ(Slurp(data.File("zakaznik.db-wal")).find("tajne"), std::string::npos);
}

TEST_F(AccountsCommandTest, PasswordTypedOnATerminalIsNotShown) {
  // The data folder is named here because OstrelOnTerminal does not go through Run.
  const std::vector<std::string> base = {"customer", "add", "--data-dir", data.Path(), "--jmeno", "A", "--prijmeni",
                                         "B", "--rc", "C", "--konto", "0"};
  // Two ways to be asked: "--heslo -" with a terminal as standard input, and no --heslo at all.
  // Both records go into one folder, where an account number may occur once, hence 1 and 2.
  struct Case {
    std::vector<std::string> extra;
  } cases[] = {{{"--c-konta", "1", "--heslo", "-"}}, {{"--c-konta", "2"}}};
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = OstrelOnTerminal(args, "tajne123\n");
    EXPECT_EQ(r.status, 0) << r.out;
    // The terminal's echo comes back through master just like the program's own output, so this
    // also fails if echo was on while the password was typed.
    EXPECT_EQ(r.out.find("tajne123"), std::string::npos) << "the password was shown: " << r.out;
    EXPECT_NE(r.out.find("Heslo: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(CustomerHashCode("A", "B", "C", "tajne123")), std::string::npos) << r.out;
  }
}

TEST_F(AccountsCommandTest, BadUsageIsRefusedWithStatus2AndNothingWritten) {
  // Complete except for --konto, so whatever a case adds or leaves out is the only reason for the
  // refusal.
  const std::vector<std::string> good = {"--jmeno", "A", "--prijmeni", "B", "--rc", "C", "--heslo", "p", "--c-konta", "1"};
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {{"--konto", "12x"}, "ostrel: option '--konto' wants a whole number from 0 to 2147483647, not '12x'"},
      {{"--konto", "-5"}, "ostrel: option '--konto' wants a whole number from 0 to 2147483647, not '-5'"},
      {{"--konto", "2147483648"}, "ostrel: option '--konto' wants a whole number"},
      {{"--konto", ""}, "ostrel: option '--konto' wants a whole number"},
      {{}, "ostrel: option '--konto' is required"},
      {{"--konto", "1", "--obec", "日本"}, "code page 1250"},
      {{"--konto", "1", "--fax", "1"}, "ostrel: unrecognized option '--fax'"},
      {{"--konto", "1", "--konto", "2"}, "ostrel: option '--konto' is given twice"},
      {{"--konto"}, "ostrel: option '--konto' needs a value"},
      {{"--obec", "--konto", "1"}, "ostrel: option '--obec' needs a value"},  // not a town named "--konto"
      {{"--konto", "1", "extra"}, "ostrel: unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"customer", "add"};
    args.insert(args.end(), good.begin(), good.end());
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = Run(args);
    // Status 2 means the command line itself was wrong; a well-formed command that the tables
    // refuse gives 1, as at the end of this test.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nTry 'ostrel customer add --help'.\n"), std::string::npos) << r.err;
    // All cases share one folder, so it must still be empty after each: a usage error has to be
    // found before any table file is made.
    EXPECT_TRUE(std::filesystem::is_empty(data.Path())) << c.message;
  }
  // No password and no terminal: refused rather than hashed without one.
  Result r = Run({"customer", "add", "--jmeno", "A", "--prijmeni", "B", "--rc", "C", "--c-konta", "1", "--konto", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--heslo"), std::string::npos) << r.err;
  EXPECT_TRUE(Customers().empty());

  ASSERT_EQ(Run({"merchant", "add", "--nazev", "S", "--ico", "1", "--dic", "2", "--c-konta", "M", "--konto", "0"}).status, 0);
  // Only the account number repeats the first merchant's, so nothing else can cause the refusal.
  r = Run({"merchant", "add", "--nazev", "T", "--ico", "3", "--dic", "4", "--c-konta", "M", "--konto", "0"});
  EXPECT_EQ(r.status, 1);  // refused by the table
  EXPECT_NE(r.err.find("already has the account number \"M\""), std::string::npos) << r.err;
}

TEST_F(AccountsCommandTest, TableThatCannotBeUsedExitsWith1) {
  {
    // Real tables are made first and closed at the end of the block, so obchod.DB is the only file
    // replaced by foreign content.
    TSession session(kSessionName);
    session.AddStandardAlias(kAliasName, data.Path(), kAliasDriver);
    TAccounts accounts(session, kAliasName);
  }
  // A leftover -wal belongs to the old file and must not be read together with the new content.
  // remove just returns false when there is none.
  std::filesystem::remove(data.File("obchod.DB-wal"));
  { std::ofstream(data.File("obchod.DB"), std::ios::binary | std::ios::trunc) << "Paradox table, not SQLite"; }
  // The first element spells out its type so that the list's type can be deduced; the second then
  // needs only braces. Listing customers must fail too, although the foreign file is the
  // merchants' table.
  for (std::vector<std::string> args : {std::vector<std::string>{"customer", "list"},
                                        {"merchant", "add", "--nazev", "S", "--ico", "1", "--dic", "2", "--c-konta",
                                         "M", "--konto", "0"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("obchod.DB"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(data.File("obchod.DB")), "Paradox table, not SQLite");
}

// Every change is on disk in the audit trail before the command says it is done: when the
// line cannot be written (the trail's file at the size limit, as a full disk would leave it)
// the command fails, names the trail and leaves the tables as they were; with room again the
// same command goes through and its line is there.
TEST_F(AccountsCommandTest, AChangeWhoseAuditLineCannotBeWrittenIsNotMade) {
  ASSERT_EQ(Run({"customer", "add", "--jmeno", "A", "--prijmeni", "B", "--rc", "C", "--heslo", "p", "--c-konta",
                 "1", "--konto", "100"})
                .status,
            0);
  ASSERT_EQ(Run({"merchant", "add", "--nazev", "S", "--ico", "1", "--dic", "2", "--c-konta", "M", "--konto", "7"})
                .status,
            0);
  // The tables' files stay far below the limit; the trail is at it.
  { std::ofstream(data.File("audit.log"), std::ios::binary | std::ios::app) << std::string(1 << 20, '#') << "\n"; }
  // Puts all balances into one text to compare, with "m" marking merchants: after the two commands
  // above it is "1=100 mM=7 ".
  auto state = [&] {
    std::string text;
    for (const TCustomer& c : Customers()) text += c.C_Konta + "=" + c.KontoText + " ";
    TSession session(kSessionName);
    session.AddStandardAlias(kAliasName, data.Path(), kAliasDriver);
    TAccounts accounts(session, kAliasName);
    for (const TMerchant& m : accounts.AllMerchants()) text += "m" + m.C_Konta + "=" + m.KontoText + " ";
    return text;
  };
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the trail's line once it goes through
  };
  // The order matters, because each command goes through in the second half of its round and the
  // next one starts from the result. The old values '100' and '7' come from the setup, and the
  // last case removes the customer that the first one changed.
  const Case cases[] = {
      {{"customer", "set", "--c-konta", "1", "--konto", "5000"}, ": customer set 1: Konto '100' -> '5000'"},
      {{"merchant", "set", "--c-konta", "M", "--konto", "9"}, ": merchant set M: Konto '7' -> '9'"},
      {{"customer", "add", "--jmeno", "D", "--prijmeni", "E", "--rc", "F", "--heslo", "q", "--c-konta", "2",
        "--konto", "50"},
       ": customer add 2: "},
      {{"customer", "remove", "--c-konta", "1"}, ": customer remove 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::string before = state();
    // Measured again in each round, since every success makes the trail longer. Used as the limit,
    // it leaves no room for even one more byte.
    const auto trail_size = std::filesystem::file_size(data.File("audit.log"));
    Result r = Run(c.args, "", trail_size);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "nothing reported done";
    EXPECT_NE(r.err.find("cannot write the audit trail " + data.File("audit.log")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(state(), before);
    EXPECT_EQ(std::filesystem::file_size(data.File("audit.log")), trail_size);

    r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(state(), before);
    const std::string trail = Slurp(data.File("audit.log"));
    // The search starts at the old end, so only text added by this run counts.
    EXPECT_NE(trail.find(c.line, trail_size), std::string::npos) << trail.substr(trail_size);
  }
}

TEST_F(AccountsCommandTest, SetRecomputesTheHashAsOkDoes) {
  ASSERT_EQ(Run({"customer", "add", "--jmeno", "A", "--prijmeni", "B", "--rc", "C", "--heslo", "p", "--c-konta", "1",
                 "--konto", "10"})
                .status,
            0);
  // The name is part of the hash and the password is not stored, so the new code cannot be
  // computed without --heslo.
  Result r = Run({"customer", "set", "--c-konta", "1", "--prijmeni", "New"});
  EXPECT_EQ(r.status, 2) << "the name changed without the password";
  EXPECT_EQ(Customers().at(0).Prijmeni, "B");

  r = Run({"customer", "set", "--c-konta", "1", "--konto", "20", "--obec", "Plzeň"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Neither the balance nor the town goes into the hash, so no password is needed and the old code
  // is printed.
  EXPECT_EQ(r.out, CustomerHashCode("A", "B", "C", "p") + "\n");  // kept

  r = Run({"customer", "set", "--c-konta", "1", "--prijmeni", "New", "--heslo", "q", "--new-c-konta", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, CustomerHashCode("A", "New", "C", "q") + "\n");
  auto c = Customers().at(0);
  EXPECT_EQ(c.C_Konta, "2");
  // The balance and town set by the previous command survive one that does not name them.
  EXPECT_EQ(c.Konto, 20);
  EXPECT_EQ(c.Obec, "Plze\xF2");
  EXPECT_EQ(c.HASH, CustomerHashCode("A", "New", "C", "q"));
  EXPECT_EQ(Run({"customer", "set", "--c-konta", "1", "--konto", "5"}).status, 1);  // no such account now
}

// A name holding terminal codes (an escape that clears the screen, a line break, a C1 control) is
// listed with them shown as the console shows them, in the table and in JSON.
TEST_F(AccountsCommandTest, ListingsShowControlCharactersEscaped) {
  // The bytes C2 98 are U+0098 in UTF-8. The literal is split there because \x would otherwise
  // take the following "31" as more hex digits.
  const std::string name = "Eva\x1B[2J\nFake\xC2\x98" "31m\\";
  ASSERT_EQ(Run({"customer", "add", "--jmeno", name, "--prijmeni", "B", "--rc", "C", "--heslo", "p", "--c-konta", "1",
                 "--konto", "10"})
                .status,
            0);
  Result r = Run({"customer", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The name's own backslash is escaped as well, as \x5C, so typed text that looks like an escape
  // cannot be confused with a real control character.
  EXPECT_NE(r.out.find("Eva\\x1B[2J\\x0AFake\\x9831m\\x5C"), std::string::npos) << r.out;
  r = Run({"customer", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Eva\\u001B[2J\\nFake\\u009831m\\\\\""), std::string::npos) << r.out;
  for (const std::string& out : {Run({"customer", "list"}).out, r.out}) {
    // Without the cast, bytes of UTF-8 letters would be negative where char is signed and would
    // fail the test. The control U+0098 is looked for as a pair below, because 0x98 alone may be
    // part of an ordinary letter.
    for (char c : out) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
    EXPECT_EQ(out.find("\xC2\x98"), std::string::npos);
  }
}

TEST_F(AccountsCommandTest, ListsForPeopleAndProgramsAndRemove) {
  ASSERT_EQ(Run({"merchant", "add", "--nazev", "Obchod \"U Lípy\"", "--ico", "1", "--dic", "2", "--c-konta", "M1",
                 "--konto", "5"})
                .status,
            0);
  Result r = Run({"merchant", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Nazev\": \"Obchod \\\"U Lípy\\\"\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Konto\": 5,"), std::string::npos) << r.out;
  r = Run({"merchant", "list"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')).substr(0, 5), "Nazev");
  EXPECT_NE(r.out.find("Obchod \"U Lípy\""), std::string::npos);

  r = Run({"payment", "list", "--json"});
  EXPECT_EQ(r.status, 0);
  // Tables that exist but hold no payments give an empty list and success, unlike a folder without
  // tables.
  EXPECT_EQ(r.out, "[]\n");
  {
    TSession session(kSessionName);
    session.AddStandardAlias(kAliasName, data.Path(), kAliasDriver);
    TAccounts accounts(session, kAliasName);
    TCustomerEditor editor(accounts.Customers());
    editor.New();
    editor.SetField("C_Konta", "1");
    editor.SetField("Konto", "1000");
    std::string hash = editor.Ok("p");
    ASSERT_EQ(accounts.Debit("1", 250, hash, {2026, 12, 22, 9, 5, 1}).Status, TDebitStatus::Applied);
    // A second payment under another hash, so that the --hash filter below has something to leave
    // out.
    ASSERT_EQ(accounts.Debit("1", 10, "OTHER", {2026, 12, 23, 10, 0, 0}).Status, TDebitStatus::Applied);
    r = Run({"payment", "list", "--hash", hash, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Hour, minute and second 9, 5, 1 are padded to 09:05:01. C_Konta is empty because a debit
    // leaves the merchant's account to be filled in later.
    EXPECT_EQ(r.out, "[{\"Datum\": \"22.12.2026\", \"Cas\": \"09:05:01\", \"Suma\": 250, \"C_Konta\": \"\", \"HASH\": \"" +
                         hash + "\"}]\n");
    r = Run({"payment", "list"});
    EXPECT_NE(r.out.find("23.12.2026  10:00:00    10"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Run({"merchant", "remove", "--c-konta", "M2"}).status, 1);
  EXPECT_EQ(Run({"merchant", "remove", "--c-konta", "M1"}).status, 0);
  EXPECT_EQ(Run({"merchant", "list", "--json"}).out, "[]\n");
}

// Without --data-dir or OSTREL_DATA (and no tables beside the program), a user's commands work
// in ~/.local/share/ostrel (or $XDG_DATA_HOME/ostrel), made for the owner alone when missing.
TEST_F(AccountsCommandTest, WithoutAFolderGivenTheUsersDataFolderIsMadeAndUsed) {
  const char* names[] = {"HOME", "XDG_DATA_HOME", "STATE_DIRECTORY"};
  // nullopt records a variable that was not set, so it can be unset again at the end rather than
  // left as an empty string.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
  struct Case {
    std::optional<std::string> home, xdg;
    std::string folder;
  } cases[] = {{data.File("home"), std::nullopt, data.File("home") + "/.local/share/ostrel"},
               {data.File("home"), data.File("xdg"), data.File("xdg") + "/ostrel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    setenv("HOME", c.home->c_str(), 1);
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    unsetenv("STATE_DIRECTORY");
    // Ostrel is called directly, since Run would add --data-dir and the default folder would never
    // be chosen.
    Result r = Ostrel(scratch, {"customer", "list"});
    EXPECT_EQ(r.status, 1) << "nothing there yet to list";
    EXPECT_FALSE(std::filesystem::exists(c.folder)) << "a command that reads makes nothing";
    ASSERT_EQ(Ostrel(scratch, {"keygen"}).status, 0);
    r = Ostrel(scratch, {"merchant", "add", "--nazev", "S", "--ico", "1", "--dic", "2", "--c-konta", "M", "--konto", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(c.folder + "/ostrel.ini"));
    EXPECT_TRUE(std::filesystem::exists(c.folder + "/obchod.DB"));
    // The mask keeps the nine read, write and execute bits, which must be exactly 0700.
    EXPECT_EQ(std::filesystem::status(c.folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    r = Ostrel(scratch, {"merchant", "list", "--json"});
    EXPECT_NE(r.out.find("\"C_Konta\": \"M\""), std::string::npos) << r.out << r.err;
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
  }
}

// The commands that only read, and those that change a record, make no tables where there are
// none: the wrong folder is told rather than started as an empty bank.
TEST_F(AccountsCommandTest, AFolderWithoutTablesIsToldAndLeftEmpty) {
  // The backup target is joined with "=" because Run inserts --data-dir after the second argument;
  // a separate value would be cut off from its "--to".
  for (std::vector<std::string> args : {std::vector<std::string>{"customer", "list"},
                                        {"merchant", "list", "--json"},
                                        {"payment", "list"},
                                        {"purchase", "list"},
                                        {"status"},
                                        {"customer", "set", "--c-konta", "1", "--konto", "5"},
                                        {"merchant", "remove", "--c-konta", "1"},
                                        {"backup", "--to=" + scratch.File("copy")}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no tables in " + data.Path() + " (zakaznik.db, obchod.DB, platbyz.db missing)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(data.Path()));
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.File("copy")));
}

}  // namespace
}  // namespace ostrel
