// The ostrel program's command line: the server's own options and every subcommand, one
// parser for all, so that every command words its errors and help alike.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/server.h"
#include "platform/command_line.h"

namespace ostrel {
namespace {

const char kDescription[] =
    "ostrel: the bank side of a card payment: the customer's bank (Issuer, UDP 2001), the\n"
    "merchant's bank (Acquirer, UDP 2002) and the Payment gateway (UDP 2003). Without a\n"
    "command it runs the server: in the operator's window when there is a display, else\n"
    "with --headless.";

const char kFooter[] =
    "The data folder (the tables, ostrel.ini, the purchase journal brana.db): --data-dir, else\n"
    "$OSTREL_DATA, else the program's own folder when it holds the tables (a build tree), else\n"
    "$STATE_DIRECTORY (a systemd service: /var/lib/ostrel), else /var/lib/ostrel for the\n"
    "service's user ostrel when the folder is that user's, else $XDG_DATA_HOME/ostrel\n"
    "(~/.local/share/ostrel). The server says on start which folder it uses. --data-dir may\n"
    "come before a command's name too.\n"
    "\n"
    "Run 'ostrel COMMAND --help' for the options of a command.";

// The order of the tests decides. --headless wins even where a display exists, and a null window
// stands for a build without one, so HasDisplay is asked only when there is a window to open.
// Without a display --demo falls back to headless, while a plain start is refused with a message,
// so the server never goes headless unasked.
int ServerCommand(const ServerArgs& args, WindowFace window) {
  if (args.headless) return HeadlessCommand(args);
  if (window && HasDisplay()) return window(args);
  if (args.demo) return HeadlessCommand(args);
  std::fprintf(stderr, "ostrel: %s\n",
               window ? "no display to open the window on; run 'ostrel --headless' to serve without one"
                      : "this build has no window; run 'ostrel --headless' to serve without one");
  return kExitUsage;
}

// "ostrel --data-dir DIR COMMAND ...", as the completion offers it, is the command's own
// --data-dir: the option is moved after the command's arguments. Left as it is (and refused
// by the parser) when the command names a folder of its own too.
Args DataDirAfterCommand(const Args& args, const CLI::App& root) {
  // Taken gathers the leading folder options and i stops at the first other argument.
  // {"--data-dir", "/d", "status"} gives taken = {"--data-dir", "/d"} and i = 2, and the result is
  // {"status", "--data-dir", "/d"}.
  Args taken, rest;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    // A --data-dir that is the last argument has no value to take along; it falls through to the
    // break and stays in place for the parser to judge.
    if (args[i] == "--data-dir" && i + 1 < args.size()) {
      taken.insert(taken.end(), {args[i], args[i + 1]});
      ++i;
    } else if (args[i].rfind("--data-dir=", 0) == 0) {
      taken.push_back(args[i]);
    } else {
      break;
    }
  }
  // Nothing in front, or nothing but folder options: the latter are the server's own and stay
  // where they are.
  if (taken.empty() || i == args.size()) return args;
  // With an empty filter CLI11 lists every registered subcommand, not just the parsed ones, so the
  // subcommands must have been added to root before this call.
  const std::vector<const CLI::App*> commands = root.get_subcommands({});
  const bool command = std::any_of(commands.begin(), commands.end(),
                                   [&](const CLI::App* sub) { return sub->get_name() == args[i]; });
  rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  const bool own = std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
    return a == "--data-dir" || a.rfind("--data-dir=", 0) == 0;
  });
  if (!command || own) return args;
  // They go to the very end, so that with "customer add" the option follows both words instead of
  // parting them.
  rest.insert(rest.end(), taken.begin(), taken.end());
  return rest;
}

}  // namespace

int RunOstrel(const Args& args, WindowFace window) {
  CLI::App root(kDescription, "ostrel");
  StyleCommandLine(root, kFooter);
  // The options write into server and version by reference, so both must outlive the parse and
  // hold their values only after it.
  ServerArgs server;
  bool version = false;
  root.add_flag("--headless", server.headless, "run without a window; pane lines go to standard output");
  CLI::Option* demo = root.add_flag(
      "--demo", server.demo,
      "run in a demo data folder of its own, with fresh keys, the role addresses 127.0.0.1 and two "
      "demo accounts (in the window when there is a display, else headless)");
  CLI::Option* data_dir =
      root.add_option("--data-dir", server.data_dir, "the data folder (see below)")->type_name("DIR");
  // CLI11 applies the exclusion both ways: the demo makes its own folder, so the pair is refused
  // in either order.
  demo->excludes(data_dir);
  root.add_flag("--create-missing", server.create_missing,
                "begin a table file that is missing or empty beside the others as an empty table (else the "
                "start is refused, naming it: restore it from a backup first)");
  // One value per occurrence, with the occurrences gathered: "--take-over a --take-over b" yields
  // both, and a word after the value is not swallowed as another instance.
  root.add_option("--take-over", server.take_over,
                  "settle the open purchases of the gateway instance INSTANCE as this server's own, at start "
                  "(a shared journal, [Store] Engine = postgresql; refused while that instance runs); again "
                  "for more instances")
      ->type_name("INSTANCE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  root.add_flag("--version", version, "show the version and exit");
  root.require_subcommand(0, 1);

  std::vector<Subcommand> subcommands;
  AddKeygenCommand(root, subcommands);
  AddAccountsCommands(root, subcommands);
  AddBackupCommand(root, subcommands);
  AddRestoreCommand(root, subcommands);
  AddStatusCommand(root, subcommands);
  AddStoreCommand(root, subcommands);

  // A returned status means the parser has already settled the run, and nothing below may act on
  // the options.
  if (auto status = ParseCommandLine(root, DataDirAfterCommand(args, root))) return *status;
  // Looked at before the subcommands, so "ostrel --version status" prints the version and does not
  // run status.
  if (version) {
    std::printf("ostrel %s\n", OSTREL_VERSION);
    return kExitDone;
  }
  for (const Subcommand& sub : subcommands) {
    if (!sub.app->parsed()) continue;
    // The root parser accepts these before a command's name, where the command would not see them.
    // --data-dir gets this far when it was not moved, as in "--data-dir A status --data-dir B".
    for (const char* name : {"--headless", "--demo", "--data-dir", "--create-missing", "--take-over"}) {
      if (root.count(name) > 0) {
        return UsageFailure(root, std::string("option '") + name + "' belongs to the server; give a command's own options after its name");
      }
    }
    return sub.run();
  }
  return ServerCommand(server, window);
}

// Goes through the full parser with the name put in front, so tests meet the same checks and
// messages as a user.
int KeygenCommand(const Args& args) {
  Args all = {"keygen"};
  all.insert(all.end(), args.begin(), args.end());
  return RunOstrel(all);
}

}  // namespace ostrel
