// ostrel: the bank-side payment server (Issuer, Acquirer, Payment gateway).
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/secrets_at_rest.h"
#ifdef OSTREL_WITH_GUI
#include "gui/window_command.h"
#endif

namespace {

// This text is kept by hand: a new command needs a line here as well as a branch in main.
const char kUsage[] =
    "Usage: ostrel [--headless] [--demo] [--data-dir DIR]\n"
    "       ostrel keygen [--data-dir DIR] [--force]\n"
    "       ostrel customer|merchant add|set|list|remove [OPTIONS] [--data-dir DIR]\n"
    "       ostrel payment list [--hash H] [--json] [--data-dir DIR]\n"
    "       ostrel purchase list [--open] [--json] [--data-dir DIR]\n"
    "\n"
    "The bank side of a card payment: the customer's bank (Issuer, UDP 2001), the\n"
    "merchant's bank (Acquirer, UDP 2002) and the Payment gateway (UDP 2003).\n"
    "\n"
    "Options:\n"
    "  (none)          open the operator's window (needs a display)\n"
    "  --headless      run without a window; pane lines go to standard output\n"
    "  --demo          run in a demo data folder of its own, with demo accounts (in the\n"
    "                  window when there is a display, else headless)\n"
    "  --data-dir DIR  the folder of the tables and ostrel.ini (default: $OSTREL_DATA,\n"
    "                  else the program's own folder)\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Run 'ostrel COMMAND --help' for the options of a command.\n";

}  // namespace

// Chooses what to run by the first argument alone. Help and version are answered here, before any
// command starts, and a word that is not a known command ends with exit code 2.
int main(int argc, char** argv) {
  // Every command may hold private keys, session keys or a password in memory.
  ostrel::DisableCoreDumps();
  // The program's name is left out, so args[0] is the first word the user typed.
  ostrel::Args args(argv + 1, argv + argc);
  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (first == "--version") {
      std::printf("ostrel %s\n", OSTREL_VERSION);
      return 0;
    }
    // The commands get the arguments after their own name. Args itself stays unchanged, so the
    // reference first remains valid.
    ostrel::Args rest(args.begin() + 1, args.end());
    if (first == "keygen") return ostrel::KeygenCommand(rest);
    // These four words share one entry point, which is given the word to tell them apart.
    if (first == "customer" || first == "merchant" || first == "payment" || first == "purchase") {
      return ostrel::AccountsCommand(first, rest);
    }
    // An empty first argument lands here too, since first[0] of an empty std::string is the null
    // character.
    if (first[0] != '-') {
      std::fprintf(stderr, "ostrel: unknown command '%s' (try 'ostrel --help')\n", first.c_str());
      return 2;
    }
  }
#ifdef OSTREL_WITH_GUI
  // The server gets the whole list, first included, because that is itself an option such as
  // "--headless".
  return ostrel::ServerCommand(args, &ostrel::WindowCommand);
#else
  return ostrel::ServerCommand(args);
#endif
}
